"""Line-time limits of one request/reply exchange: the bare wire time, and the floor that the
receive loop of Transact reaches when every step takes exactly its described time and the
module itself costs nothing."""

POLL_STEP_MS = 10.0  # Sleep(10) before every queue check and every chunk read
CHUNK = 10  # bytes asked for by each chunk read
READ_TIMEOUT_MS = 30.0  # a chunk read ends when its 10 bytes are in, or 30 ms after it began
SILENCE_CHARS = 3.5  # between two frames on the wire


def char_ms(baud, bits_per_char=10):
    """Time of one character on the wire (8N1: start, 8 data, stop)."""
    return bits_per_char * 1000.0 / baud


def wire_ms(request_bytes, reply_bytes, baud):
    """Request and reply on the wire, each followed by the 3.5-character silence; no
    turnaround of the device."""
    return (request_bytes + reply_bytes + 2 * SILENCE_CHARS) * char_ms(baud)


def floor_ms(request_bytes, reply_bytes, baud, turnaround_ms=0.0):
    """Time from the start of the send to the return of Transact when the steps take exactly
    their described time: the request leaves at once, the device starts its reply
    `turnaround_ms` after the request's last bit, and each reply byte is readable once its
    last bit is in."""
    tc = char_ms(baud)
    reply_start = request_bytes * tc + turnaround_ms
    arrival = [reply_start + (i + 1) * tc for i in range(reply_bytes)]

    def arrived_by(t):
        return sum(1 for a in arrival if a <= t + 1e-9)

    t = 0.0
    if reply_bytes == 0:
        raise ValueError("a transaction without a reply has no floor")
    # Queue polls until the first byte is there.
    while True:
        t += POLL_STEP_MS
        if arrival[0] <= t + 1e-9:
            break
    # Chunk reads, each after a 10 ms sleep, until one finds nothing.
    taken = 0
    while True:
        t += POLL_STEP_MS
        if taken + CHUNK <= reply_bytes and arrival[taken + CHUNK - 1] <= t + READ_TIMEOUT_MS:
            t = max(t, arrival[taken + CHUNK - 1])
            taken += CHUNK
            continue
        t += READ_TIMEOUT_MS
        got = min(arrived_by(t), reply_bytes) - taken
        if got <= 0:
            return t
        taken += got


def scan_limits(exchanges, baud):
    """Sums over one scan's exchanges, given as (request bytes, reply bytes, device
    turnaround ms) triples."""
    wire = sum(wire_ms(q, r, baud) for q, r, _t in exchanges)
    floor = sum(floor_ms(q, r, baud, t) for q, r, t in exchanges)
    return wire, floor
