// SPDX-License-Identifier: Apache-2.0
// Velmora.dll for Delphi and Free Pascal (-Mdelphi): add this unit to the uses clause and put
// Velmora.dll beside the program, from the win32 zip for a 32-bit program and from the win64 zip
// for a 64-bit one.
//
//   photograph(PAnsiChar(AnsiString('C:\scans\page.jpg')), 0);
//   if FileExists('C:\scans\page.jpg') then ...   // the picture was taken
//
// photograph runs the capture dialog modally on the calling thread and returns 0 once it has
// closed, whether a picture was taken or not: the file at the path tells. The path is a narrow
// string in the system's ANSI code page (an AnsiString of the default code page).
unit Velmora;

interface

function photograph(path: PAnsiChar; reserved: Integer): Integer; stdcall;

// Accepted for compatibility: they do nothing and return 0.
function OpenDevice(reserved1, reserved2: Integer): Integer; stdcall;
function CloseDevice(reserved: Integer): Integer; stdcall;
function getDeviceStatus(reserved: Integer): Integer; stdcall;
function getMsg(reserved1, reserved2, reserved3, reserved4: Integer): Integer; stdcall;
function getImageMsg(reserved1, reserved2, reserved3, reserved4: Integer): Integer; stdcall;
function getDeviceInfo(reserved1, reserved2: Integer): Integer; stdcall;

implementation

const
  VelmoraLibrary = 'Velmora.dll';

function photograph; external VelmoraLibrary name 'photograph';
function OpenDevice; external VelmoraLibrary name 'OpenDevice';
function CloseDevice; external VelmoraLibrary name 'CloseDevice';
function getDeviceStatus; external VelmoraLibrary name 'getDeviceStatus';
function getMsg; external VelmoraLibrary name 'getMsg';
function getImageMsg; external VelmoraLibrary name 'getImageMsg';
function getDeviceInfo; external VelmoraLibrary name 'getDeviceInfo';

end.
