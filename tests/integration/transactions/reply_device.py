#!/usr/bin/python3
"""The device at the far end of the line for the transaction tests.

    reply_device.py PATH

Opens the serial device PATH, prints "READY" and answers every frame F (the bytes that came
with no pause of 5 ms or more) until it is terminated:

    F[0] == 0x5E   no answer
    F[0] == 0xEE   600 bytes 0, 1, 2, ... (modulo 256), 2 every 2 ms: a line that never falls silent
    otherwise      0x00, F, 0x00, 0xFF after 5 ms
"""

import os
import select
import signal
import sys
import termios
import time
import tty

FRAME_GAP = 0.005


def read_frame(fd):
    frame = b""
    while True:
        ready, _, _ = select.select([fd], [], [], None if not frame else FRAME_GAP)
        if not ready:
            return frame
        chunk = os.read(fd, 512)
        if not chunk:
            sys.exit(0)
        frame += chunk


def send(fd, data):
    while data:
        data = data[os.write(fd, data):]


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    print("READY", flush=True)
    while True:
        frame = read_frame(fd)
        if frame[0] == 0x5E:
            continue
        if frame[0] == 0xEE:
            for i in range(0, 600, 2):
                send(fd, bytes([i % 256, (i + 1) % 256]))
                time.sleep(0.002)
            continue
        time.sleep(0.005)
        send(fd, b"\x00" + frame + b"\x00\xff")


if __name__ == "__main__":
    main()
