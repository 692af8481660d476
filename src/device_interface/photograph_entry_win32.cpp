// SPDX-License-Identifier: Apache-2.0
// The photograph export on Windows, which keeps Velmora.dll loaded for the length of the call.
//
// A host may call FreeLibrary on another thread while a run is open (a plug-in host unloading its
// plug-ins, a shutdown path). Were the host's reference the only one, the library would be
// unmapped under the run: the camera's thread would fault at its next instruction, and the
// calling thread on its return. So each call takes a reference of its own first
// (GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) and gives it back as its very
// last act, which may be the release that unloads the library.
//
// That last release cannot be made from the library's own code: FreeLibrary returns into its
// caller, and a caller inside Velmora.dll would run its epilogue (the stack clean-up, the return
// instruction) in memory that has just been unmapped. FreeLibraryAndExitThread does not return,
// but it ends the thread, and this thread is the host's. So the export is a few instructions of
// assembly that hand the reference to ntdll's LdrUnloadDll (the function FreeLibrary itself ends
// in) by a jump, with the stack arranged so that LdrUnloadDll returns straight to the host:
//
//   on entry:           [esp] = host's return address, [esp+4] = path, [esp+8] = reserved word
//   after the call:     the same; eax = the module to release, edx = LdrUnloadDll (or eax = 0)
//   before the jump:    esp moved up by 4: [esp] = host's return address, [esp+4] = module
//
// LdrUnloadDll is __stdcall with one argument: it removes the return address and the module,
// which leaves esp 12 bytes above where it was before the host's call, exactly what photograph's
// two arguments and its return address take (__stdcall: the callee removes its arguments). Its
// result, STATUS_SUCCESS, is 0, which is photograph's result. No instruction of Velmora.dll runs
// after the jump, so the unmapping can happen inside it. The host's stack is as after any
// photograph call, which the host tests check.
//
// A call that cannot take the reference (LdrUnloadDll not found, or GetModuleHandleExW refused)
// runs without one and returns with a plain "ret $8", as the other exports do. The 64-bit export
// below makes the same hand-over in x64's one calling convention.
//
// Threads: the host's calling thread only.
#include <windows.h>

#include <cstdint>

#include "device_interface/photograph_call.h"

namespace {

using UnloadFunction = LONG(WINAPI*)(void* module);

// Gives back the reference of a run whose thread ended inside it (TerminateThread). The calling
// photograph call holds a reference of its own, so this never unloads the library under it.
void ReleaseAbandonedReference(void* module) {
  ::FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace

#if defined(__x86_64__)

// The body of the export: runs the call holding a reference to this module; returns the module and
// sets `*unload` to LdrUnloadDll, or returns null when no reference was taken.
extern "C" void* VelmoraPhotographHoldingModule(const char* path, void** unload) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  *unload =
      ntdll != nullptr ? reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrUnloadDll")) : nullptr;
  HMODULE self = nullptr;
  if (*unload == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&VelmoraPhotographHoldingModule), &self)) {
    self = nullptr;
  }
  velmora::PhotographCall(path, self, &ReleaseAbandonedReference);
  return self;
}

// int32_t photograph(const char* path, int32_t reserved), exported as "photograph" by exports.def.
// x64: the path comes in rcx. The frame holds the body's 32 bytes of home space and, above them,
// the slot for LdrUnloadDll; on release the frame is dropped and LdrUnloadDll(module) is entered by
// a jump with the host's return address on top, as a tail call: it returns to the host with eax 0.
__asm__(
    ".text\n"
    ".globl photograph\n"
    ".def photograph; .scl 2; .type 32; .endef\n"
    ".p2align 4\n"
    ".seh_proc photograph\n"
    "photograph:\n"
    "  subq $40, %rsp\n"
    "  .seh_stackalloc 40\n"
    "  .seh_endprologue\n"
    "  leaq 32(%rsp), %rdx\n"  // the slot for LdrUnloadDll; rcx is the path already
    "  call VelmoraPhotographHoldingModule\n"
    "  testq %rax, %rax\n"
    "  jz 1f\n"
    "  movq 32(%rsp), %r8\n"  // LdrUnloadDll
    "  movq %rax, %rcx\n"     // the module, its one argument
    "  addq $40, %rsp\n"
    "  jmp *%r8\n"
    "1:\n"
    "  xorl %eax, %eax\n"
    "  addq $40, %rsp\n"
    "  ret\n"
    ".seh_endproc\n");

#else  // 32-bit x86

// The body of the export: runs the call holding a reference to this module and returns, for the
// assembly below, the module in the low word and LdrUnloadDll in the high word (edx:eax), or 0
// when no reference was taken.
extern "C" uint64_t __stdcall VelmoraPhotographHoldingModule(const char* path) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto unload = ntdll != nullptr ? reinterpret_cast<UnloadFunction>(reinterpret_cast<void*>(
                                             ::GetProcAddress(ntdll, "LdrUnloadDll")))
                                       : nullptr;
  HMODULE self = nullptr;
  if (unload == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&VelmoraPhotographHoldingModule), &self)) {
    self = nullptr;
  }
  velmora::PhotographCall(path, self, &ReleaseAbandonedReference);
  if (self == nullptr) {
    return 0;
  }
  return (uint64_t{reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(unload))} << 32) |
         reinterpret_cast<uintptr_t>(self);
}

// int32_t __stdcall photograph(const char* path, int32_t reserved), exported as "photograph" by
// exports.def.
__asm__(
    ".text\n"
    ".globl _photograph@8\n"
    ".def _photograph@8; .scl 2; .type 32; .endef\n"
    ".p2align 4\n"
    "_photograph@8:\n"
    "  pushl 4(%esp)\n"                           // the path, as the body's one argument
    "  call _VelmoraPhotographHoldingModule@4\n"  // edx:eax = LdrUnloadDll : module, or 0
    "  testl %eax, %eax\n"
    "  jz 1f\n"
    "  movl (%esp), %ecx\n"   // the host's return address
    "  movl %eax, 8(%esp)\n"  // the module, in the reserved word's slot
    "  movl %ecx, 4(%esp)\n"  // the return address, in the path's slot
    "  addl $4, %esp\n"
    "  jmp *%edx\n"  // LdrUnloadDll(module), returning to the host with eax = 0
    "1:\n"
    "  xorl %eax, %eax\n"
    "  ret $8\n");

#endif
