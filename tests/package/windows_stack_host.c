// SPDX-License-Identifier: Apache-2.0
// A 32-bit host linked at load time through the zip's libvelmora.dll.a: each of the seven exports
// is called through the address the import library gives for the header's declaration, with no
// clean-up by the caller, so ESP after the call shows how many bytes the export removed (exactly
// its arguments for __stdcall). photograph is called last, with OUTPUT, and must write a picture.
//
//   windows_stack_host OUTPUT
//
// Exit status: 0 when every call gave 0 with the stack balanced and the picture is at OUTPUT.
#include <stdint.h>
#include <stdio.h>
#include <velmora/velmora.h>
#include <windows.h>

// Pushes `count` words (the last one first), calls `function`, and sets `*delta` to ESP after the
// call minus ESP before the pushes; then puts ESP back whatever the callee did.
static int32_t CallWithoutCleanup(void* function, const int32_t* words, int32_t count,
                                  int32_t* delta) {
  int32_t result = 0;
  int32_t moved = 0;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "movl %[count], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[words],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %[moved]\n\t"
      "subl %%esi, %[moved]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), [moved] "=D"(moved), [count] "+d"(count)
      : [function] "b"(function), [words] "D"(words)
      : "ecx", "esi", "memory", "cc");
  *delta = moved;
  return result;
}

struct Export {
  const char* name;
  void* function;
  int32_t count;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: windows_stack_host OUTPUT\n");
    return 2;
  }
  DeleteFileA(argv[1]);
  const struct Export exports[] = {
      {"OpenDevice", (void*)&OpenDevice, 2},           {"CloseDevice", (void*)&CloseDevice, 1},
      {"getDeviceStatus", (void*)&getDeviceStatus, 1}, {"getMsg", (void*)&getMsg, 4},
      {"getImageMsg", (void*)&getImageMsg, 4},         {"getDeviceInfo", (void*)&getDeviceInfo, 2},
      {"photograph", (void*)&photograph, 2},
  };
  int failures = 0;
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
    int32_t words[4] = {11, 22, 33, 44};
    if (exports[i].function == (void*)&photograph) {
      words[0] = (int32_t)(intptr_t)argv[1];
      words[1] = 0;
    }
    int32_t delta = -1;
    const int32_t result = CallWithoutCleanup(exports[i].function, words, exports[i].count, &delta);
    if (result != 0 || delta != 0) {
      fprintf(stderr, "%s returned %d and moved the stack by %d bytes\n", exports[i].name,
              (int)result, (int)delta);
      ++failures;
    }
  }
  if (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) {
    fprintf(stderr, "no picture at %s\n", argv[1]);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
