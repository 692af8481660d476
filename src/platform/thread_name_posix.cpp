// SPDX-License-Identifier: Apache-2.0
#include "platform/thread_name.h"

#include <pthread.h>

namespace velmora::platform {

void NameCurrentThread(const char* name) {
  // Linux limits a thread's name to 15 bytes and refuses longer ones; callers keep within that.
  static_cast<void>(pthread_setname_np(pthread_self(), name));
}

}  // namespace velmora::platform
