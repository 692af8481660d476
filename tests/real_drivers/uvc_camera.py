#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A USB Video Class 1.00 camera in user space for the real-driver suite.

It attaches itself to the kernel's USB/IP virtual host controller (vhci_hcd) through a socket
pair, so the kernel's own uvcvideo binds it as a real high-speed USB camera. It answers the
descriptors and the probe/commit controls, and streams bulk payloads cut from frame files that the
test writes (a JPEG for MJPG, packed rows for YUYV).

Usage (root, vhci-hcd loaded):
  uvc_camera.py --port N --vid 2E53 --pid 4C6B --product TEXT
                --mode mjpg:1600x1200:FILE --mode yuyv:800x600:FILE ...

Each --mode adds a frame size of its format (formats in the order first named); FILE is what the
camera streams in that mode until told otherwise. --fps F paces frames at F a second whatever
interval the driver chose: a driver drops the frames that find no free buffer, so a test that
counts every frame sends no faster than the guest can take them.

Control lines on standard input:
  frame KIND WxH FILE   stream FILE in that mode from the next frame on
  once FILE             send FILE as the next frame, once, whatever the mode ("sent once" follows)
  stall / resume        stop sending frames (payloads with no picture data) / start again
  detach                leave the bus, as an unplug does ("detached" follows), then exit
  quit                  exit (the kernel sees the device go)
