// SPDX-License-Identifier: Apache-2.0
// The library's module state: the record that says, for the thread that runs the library's code,
// that this library's resources and windows are the ones in use. Exported calls make it current
// for their duration and put the caller's back on every path.
//
// The dialog's template and texts are compiled into this library, so on Linux nothing is looked up
// through it; it keeps the place where a platform that resolves resources per module (the Windows
// build) switches them.
//
// Threads: any thread; the current state is per thread, so a scope touches no shared field.
#pragma once

#include "platform/thread_local_model.h"

namespace velmora {

class ModuleState {
 public:
  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  // The state current on the calling thread; null outside the library's calls.
  static const ModuleState* Current() { return t_current; }

 private:
  friend class ModuleStateScope;
  static inline thread_local const ModuleState* t_current VELMORA_INITIAL_EXEC_TLS = nullptr;
};

// Makes a module state current for the calling thread until the scope ends.
class ModuleStateScope {
 public:
  explicit ModuleStateScope(const ModuleState& state) : m_previous(ModuleState::t_current) {
    ModuleState::t_current = &state;
  }
  ~ModuleStateScope() { ModuleState::t_current = m_previous; }
  ModuleStateScope(const ModuleStateScope&) = delete;
  ModuleStateScope& operator=(const ModuleStateScope&) = delete;

 private:
  const ModuleState* m_previous;
};

}  // namespace velmora
