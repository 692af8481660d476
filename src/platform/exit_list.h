// SPDX-License-Identifier: Apache-2.0
// The process's exit list, as the library uses it: work queued here runs when the process ends, or
// when the library is unloaded before that, whichever comes first. Entries run in the reverse order
// of their queueing, interleaved with the entries every other module of the process queues (the
// toolkit queues the cleanup of its globals as it first needs them), and an unload runs the
// library's own entries without leaving any in the list.
//
// Threads: QueueAtExit may be called from any thread. An entry runs on the thread that ends the
// process (in exit) or unloads the library.
#pragma once

namespace velmora::platform {

using ExitFunction = void (*)(void* argument);

// Queues function(argument), bound to this library. False when the entry could not be queued.
bool QueueAtExit(ExitFunction function, void* argument);

// Whether the calling thread is the process's initial thread (the one main runs on, which
// normally runs the exit list too).
bool OnInitialThread();

}  // namespace velmora::platform
