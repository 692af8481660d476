#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the signature of a 24-bit BMP picture: its width and height, then the mean of each colour
channel over every 8 x 8 block (blocks cut at the right and bottom edges count what they hold),
one block per line as three decimal numbers, rows of blocks top first.

The Windows suite compares the main-head picture that Velmora.dll takes from the simulated camera
with the signature of the Linux build's picture of the same simulated frame, made with
    build/release/tools/photo/velmora-photo --simulate --auto page.bmp
    python3 tests/device_interface/picture_signature.py page.bmp > tests/device_interface/linux_main_head.sig
"""
import struct
import sys

BLOCK = 8


def main(path):
    data = open(path, 'rb').read()
    offset = struct.unpack('<I', data[10:14])[0]
    width, height = struct.unpack('<ii', data[18:26])
    bits = struct.unpack('<H', data[28:30])[0]
    if data[:2] != b'BM' or bits != 24:
        sys.exit('not a 24-bit BMP: ' + path)
    stride = (width * 3 + 3) & ~3
    rows = [data[offset + y * stride:offset + y * stride + width * 3] for y in range(abs(height))]
    if height > 0:
        rows.reverse()
    height = abs(height)
    print(width, height)
    for by in range(0, height, BLOCK):
        for bx in range(0, width, BLOCK):
            sums = [0, 0, 0]
            count = 0
            for y in range(by, min(by + BLOCK, height)):
                row = rows[y]
                for x in range(bx, min(bx + BLOCK, width)):
                    for c in range(3):
                        sums[c] += row[3 * x + c]
                    count += 1
            print(' '.join(str(round(s / count)) for s in sums))


if __name__ == '__main__':
    main(sys.argv[1])
