#!/usr/bin/python3
"""A multi-drop RS-485 bus behind one pty, as slave firmware sees it: one or more stations that
frame requests by a t3.5 silence timer and hear every byte on the line, their own replies too.
A request that starts less than t3.5 after the last byte on the line (received or sent) merges
with that frame and is dropped, as a station does. Replies go out after their wire time.

    bus_slave.py --port PATH [--baud 9600] [--stations 1,2] [--log FILE]
                 [--fault twice|stray-late|echo] [--dead 3] [--slow 3:70]

Holding register a (0-based) of station s holds s * 1000 + a; function 6 writes one. --fault
twice sends each reply twice; stray-late sends a stray byte, then the reply 50 ms later, for
every fifth request; echo hands every request back before the reply (an echoing adapter);
--dead names a station that the adapter echoes for but that never answers; --slow STATION:MS
(comma-separated) makes a station answer MS ms after the request. --log gets one JSON
line per frame heard: its station, whether it was answered, and the silence before it in ms.
Prints READY once it listens.
"""

import argparse
import json
import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from field import crc16, frame, open_raw_line  # noqa: E402


class Bus:
    def __init__(self, args):
        self.fd, self.char_s, self.t35 = open_raw_line(args.port, args.baud)
        self.stations = {int(s) for s in args.stations.split(",")}
        self.dead = {int(s) for s in args.dead.split(",")} if args.dead else set()
        self.slow = {int(s): int(ms) / 1000 for s, ms in
                     (pair.split(":") for pair in args.slow.split(",") if pair)}
        self.fault = args.fault
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.registers = {s: {} for s in self.stations}
        self.last_byte = 0.0  # monotonic time of the last byte on the line
        self.requests = 0

    def send(self, data, pause_after=None, pause_s=0.0):
        """Sends after the bytes' wire time, each part in one write, so that a busy machine can
        delay a reply but never cut it."""
        parts = [data] if pause_after is None else [data[:pause_after], data[pause_after:]]
        for i, part in enumerate(parts):
            if i:
                time.sleep(pause_s)
            time.sleep(len(part) * self.char_s)
            os.write(self.fd, part)
            self.last_byte = time.monotonic()  # the pty hands it over at once

    def answer(self, request):
        station, function = request[0], request[1]
        first = request[2] << 8 | request[3]
        word = request[4] << 8 | request[5]
        table = self.registers[station]
        if function == 3 and 1 <= word <= 125:
            data = bytearray()
            for a in range(first, first + word):
                value = table.get(a, station * 1000 + a) & 0xFFFF
                data += bytes([value >> 8, value & 0xFF])
            return frame(station, 3, len(data), *data)
        if function == 6:
            table[first] = word
            return bytes(request)
        return frame(station, function | 0x80, 1)

    def handle(self, request, silence_s):
        good = len(request) >= 4 and crc16(request[:-2]) == (request[-1] << 8 | request[-2])
        station = request[0] if request else None
        mine = good and station in self.stations
        if self.log:
            self.log.write(json.dumps({"station": station, "answered": mine, "bytes": len(request),
                                       "silence_ms": round(silence_s * 1000, 3)}) + "\n")
        if self.fault == "echo" and good:
            self.send(request)
        if not mine or station in self.dead:
            return
        self.requests += 1
        reply = self.answer(request)
        time.sleep(self.slow.get(station, 0))
        if self.fault == "twice":
            self.send(reply + reply)  # back to back, as a repeater sends it
        elif self.fault == "stray-late" and self.requests % 5 == 1:
            self.send(b"\xff" + reply, pause_after=1, pause_s=0.05)
        else:
            self.send(reply)

    def run(self):
        print("READY", flush=True)
        request = bytearray()
        started_after = 0.0  # silence before the frame being heard
        while True:
            timeout = None
            if request:
                timeout = max(0.0, self.last_byte + self.t35 - time.monotonic())
            ready, _, _ = select.select([self.fd], [], [], timeout)
            now = time.monotonic()
            if not ready:  # t3.5 of silence: the frame is over
                self.handle(bytes(request), started_after)
                request.clear()
                continue
            data = os.read(self.fd, 256)
            if not data:
                return
            if not request:
                started_after = now - self.last_byte
                if started_after < self.t35:
                    # Continues the last frame on the line: the whole frame is noise.
                    request += b"\x00\x00"
            request += data
            self.last_byte = now


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--stations", default="1")
    parser.add_argument("--dead", default="")
    parser.add_argument("--slow", default="")
    parser.add_argument("--fault", choices=("twice", "stray-late", "echo"))
    parser.add_argument("--log")
    Bus(parser.parse_args()).run()


if __name__ == "__main__":
    main()
