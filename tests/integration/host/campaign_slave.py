#!/usr/bin/python3
"""A station that injects one fault at random (seeded) into each exchange, on the far end of a
paced line (torvane-line does the wire time). It frames requests by a t3.5 silence timer and
writes its replies in order, one after another, as one transmitter does.

    campaign_slave.py --port PATH [--baud 9600] [--seed 27] [--log FILE]

Holding register a (0-based) of station 1 holds 1000 + a; functions 5, 6 and 16 write coils and
registers. The faults of a read: stray bytes before or after the reply, the reply twice, the
reply late by 0-200 ms, a stale copy of the previous same-size reply back to back before it or
5-30 ms after it, another station's reply before it or instead, noise inside it, and a 10-60 ms
pause inside it. A write draws (from a stream of its own, so that reads draw as without writes)
the same faults, and two more: its confirmation repeated 5-30 ms later, after which the next
write never reaches the device; and an adapter's echo of the request, a byte as each arrives,
before a device that never gets it. --log gets one JSON line per exchange: its number, the
request, the fault drawn and, for a write, whether the device took it. Prints "READY <port>"
once it listens.
"""

import argparse
import heapq
import json
import os
import random
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from field import crc16, frame, open_raw_line  # noqa: E402

FAULTS = ("none", "stray-before", "stray-after", "twice", "late", "stale-before", "stale-after",
          "other-before", "other-instead", "noise", "split")
WRITE_FAULTS = FAULTS + ("again", "echo")
WRITES = (5, 6, 16)


class Slave:
    def __init__(self, args):
        self.port = args.port
        self.fd, self.char_s, self.t35 = open_raw_line(args.port, args.baud)
        self.random = random.Random(args.seed)
        self.write_random = random.Random(args.seed + 1)
        self.write_fault = None  # drawn once a request shows itself a write
        self.lose_next_write = False
        self.exchanges = 0
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.registers = {}
        self.coils = {}
        self.last_reply = {}  # size: the previous reply of that size
        self.outbox = []  # (due, order, bytes): written in due order, one after another
        self.order = 0

    def answer(self, request):
        function = request[1]
        first = request[2] << 8 | request[3]
        word = request[4] << 8 | request[5]
        if function == 3 and 1 <= word <= 125:
            data = bytearray()
            for a in range(first, first + word):
                value = self.registers.get(a, 1000 + a) & 0xFFFF
                data += bytes([value >> 8, value & 0xFF])
            return frame(1, 3, len(data), *data)
        if function == 6:
            self.registers[first] = word
            return bytes(request)
        if function == 5 and word in (0, 0xFF00):
            self.coils[first] = word != 0
            return bytes(request)
        if function == 16 and 1 <= word <= 123 and request[6] == 2 * word:
            for n in range(word):
                self.registers[first + n] = request[7 + 2 * n] << 8 | request[8 + 2 * n]
            return frame(*request[:6])
        return frame(1, function | 0x80, 1)

    def queue(self, delay_s, data):
        self.order += 1
        heapq.heappush(self.outbox, (time.monotonic() + delay_s, self.order, data))

    def handle(self, request):
        if len(request) < 4 or crc16(request[:-2]) != (request[-1] << 8 | request[-2]):
            return
        if request[0] != 1:
            return
        write = request[1] in WRITES
        fault = self.write_fault if write else self.random.choice(FAULTS)
        self.write_fault = None
        lost = write and self.lose_next_write
        if write:
            self.lose_next_write = False
        took = write and not lost and fault != "echo"
        self.exchanges += 1
        if self.log:
            entry = {"n": self.exchanges, "request": request.hex(), "fault": fault}
            if write:
                entry.update(took=took, lost=lost)
            self.log.write(json.dumps(entry) + "\n")
        if not took and write:
            return
        reply = self.answer(request)
        stale = self.last_reply.get(len(reply), reply)
        self.last_reply[len(reply)] = reply
        rand = self.write_random if write else self.random
        other = frame(2, *reply[1:-2])
        if fault == "again":
            self.lose_next_write = True
            self.queue(0, reply)
            self.queue(len(reply) * self.char_s + rand.uniform(0.005, 0.03), reply)
        elif fault == "stray-before":
            self.queue(0, bytes([0xA5] * rand.randint(1, 3)) + reply)
        elif fault == "stray-after":
            self.queue(0, reply + bytes([0x5A] * rand.randint(1, 3)))
        elif fault == "twice":
            self.queue(0, reply + reply)
        elif fault == "late":
            self.queue(rand.uniform(0, 0.2), reply)
        elif fault == "stale-before":
            self.queue(0, stale + reply)
        elif fault == "stale-after":
            self.queue(0, reply)
            self.queue(len(reply) * self.char_s + rand.uniform(0.005, 0.03), stale)
        elif fault == "other-before":
            self.queue(0, other + reply)
        elif fault == "other-instead":
            self.queue(0, other)
        elif fault == "noise":
            noisy = bytearray(reply)
            noisy[rand.randint(3, len(noisy) - 1)] ^= 0x10
            self.queue(0, bytes(noisy))
        elif fault == "split":
            cut = rand.randint(1, len(reply) - 1)
            self.queue(0, reply[:cut])
            self.queue(cut * self.char_s + rand.uniform(0.01, 0.06), reply[cut:])
        else:
            self.queue(0, reply)

    def echo(self, request, data):
        """Draws a write's fault as soon as the request shows its function; an echoing adapter
        hands each byte back as it arrives."""
        if len(request) >= 2 and request[0] == 1 and request[1] in WRITES:
            if self.write_fault is None and len(request) - len(data) < 2:
                self.write_fault = self.write_random.choice(WRITE_FAULTS)
            if self.write_fault == "echo":
                os.write(self.fd, bytes(request) if len(request) - len(data) < 2 else data)

    def flush(self):
        now = time.monotonic()
        while self.outbox and self.outbox[0][0] <= now:
            _, _, data = heapq.heappop(self.outbox)
            os.write(self.fd, data)

    def run(self):
        print(f"READY {self.port}", flush=True)
        request = bytearray()
        last_byte = 0.0
        while True:
            waits = []
            if request:
                waits.append(max(0.0, last_byte + self.t35 - time.monotonic()))
            if self.outbox:
                waits.append(max(0.0, self.outbox[0][0] - time.monotonic()))
            ready, _, _ = select.select([self.fd], [], [], min(waits) if waits else None)
            now = time.monotonic()
            if ready:
                data = os.read(self.fd, 256)
                if not data:
                    return
                request += data
                last_byte = now
                self.echo(request, data)
            elif request and now - last_byte >= self.t35:
                self.handle(bytes(request))
                request.clear()
            self.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--log")
    Slave(parser.parse_args()).run()


if __name__ == "__main__":
    main()
