// SPDX-License-Identifier: Apache-2.0
// Thread names on Windows: SetThreadDescription, which only Windows 10 1607 and later have, so it
// is looked up at run time. Where it is missing the thread stays unnamed.
#include "platform/thread_name.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction FindSetThreadDescription() {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) {
    return nullptr;
  }
  const FARPROC found = ::GetProcAddress(kernel32, "SetThreadDescription");
  SetThreadDescriptionFunction function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof function);  // a cast between function types warns
  return function;
}

}  // namespace

void NameCurrentThread(const char* name) {
  // Looked up once; kernel32 stays loaded for the life of the process.
  static const SetThreadDescriptionFunction setThreadDescription = FindSetThreadDescription();
  if (setThreadDescription == nullptr || name == nullptr) {
    return;
  }
  try {
    const std::u16string wide = Utf8ToWide(name);
    const std::wstring description(wide.begin(), wide.end());
    static_cast<void>(setThreadDescription(::GetCurrentThread(), description.c_str()));
  } catch (...) {
    // Out of memory: the thread stays unnamed.
  }
}

}  // namespace velmora::platform