Lines on standard output: "attached PORT", "commit KIND WxH", "sent once", "detached".
"""
import argparse
import os
import select
import socket
import struct
import sys
import time

VHCI = '/sys/devices/platform/vhci_hcd.0'
PAYLOAD = 16384  # bytes per bulk transfer, header included
INTERVALS = [333333, 666666, 1000000]  # 30, 15 and 10 frames a second, in 100 ns units
STALL_PAUSE = 0.02  # seconds between empty payloads while stalled
GUIDS = {
    'yuyv': b'YUY2' + bytes.fromhex('00001000800000aa00389b71'),
}


def say(*words):
    print(*words, flush=True)


def parse_size(text):
    width, height = text.lower().split('x')
    return int(width), int(height)


class Modes:
    """Formats (1-based, in the order first named) and their frame sizes (1-based)."""

    def __init__(self, entries):
        self.kinds = []      # format index - 1 -> 'mjpg' | 'yuyv'
        self.sizes = []      # format index - 1 -> [(w, h), ...]
        self.files = {}      # (format, frame) -> path
        for entry in entries:
            kind, size, path = entry.split(':', 2)
            if kind not in ('mjpg', 'yuyv'):
                raise SystemExit('unknown format ' + kind)
            if kind not in self.kinds:
                self.kinds.append(kind)
                self.sizes.append([])
            f = self.kinds.index(kind)
            self.sizes[f].append(parse_size(size))
            self.files[(f + 1, len(self.sizes[f]))] = path

    def index(self, kind, size):
        f = self.kinds.index(kind)
        return f + 1, self.sizes[f].index(size) + 1

    def size(self, fmt, frm):
        return self.sizes[fmt - 1][frm - 1]

    def valid(self, fmt, frm):
        return 1 <= fmt <= len(self.kinds) and 1 <= frm <= len(self.sizes[fmt - 1])


# ---- descriptors ------------------------------------------------------------------------------

def frame_descriptor(subtype, index, width, height):
    size = width * height * 2
    return struct.pack('<BBBBBHHIIIIB', 26 + 4 * len(INTERVALS), 0x24, subtype, index, 0, width,
                       height, size * 8 * 10, size * 8 * 30, size, INTERVALS[0],
                       len(INTERVALS)) + b''.join(struct.pack('<I', i) for i in INTERVALS)


def streaming_descriptors(modes):
    body = b''
    for f, kind in enumerate(modes.kinds, 1):
        count = len(modes.sizes[f - 1])
        if kind == 'yuyv':  # uncompressed format: GUID, 16 bits per pixel
            body += struct.pack('<BBBBB', 27, 0x24, 0x04, f, count) + GUIDS['yuyv'] + \
                struct.pack('<BBBBBB', 16, 1, 0, 0, 0, 0)
            subtype = 0x05
        else:  # MJPEG format
            body += struct.pack('<BBBBBBBBBBB', 11, 0x24, 0x06, f, count, 0, 1, 0, 0, 0, 0)
            subtype = 0x07
        body += b''.join(frame_descriptor(subtype, i, w, h)
                         for i, (w, h) in enumerate(modes.sizes[f - 1], 1))
    header = struct.pack('<BBBBHBBBBBBB', 13 + len(modes.kinds), 0x24, 0x01, len(modes.kinds),
                         13 + len(modes.kinds) + len(body), 0x81, 0, 2, 0, 0, 0,
                         1) + bytes(len(modes.kinds))
    return header + body


def configuration(modes):
    vc = struct.pack('<BBBBHBBHHHBBBB', 18, 0x24, 0x02, 1, 0x0201, 0, 0, 0, 0, 0, 3, 0, 0, 0)
    vc += struct.pack('<BBBBHBBB', 9, 0x24, 0x03, 2, 0x0101, 0, 1, 0)
    vc_header = struct.pack('<BBBHHIBB', 13, 0x24, 0x01, 0x0100, 13 + len(vc), 48000000, 1, 1)
    body = struct.pack('<BBBBBBBB', 8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2)  # association, iFunction 2
    body += struct.pack('<BBBBBBBBB', 9, 4, 0, 0, 0, 0x0E, 1, 0, 2) + vc_header + vc
    body += struct.pack('<BBBBBBBBB', 9, 4, 1, 0, 1, 0x0E, 2, 0, 0) + streaming_descriptors(modes)
    body += struct.pack('<BBBBHB', 7, 5, 0x81, 2, 512, 0)  # bulk IN, 512-byte packets
    return struct.pack('<BBHBBBBB', 9, 2, 9 + len(body), 2, 1, 0, 0x80, 250) + body


def string_descriptor(text):
    encoded = text.encode('utf-16-le')
    return bytes((2 + len(encoded), 3)) + encoded


# ---- the camera -------------------------------------------------------------------------------

class Camera:
    def __init__(self, args):
        self.modes = Modes(args.mode)
        self.device = struct.pack('<BBHBBBBHHHBBBB', 18, 1, 0x0200, 0xEF, 0x02, 0x01, 64,
                                  int(args.vid, 16), int(args.pid, 16), 0x0100, 1, 2, 3, 1)
        self.config = configuration(self.modes)
        self.strings = {0: b'\x04\x03\x09\x04', 1: string_descriptor('Velmora Test Rig'),
                        2: string_descriptor(args.product),
                        3: string_descriptor('RIG%s%s' % (args.vid, args.pid))}
        self.port = args.port
        self.fps = args.fps
        self.probe = self.control_block(1, 1, INTERVALS[0])
        self.commit = self.probe
        self.fmt, self.frm, self.interval = 1, 1, INTERVALS[0]
        self.cache = {}
        self.once = None
        self.stalled = False
        self.pending = b''  # rest of the frame being sent
        self.fid = 0
        self.last_frame = 0.0
        self.once_in_flight = False

    def control_block(self, fmt, frm, interval):
        w, h = self.modes.size(fmt, frm)
        return struct.pack('<HBBIHHHHHII', 1, fmt, frm, interval, 0, 0, 0, 0, 0, w * h * 2,
                           PAYLOAD)

    def negotiate(self, data):
        data = data.ljust(26, b'\0')
        _, fmt, frm, interval = struct.unpack_from('<HBBI', data)
        if not self.modes.valid(fmt, frm):
            fmt, frm = 1, 1
        return self.control_block(fmt, frm, interval if interval in INTERVALS else INTERVALS[0])

    def control(self, setup, data):
        """(status, reply bytes) of one control transfer."""
        request_type, request, value, index, length = struct.unpack('<BBHHH', setup)
        if request_type & 0x60 == 0:  # standard requests
            if request == 6:  # GET_DESCRIPTOR
                kind, number = value >> 8, value & 0xff
                reply = {1: self.device, 2: self.config}.get(kind) if kind != 3 else \
                    self.strings.get(number)
                return (0, reply[:length]) if reply is not None else (-32, b'')
            if request == 0:
                return 0, b'\0\0'[:length]
            if request == 8:
                return 0, b'\x01'[:length]
            if request == 10:
                return 0, b'\0'[:length]
            return 0, b''  # SET_CONFIGURATION, SET_INTERFACE, CLEAR_FEATURE
        if request_type & 0x60 == 0x20:  # class requests
            selector, interface = value >> 8, index & 0xff
            if interface == 1 and selector in (1, 2):  # probe, commit
                if request == 0x01:  # SET_CUR
                    block = self.negotiate(data)
                    if selector == 1:
                        self.probe = block
                    else:
                        self.commit = block
                        self.start(block)
                    return 0, b''
                if request == 0x81:  # GET_CUR
                    return 0, (self.probe if selector == 1 else self.commit)[:length]
                if request in (0x82, 0x87):  # GET_MIN, GET_DEF
                    return 0, self.control_block(1, 1, INTERVALS[0])[:length]
                if request == 0x83:  # GET_MAX
                    last = len(self.modes.kinds)
                    return 0, self.control_block(last, len(self.modes.sizes[last - 1]),
                                                 INTERVALS[-1])[:length]
                if request == 0x84:  # GET_RES
                    return 0, self.control_block(1, 1, 1)[:length]
                if request == 0x85:  # GET_LEN
                    return 0, struct.pack('<H', 26)[:length]
                if request == 0x86:  # GET_INFO
                    return 0, b'\x03'[:length]
            if interface == 0 and selector == 2 and request == 0x81:
                return 0, b'\x06'[:length]  # request error code: invalid control
        return -32, b''  # stall

    def start(self, block):
        _, fmt, frm, interval = struct.unpack_from('<HBBI', block)
        self.fmt, self.frm, self.interval = fmt, frm, interval
        self.pending = b''
        self.last_frame = 0.0
        w, h = self.modes.size(fmt, frm)
        say('commit %s %dx%d' % (self.modes.kinds[fmt - 1], w, h))

    def frame_bytes(self, fmt, frm):
        path = self.modes.files[(fmt, frm)]
        if path not in self.cache:
            with open(path, 'rb') as f:
                self.cache[path] = f.read()
        return self.cache[path]

    def payload(self, length):
        """One bulk IN transfer: a 2-byte header and the next piece of the frame."""
        if not self.pending:
            if self.once_in_flight:
                self.once_in_flight = False
                say('sent once')
            if self.stalled:
                time.sleep(STALL_PAUSE)
                return bytes((2, 0x80 | self.fid))
            interval = 1 / self.fps if self.fps else self.interval / 1e7
            wait = self.last_frame + interval - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.last_frame = time.monotonic()
            if self.once is not None:
                self.pending, self.once, self.once_in_flight = self.once, None, True
            else:
                self.pending = self.frame_bytes(self.fmt, self.frm)
            self.fid ^= 1
        room = min(length, PAYLOAD) - 2
        chunk, self.pending = self.pending[:room], self.pending[room:]
        return bytes((2, 0x80 | self.fid | (0x02 if not self.pending else 0))) + chunk

    def command(self, line):
        """Handles one control line; False when the camera should exit."""
        words = line.split()
        if not words:
            return True
        if words[0] == 'frame' and len(words) == 4:
            fmt, frm = self.modes.index(words[1], parse_size(words[2]))
            self.modes.files[(fmt, frm)] = words[3]
        elif words[0] == 'once' and len(words) == 2:
            with open(words[1], 'rb') as f:
                self.once = f.read()
        elif words[0] == 'stall':
            self.stalled = True
        elif words[0] == 'resume':
            self.stalled = False
        elif words[0] == 'detach':
            with open(VHCI + '/detach', 'w') as f:
                f.write(str(self.port))
            say('detached')
            return False
        elif words[0] == 'quit':
            return False
        else:
            print('unknown command: ' + line, file=sys.stderr, flush=True)
        return True


def receive(sock, count):
    data = b''
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def serve(camera):
    mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    devid = (1 << 16) | (camera.port + 2)
    # A port whose last device has just gone may still be busy for a moment.
    deadline = time.monotonic() + 10
    while True:
        try:
            with open(VHCI + '/attach', 'w') as f:
                f.write('%d %d %d 3' % (camera.port, theirs.fileno(), devid))  # 3: high speed
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    theirs.close()
    say('attached %d' % camera.port)
    commands = b''
    stdin = sys.stdin.fileno()
    watched = [mine, stdin]
    while True:
        readable, _, _ = select.select(watched, [], [], 1.0)
        if stdin in readable:
            data = os.read(stdin, 4096)
            if not data:
                watched.remove(stdin)  # the test has gone: keep serving until the bus goes
            commands += data
            while b'\n' in commands:
                line, commands = commands.split(b'\n', 1)
                if not camera.command(line.decode()):
                    return
        if mine not in readable:
            continue
        header = receive(mine, 48)
        command, seq, _, direction, endpoint = struct.unpack_from('>IIIII', header)
        if command == 2:  # CMD_UNLINK: every transfer has been answered already
            mine.sendall(struct.pack('>IIIIIi', 4, seq, devid, 0, 0, -104) + bytes(24))
            continue
        _, length, _, packets, _ = struct.unpack_from('>IiiiI', header, 20)
        setup = header[40:48]
        data = receive(mine, length) if direction == 0 and length > 0 else b''
        if endpoint == 0:
            status, reply = camera.control(setup, data)
        elif direction == 1:
            status, reply = 0, camera.payload(length)
        else:
            status, reply = 0, b''
        actual = len(reply) if direction == 1 else (len(data) if status == 0 else 0)
        mine.sendall(struct.pack('>IIIIIiiiii', 3, seq, devid, 0, 0, status, actual, 0, packets,
                                 0) + bytes(8) + (reply if direction == 1 else b''))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--vid', required=True)
    parser.add_argument('--pid', required=True)
    parser.add_argument('--product', required=True)
    parser.add_argument('--mode', action='append', required=True)
    parser.add_argument('--fps', type=float, default=0,
                        help='frames a second whatever the driver chose (0: as negotiated)')
    camera = Camera(parser.parse_args())
    try:
        serve(camera)
    except (EOFError, ConnectionResetError, BrokenPipeError):
        say('gone')


if __name__ == '__main__':
    main()
