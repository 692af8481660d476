#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""photo_host: a host for libvelmora in Python, through ctypes (standard library only).

    photo_host.py [--library PATH] OUTPUT

It opens the capture dialog once and waits for the operator: pressing the shutter writes the
picture to OUTPUT (JPEG, BMP, PNG or TIFF after the file's extension), closing the dialog writes
nothing. photograph() returns 0 either way, so the host learns the outcome from the file system.

The library is PATH, else the one the environment variable VELMORA_LIBRARY names, else
libvelmora.so.0 as the dynamic loader finds it.

Exit status: 0 when the picture is at OUTPUT, 1 when no file appeared (the dialog was closed, or
there is no display to show it on), 2 for a usage error or a library that cannot be loaded.
"""

import argparse
import ctypes
import os
import stat
import sys


def load_library(path):
    library = ctypes.CDLL(path)
    # int32_t photograph(const char* path, int32_t reserved)
    library.photograph.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    library.photograph.restype = ctypes.c_int32
    return library


def remove_old_picture(path):
    """photograph() says nothing of the outcome, so a picture left over from an earlier run would
    pass for this one's: a regular file at the path goes before the call. Only a regular file:
    anything else there (a device such as /dev/null, a symbolic link, a directory) is not an old
    picture and stays as it is."""
    try:
        if stat.S_ISREG(os.lstat(path).st_mode):
            os.remove(path)
    except FileNotFoundError:
        pass


def main():
    parser = argparse.ArgumentParser(description="Take one photograph through libvelmora.")
    parser.add_argument("--library", default=os.environ.get("VELMORA_LIBRARY") or "libvelmora.so.0",
                        help="the library to load (default: $VELMORA_LIBRARY or libvelmora.so.0)")
    parser.add_argument("output", help="where the picture goes; its extension picks the format")
    args = parser.parse_args()  # exits with 2 on a usage error

    try:
        library = load_library(args.library)
    except (OSError, AttributeError) as error:
        print(f"photo_host.py: cannot use {args.library}: {error}", file=sys.stderr)
        return 2

    remove_old_picture(args.output)

    # The library takes the path as bytes in the file system's encoding, as the OS does. The call
    # runs the dialog on this thread until the operator is done; the second argument is reserved.
    library.photograph(os.fsencode(args.output), 0)

    if os.path.isfile(args.output):
        print(f"picture written to {args.output}")
        return 0
    print(f"no picture was written to {args.output} (the dialog was closed, or no display)",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
