// SPDX-License-Identifier: Apache-2.0
// Velmora.dll for C# and other .NET languages, through P/Invoke. Put Velmora.dll beside the
// program (or on its DLL search path); a 32-bit process needs the win32 zip's DLL, a 64-bit one the
// win64 zip's ("Prefer 32-bit" and the platform target decide which a process is).
//
//   int result = Velmora.NativeMethods.photograph(@"C:\scans\page.jpg", 0);
//   bool taken = System.IO.File.Exists(@"C:\scans\page.jpg");
//
// photograph runs the capture dialog modally on the calling thread and returns 0 once it has
// closed, whether a picture was taken or not: the file at the path tells. Call it from the UI
// thread, one call at a time. The path is passed in the system's ANSI code page, as the DLL
// expects; a character that code page cannot hold makes the call throw instead of naming another
// file.
using System.Runtime.InteropServices;

namespace Velmora
{
    public static class NativeMethods
    {
        private const string Library = "Velmora.dll";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
                   ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int photograph(string path, int reserved);

        // Accepted for compatibility: they do nothing and return 0.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int OpenDevice(int reserved1, int reserved2);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int CloseDevice(int reserved);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int getDeviceStatus(int reserved);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int getMsg(int reserved1, int reserved2, int reserved3, int reserved4);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int getImageMsg(int reserved1, int reserved2, int reserved3,
                                             int reserved4);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int getDeviceInfo(int reserved1, int reserved2);
    }
}
