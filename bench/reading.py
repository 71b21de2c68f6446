"""The short reading of docs/performance.md, written from the run's own figures."""

TARGET_OVERHEAD_MS = 2.0
TARGET_PER_TAG_RATIO = 0.75
# The frame reply end against the same-blocks master, per baud rate: what is left above it is
# the inter-frame silence kept after every reply.
TARGET_FRAME_OVER_SAME_BLOCKS = {9600: 1.12, 19200: 1.15}
FRAME_AHEAD_TAGS = (30, 112, 500)


def _verdict(ok):
    return "met" if ok else "**not met**"


def paragraphs(results, micro_rows, posix_late):
    first = results[0]
    overheads = ", ".join(f"{r['overhead_ms_per_transaction']:.2f} ms at {r['baud']}"
                          for r in results)
    worst = max(r["overhead_ms_per_transaction"] for r in results)
    per_tag = first["ratios"]["per_tag"]
    turnarounds = ", ".join(f"{r['device_turnaround_ms']:.2f} ms at {r['baud']}"
                            for r in results)
    disturbed = max(r["device_turnaround_ms"] for r in results) > 0.5
    conditions = (
        f"**Conditions.** The simulator's median turnaround was {turnarounds}"
        + ("; it is about 0.1–0.3 ms on a quiet machine, so this run was disturbed by other "
           "load, and the line figures (the overheads most) are higher than the module's own "
           "cost. Run `scripts/bench` again on a quiet machine for exact figures."
           if disturbed else ", as on a quiet machine: the rig did not disturb the figures."))
    out = [
        conditions,
        "",
        f"**Targets.** Torvane's scan lies {overheads} per request above the described-timing "
        f"floor (target under {TARGET_OVERHEAD_MS:.0f} ms at every baud rate: "
        f"{_verdict(worst < TARGET_OVERHEAD_MS)}). At {first['baud']} baud a Torvane scan of the "
        f"reference set takes {per_tag:.2f}× the per-tag libmodbus master's (target at most "
        f"{TARGET_PER_TAG_RATIO}: {_verdict(per_tag <= TARGET_PER_TAG_RATIO)}). The micro "
        "benchmark targets are marked in their table.",
        "",
    ]

    out += _frame_paragraph(results)

    where = []
    for r in results:
        n = r["requests_per_scan"]
        wait = (r["floor_ms"] - r["wire_limit_ms"]) / n
        where.append(f"{r['wire_limit_ms'] / n:.1f} ms on the wire and {wait:.1f} ms of "
                     f"described waiting per request at {r['baud']}")
    out += [
        "**Where the time goes.** The planner turns the "
        f"{first['tags']} tags into {first['requests_per_scan']} requests, so Torvane moves "
        f"{first['bytes_per_scan']:.0f} bytes a scan where the per-tag master moves "
        f"{first['per_tag_bytes_per_scan']:.0f} bytes in {first['per_tag_requests_per_scan']} "
        "requests. But each of its transactions ends only after the receive loop's "
        "described steps: the first 10 ms queue poll, a 10 ms sleep before every chunk read, a "
        "last chunk read that waits its full 30 ms because fewer than 10 bytes remain, and one "
        "more 10 ms sleep and empty 30 ms read that tell the reply has ended: "
        + "; ".join(where) + ". "
        "At 9600 baud the wire time is large enough that fewer, longer frames win; from 19200 "
        "baud on the fixed ~80–100 ms of described waiting per request dominate, and a master "
        "that reads exactly the expected reply length and stops at its last byte (libmodbus "
        "does) is faster with one request per tag. The same-blocks master shows what the same "
        "11 requests cost without those waits.",
        "",
        "**The wire limit and libmodbus.** Both libmodbus ends (master and the simulator's "
        "slave) answer and send again as soon as a frame is complete; neither keeps the "
        "3.5-character silence between frames, and the paced line does not enforce it. That is "
        "why the libmodbus figures can lie below the RTU wire limit, which counts that "
        "silence after every frame. A device that needs the silence would slow them down.",
        "",
    ]

    late = ""
    if "sleep" in posix_late and "read" in posix_late:
        late = (f" Each timed step ends a little after its time: Sleep(10) returns "
                f"{posix_late['sleep']:.0f} µs late and an empty 30 ms chunk read "
                f"{posix_late['read']:.0f} µs late (medians of `BM_PosixSleep10` and "
                "`BM_PosixEmptyChunkRead`); that is the operating system waking the thread, "
                "not a wait of the module's own, and a transaction has about 5 to 12 such "
                "steps.")
    out += [
        "**What is left over the floor.** The module adds no wait of its own: the POSIX comm "
        "layer ends its waits with a timerfd at the exact deadline (a poll time-out would add "
        "the thread's timer slack on every step), and a transaction allocates only its reply "
        "buffer and the value arrays of the reply." + late + " The rare transactions "
        "that lie up to about 10 ms over their floor (the maxima in the per-transaction "
        "table) met a delay of the line, the simulator or the operating system; at 9600 baud "
        "such a delay also costs a whole step, because the first reply byte is due about "
        "9.6 ms after the send, just before the first 10 ms queue poll, and when it comes a "
        "fraction of a millisecond later the described loop polls once more. The "
        "per-transaction medians are the module's steady cost.",
        "",
    ]

    series = first.get("tag_count_series", [])
    ahead = [s["tags"] for s in series if s["torvane_scan_ms"] < s["per_tag_scan_ms"]]
    if series:
        requests = ", ".join(str(s["requests_per_scan"]) for s in series)
        tags = ", ".join(str(s["tags"]) for s in series)
        growth = (f"Torvane's scan time follows the number of blocks ({requests} requests for "
                  f"{tags} tags), the per-tag master's the number of tags.")
        lead = (f" At {first['baud']} baud Torvane is ahead from {min(ahead)} tags on in this "
                "series." if ahead else " In this series Torvane is never ahead.")
        out += ["**Tag count.** " + growth + lead, ""]

    poll = [f"{fig} for `{name}`" for name, fig, _t in micro_rows
            if name.startswith("BM_ReadTagPoll") and "FakeCommApi" not in name]
    out += [
        "**CPU.** A cached read is an ordered-map lookup and a copy; a read with a poll adds "
        "building the request, the CRC computed bit by bit over request and reply, unpacking "
        "and storing the block" + (f" ({'; '.join(poll)})" if poll else "") + ". Against a "
        "transaction of 90 ms or more on the line this is negligible: the scan time is set by "
        "the line and by the described receive steps.",
    ]
    return out


