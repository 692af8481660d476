// SPDX-License-Identifier: Apache-2.0
// VELMORA_INITIAL_EXEC_TLS: the storage model of the library's one thread-local pointer. On ELF
// systems it lives in the static TLS block that every thread gets as it starts: in a library loaded
// with dlopen, the default model would allocate a thread's block at its first access, inside
// photograph, and glibc ends the process when that allocation fails. Elsewhere the system's own.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32)
#define VELMORA_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define VELMORA_INITIAL_EXEC_TLS
#endif
