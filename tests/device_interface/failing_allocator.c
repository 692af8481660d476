// SPDX-License-Identifier: Apache-2.0
// An allocator interposer for the allocation-failure sweep, loaded into a host with LD_PRELOAD. The
// host arms it (velmora_fail_allocation(n), found with dlsym) just before it calls photograph:
// from then on allocations are counted across all threads, and the n-th one fails (returns null
// with ENOMEM); all others succeed. Armed with 0 it only counts, and the count goes to stderr as
// "allocations: N" when the process ends.
//
// When the process then dies of a signal, the handler writes "crash:" and a backtrace to stderr,
// one frame a line as backtrace_symbols_fd gives them, before the signal takes its course, so that
// the test can tell in whose code it happened.
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Every definition here is seen by the dynamic linker, whatever the build's default visibility.
#pragma GCC visibility push(default)

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long g_counted = 0;
static atomic_long g_failAt = -1;  // -1: not armed; 0: counting only
static atomic_int g_armed = 0;

// True for the allocation that is to fail.
static int FailThisOne(void) {
  if (!atomic_load_explicit(&g_armed, memory_order_relaxed)) {
    return 0;
  }
  const long number = atomic_fetch_add(&g_counted, 1) + 1;
  return number == atomic_load(&g_failAt);
}

void* malloc(size_t size) {
  if (FailThisOne()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (FailThisOne()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (size != 0 && FailThisOne()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  if (FailThisOne()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == NULL) {
    return ENOMEM;
  }
  *result = pointer;
  return 0;
}

static void WriteText(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

static void OnCrash(int signal) {
  WriteText("crash:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  WriteText("crash end\n");
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, NULL);
  raise(signal);
}

static void ReportCount(void) {
  if (atomic_load(&g_failAt) == 0) {
    char line[64];
    snprintf(line, sizeof line, "allocations: %ld\n", atomic_load(&g_counted));
    WriteText(line);
  }
}

void velmora_fail_allocation(long n) {
  // backtrace loads libgcc_s on its first use: done now, not inside the signal handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP};
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = &OnCrash;
    sigaction(signals[i], &action, NULL);
  }
  atexit(&ReportCount);
  atomic_store(&g_failAt, n);
  atomic_store(&g_counted, 0);
  atomic_store(&g_armed, 1);
}

#pragma GCC visibility pop