def _t35_ms(baud):
    return 3.5 * 10_000 / baud if baud <= 19200 else 1.75


def _frame_paragraph(results):
    """The frame reply end against its targets: near the same-blocks master, ahead of the
    per-tag master."""
    ratios = ", ".join(f"{r['frame_over_same_blocks']:.3f}× at {r['baud']}" for r in results)
    targeted = [r for r in results if r["baud"] in TARGET_FRAME_OVER_SAME_BLOCKS]
    near = all(r["frame_over_same_blocks"] <= TARGET_FRAME_OVER_SAME_BLOCKS[r["baud"]]
               for r in targeted)
    targets = ", ".join(f"{t:.2f} at {b}" for b, t in TARGET_FRAME_OVER_SAME_BLOCKS.items())
    silences = ", ".join(
        f"{r['silence_before_request_ms']['frame']['median']:.2f} ms at {r['baud']} (t3.5 "
        f"{_t35_ms(r['baud']):.2f} ms; the same-blocks master "
        f"{r['silence_before_request_ms']['same_blocks']['median']:.2f} ms)" for r in results
        if r.get("silence_before_request_ms"))
    ahead = []
    for r in results:
        for s in r.get("tag_count_series", []):
            if s["tags"] in FRAME_AHEAD_TAGS:
                ahead.append((r["baud"], s["tags"], s["frame_over_per_tag"]))
    behind = [f"{t} tags at {b}" for b, t, q in ahead if q >= 1]
    same = all(r["frame_same_requests"] for r in results)
    return [
        "**The frame reply end.** With `ReplyEnd=frame` the reference scan takes " + ratios +
        " of the same-blocks master's time (target at most " + targets + ": "
        + _verdict(near) + "); against the per-tag master "
        "at " + ", ".join(str(t) for t in FRAME_AHEAD_TAGS) + " tags it is "
        + (", ".join(f"{q:.2f}× ({t} tags, {b})" for b, t, q in ahead) or "not measured")
        + " (target below 1: " + _verdict(ahead and not behind) + "). "
        + ("The requests on the line are the same in both modes. " if same else
           "**The requests on the line differ between the modes.** ")
        + "What remains over the same-blocks master is the inter-frame silence after every "
        "reply, which that master does not keep: t3.5 from the moment the reply's last byte was "
        "read, so the silence on the line before each request is the master's own latency plus "
        "t3.5: " + silences + ".",
        "",
    ]
