"""The campaign station's log (one JSON line per exchange it handled) read against the master's
trace: each read taken with a wrong value put down to the faults of its exchange and of the one
before it, and each confirmed write checked against what the station took."""

import json


WRITE_FUNCTIONS = (5, 6, 16)


def read_log(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def is_write(entry):
    return int(entry["request"][2:4], 16) in WRITE_FUNCTIONS


def wrong_tag(tag):
    return tag["ok"] and tag["value"] != 1000 + int(tag["address"][2:].split(",")[0]) - 1


def exchanges(trace):
    """The master's exchanges in the module's trace (torvane-scan --trace): request, reply and
    whether it was taken (no fault traced after it)."""
    found = []
    for line in trace.splitlines():
        words = line.split()
        if len(words) < 5:
            continue
        kind = words[3] + " " + words[4]
        if kind in ("Read Send", "Write Send"):
            found.append({"request": bytes.fromhex("".join(words[6:])), "reply": b"",
                          "taken": True})
        elif kind in ("Read Receive", "Write Receive") and found:
            found[-1]["reply"] = bytes.fromhex("".join(words[6:]))
        elif kind in ("Read Fault", "Write Fault") and found:
            found[-1]["taken"] = False
    return found


def read_data(request, reply):
    """The data of the first read reply in `reply` that has the request's shape."""
    from field import crc16  # noqa: E402 (tests/integration/host, on the caller's path)
    size = 5 + 2 * (request[4] << 8 | request[5])
    for i in range(len(reply) - size + 1):
        frame = reply[i:i + size]
        if frame[:3] == bytes([request[0], 3, size - 5]) and \
                crc16(frame[:-2]) == (frame[-1] << 8 | frame[-2]):
            return frame[3:-2]
    return None


def fault_pairs(entries, trace, pairs):
    """Adds to `pairs` ("fault before / fault of its own" -> reads taken with a wrong value) the
    reads of the trace whose taken reply holds other registers' data; the n-th request is the
    station's n-th entry."""
    for n, exchange in enumerate(exchanges(trace)):
        request = exchange["request"]
        if not exchange["taken"] or request[1] != 3 or n >= len(entries):
            continue
        first = request[2] << 8 | request[3]
        expected = b"".join((1000 + first + k).to_bytes(2, "big")
                            for k in range(request[4] << 8 | request[5]))
        if read_data(request, exchange["reply"]) not in (None, expected):
            before = entries[n - 1]["fault"] if n > 0 else "-"
            key = f"{before} / {entries[n]['fault']}"
            pairs[key] = pairs.get(key, 0) + 1


def write_requests(n):
    """Run n's writes, each unique to it: 4x251 (function 6), 4x253:long (16) and 0x5
    (5), and their requests as the station logs them."""
    from field import frame  # noqa: E402 (tests/integration/host, on the caller's path)
    value = 1 + n % 60000
    long_value = 70000 + n
    coil = n % 2
    hi, lo = long_value >> 16, long_value & 0xFFFF
    return [
        (f"4x251={value}", frame(1, 6, 0, 250, value >> 8, value & 0xFF).hex()),
        (f"4x253:long={long_value}",
         frame(1, 16, 0, 252, 0, 2, 4, hi >> 8, hi & 0xFF, lo >> 8, lo & 0xFF).hex()),
        (f"0x5={coil}", frame(1, 5, 0, 4, 0xFF if coil else 0, 0).hex()),
    ]


def count_writes(writes, lines, entries, counts):
    """Adds the writes of one run (`writes` from write_requests, its JSON `lines`, the
    station's `entries` meanwhile) to counts: writes, confirmed, false confirmations (confirmed,
    but the station never took that request)."""
    taken = {e["request"] for e in entries if is_write(e) and e.get("took")}
    outcomes = [line for line in lines if "write" in line]
    for (_, request), outcome in zip(writes, outcomes):
        counts["writes"] += 1
        if outcome["ok"]:
            counts["confirmed"] += 1
            counts["false"] += request not in taken

