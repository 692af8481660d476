Attribute VB_Name = "Velmora"
' SPDX-License-Identifier: Apache-2.0
' Velmora.dll for Visual Basic 6 and VBA (32-bit Office): add this module to the project and put
' Velmora.dll from the win32 zip beside the program (or on the DLL search path). 64-bit VBA needs
' the win64 zip's DLL and "Declare PtrSafe Function" in place of "Declare Function".
'
'     Velmora.photograph "C:\scans\page.jpg", 0
'     If Dir$("C:\scans\page.jpg") <> "" Then ...   ' the picture was taken
'
' photograph runs the capture dialog modally and returns 0 once it has closed, whether a picture
' was taken or not: the file at the path tells. VB passes a ByVal String in the system's ANSI code
' page, as the DLL expects.
Option Explicit

Public Declare Function photograph Lib "Velmora.dll" (ByVal path As String, ByVal reserved As Long) As Long

' Accepted for compatibility: they do nothing and return 0.
Public Declare Function OpenDevice Lib "Velmora.dll" (ByVal reserved1 As Long, ByVal reserved2 As Long) As Long
Public Declare Function CloseDevice Lib "Velmora.dll" (ByVal reserved As Long) As Long
Public Declare Function getDeviceStatus Lib "Velmora.dll" (ByVal reserved As Long) As Long
Public Declare Function getMsg Lib "Velmora.dll" (ByVal reserved1 As Long, ByVal reserved2 As Long, ByVal reserved3 As Long, ByVal reserved4 As Long) As Long
Public Declare Function getImageMsg Lib "Velmora.dll" (ByVal reserved1 As Long, ByVal reserved2 As Long, ByVal reserved3 As Long, ByVal reserved4 As Long) As Long
Public Declare Function getDeviceInfo Lib "Velmora.dll" (ByVal reserved1 As Long, ByVal reserved2 As Long) As Long
