// SPDX-License-Identifier: Apache-2.0
/* photo_host: the smallest host program for libvelmora (Linux) and Velmora.dll (Windows).
 *
 *   photo_host OUTPUT
 *
 * It opens the capture dialog once and waits for the operator: pressing the shutter writes the
 * picture to OUTPUT (JPEG, BMP, PNG or TIFF after the file's extension), closing the dialog
 * writes nothing. photograph() returns 0 either way, so the host learns the outcome from the file
 * system alone.
 *
 * Exit status: 0 when the picture is at OUTPUT, 1 when no file appeared (the dialog was closed,
 * or there is no display to show it on), 2 for a usage error.
 *
 * The program links the library at load time: libvelmora.so on Linux; on Windows Velmora.dll
 * through its import library (libvelmora.dll.a for mingw, Velmora.lib for MSVC), and the DLL is
 * then found beside the program. A host that loads it at run time instead resolves the same
 * undecorated names with GetProcAddress.
 */
#ifdef _WIN32
#include <windows.h>
#else
#define _POSIX_C_SOURCE 200809L /* lstat */
#include <sys/stat.h>
#endif

#include <stdint.h>
#include <stdio.h>
#include <velmora/velmora.h>

/* photograph() says nothing of the outcome, so a picture left over from an earlier run would pass
 * for this one's: a regular file at the path goes before the call. Only a regular file: anything
 * else there (a device such as /dev/null, a symbolic link, a directory) is not an old picture and
 * stays as it is. */
static void RemoveOldPicture(const char* path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0) {
    DeleteFileA(path);
  }
#else
  struct stat info;
  if (lstat(path, &info) == 0 && S_ISREG(info.st_mode)) {
    remove(path);
  }
#endif
}

/* Whether a file can be read at path: the one check a host needs after photograph(). */
static int FileExists(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    return 0;
  }
  fclose(file);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "photo_host");
    return 2;
  }
  const char* output = argv[1];

  RemoveOldPicture(output);

  /* Runs the dialog on this thread until the operator is done. The second argument is reserved;
   * pass 0. The path is in the environment's code set (UTF-8 in the C locale; on Windows the ANSI
   * code page). */
  photograph(output, 0);

  if (FileExists(output)) {
    printf("picture written to %s\n", output);
    return 0;
  }
  fprintf(stderr, "no picture was written to %s (the dialog was closed, or no display)\n", output);
  return 1;
}
