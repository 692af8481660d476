// SPDX-License-Identifier: Apache-2.0
// What the library's Windows parts share of COM: an owning interface pointer (the image encoder,
// the camera backends), and for the camera backends the join of a thread to COM that keeps a
// host's own apartment and an HRESULT as a backend status.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstdint>

namespace velmora::platform {

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }
  T* Get() const { return m_pointer; }
  T* operator->() const { return m_pointer; }
  T** Out() {
    Reset();
    return &m_pointer;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (m_pointer != nullptr) {
      m_pointer->Release();
      m_pointer = nullptr;
    }
  }
  explicit operator bool() const { return m_pointer != nullptr; }

 private:
  T* m_pointer = nullptr;
};

// Joins the calling thread to COM's multithreaded apartment. A thread the host has already made
// single-threaded (RPC_E_CHANGED_MODE) keeps its apartment: the system's video libraries work
// there too. False when COM cannot start; otherwise `leave` says whether the caller must
// CoUninitialize on this thread when it is done (false for the host's own apartment).
inline bool JoinCom(bool& leave) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  leave = SUCCEEDED(com);
  return SUCCEEDED(com) || com == RPC_E_CHANGED_MODE;
}

// 0 for success, else the HRESULT itself (never 0).
inline int32_t StatusOf(HRESULT result) {
  return SUCCEEDED(result) ? 0 : static_cast<int32_t>(result);
}

}  // namespace velmora::platform
