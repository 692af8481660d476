#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Counts the distinct pictures an X screen shows in a rectangle: reads the rectangle off the root
# window (XGetImage, through libX11) as fast as it can for SECONDS and counts how often its pixels
# change. Prints "<distinct> <reads>".
#   count_shown_frames.py X Y WIDTH HEIGHT SECONDS
import ctypes
import ctypes.util
import hashlib
import sys
import time


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def main():
    x, y, width, height, seconds = (int(value) for value in sys.argv[1:6])
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("count_shown_frames: no X display")
    root = x11.XDefaultRootWindow(display)
    z_pixmap = 2
    last = None
    distinct = 0
    reads = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        image = x11.XGetImage(display, root, x, y, width, height, 0xFFFFFFFF, z_pixmap)
        if not image:
            sys.exit("count_shown_frames: XGetImage failed")
        size = image.contents.bytes_per_line * image.contents.height
        digest = hashlib.md5(ctypes.string_at(image.contents.data, size)).digest()
        x11.XFree(image.contents.data)
        x11.XFree(image)
        reads += 1
        if digest != last:
            distinct += 1
            last = digest
    print(distinct, reads)


main()
