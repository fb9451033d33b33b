#!/usr/bin/env python3
"""Writes the seed corpora of the protocol fuzz targets.

Frames are laid out here by hand, independently of the codec, so the seeds also check the
codec (tests/input decode every codec seed and expect the same bytes back).

Run from the repository root: fuzz/input/make_seeds.py
"""
import os
import struct

SESSION = 0x1122334455667788
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")


def frame(type_, payload, sequence, flags=None, session=SESSION, timestamp=None):
    if flags is None:
        flags = 1 if type_ == 0x0103 or type_ >= 0x0300 else 0
    if timestamp is None:
        timestamp = 1000 * sequence
    header = struct.pack(">4sBBHHHIQQQ", b"LMQL", 1, 0, type_, flags, 0, len(payload), session, sequence, timestamp)
    return header + payload


def hello(caps=0x1F, max_payload=4096, heartbeat=1000):
    return 0x0001, bytes([1, 0, 1, 0, 1, 0, 0, 0]) + struct.pack(">QII", caps, max_payload, heartbeat)


def hello_ack(status=0, major=1, minor=0, caps=0x1F, max_payload=4096, heartbeat=1000):
    return 0x0002, struct.pack(">BBBBQIII", status, major, minor, 0, caps, max_payload, heartbeat, 0)


def pointer(dx, dy):
    return 0x0100, struct.pack(">ii", dx, dy)


def buttons(down, changed, clicks=1):
    return 0x0101, struct.pack(">IIHH", down, changed, clicks, 0)


def scroll(dx, dy, phase, momentum=0, flags=0, gesture=1):
    return 0x0102, struct.pack(">iiBBHI", dx, dy, phase, momentum, flags, gesture)


def action(slot, phase, value):
    return 0x0103, struct.pack(">HBBi", slot, phase, 0, value)


def ping(nonce):
    return 0x0200, struct.pack(">Q", nonce)


def pong(nonce, sent, received):
    return 0x0201, struct.pack(">QQQ", nonce, sent, received)


def release_all():
    return 0x02FE, b""


def disconnect(reason, detail=0):
    return 0x02FF, struct.pack(">HHI", reason, 0, detail)


STATUS_RECORD = (b'{"schema":1,"product":"Lumiquill-Helper","version":"1.0","build":1,'
                 b'"compatibilityRevision":1,"installationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",'
                 b'"inputPermissionGranted":true}')


def stream(messages, first_sequence=1):
    return b"".join(frame(t, p, first_sequence + i) for i, (t, p) in enumerate(messages))


def record(data, op=0, step=0):
    """One parser-fuzzer record: op, chunk length, time step, then the chunk."""
    out = b""
    while True:
        piece, data = data[:255], data[255:]
        out += struct.pack(">BBH", op, len(piece), step) + piece
        if not data:
            return out


def chunked(data, sizes, op=0, step=1):
    out, at, i = b"", 0, 0
    while at < len(data):
        n = sizes[i % len(sizes)]
        out += record(data[at:at + n], op, step)
        at, i = at + n, i + 1
    return out


def write(target, name, data):
    directory = os.path.join(ROOT, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    codec = {
        "hello": frame(*hello(), 1),
        "hello_ack": frame(*hello_ack(caps=0x721F), 1),
        "hello_ack_rejected": frame(*hello_ack(status=2, major=0, caps=0, max_payload=0, heartbeat=0), 1),
        "pointer": frame(*pointer(-256, 8388608), 2),
        "buttons": frame(*buttons(1, 1, 2), 3),
        "scroll": frame(*scroll(0, -1048576, 2, 0, 1, 9), 4),
        "scroll_momentum": frame(*scroll(12, 34, 0, 2, 0, 9), 5),
        "action_triggered": frame(*action(2, 0, 65536), 6),
        "action_began": frame(*action(8, 1, -65536), 7),
        "ping": frame(*ping(77), 8),
        "pong": frame(*pong(77, 1000, 2000), 9),
        "release_all": frame(*release_all(), 10),
        "disconnect": frame(*disconnect(5), 11),
        "status_record": frame(0x0300, STATUS_RECORD, 12),
        "unknown_optional_empty": frame(0xABCD, b"", 13),
    }
    for name, data in codec.items():
        write("fuzz_protocol_codec", name, data)

    session = [hello(), pointer(256, -256), pointer(1, 1), buttons(1, 1), buttons(0, 1),
               scroll(0, 0, 1, gesture=3), scroll(100, -100, 2, gesture=3), scroll(0, 0, 3, gesture=3),
               scroll(5, 5, 0, 1, gesture=3), scroll(0, 0, 0, 3, gesture=3), action(1, 0, 65536), ping(1),
               (0x0300, STATUS_RECORD), release_all(), disconnect(0)]
    whole = stream(session)
    write("fuzz_frame_parser", "session_one_chunk", record(whole))
    write("fuzz_frame_parser", "session_small_chunks", chunked(whole, [1, 7, 40, 13, 64, 3]))
    write("fuzz_frame_parser", "session_stop_early", chunked(whole, [100, 200], op=2))
    first = frame(*pointer(1, 1), 1)
    write("fuzz_frame_parser", "duplicates",
          record(first + first + frame(*pointer(2, 2), 2) + first + frame(*ping(3), 3)))
    # Half a frame, then its rest after two seconds.
    ping_frame = frame(*ping(9), 1)
    write("fuzz_frame_parser", "partial_times_out",
          record(ping_frame[:20]) + record(ping_frame[20:], step=2000))
    write("fuzz_frame_parser", "partial_checked",
          record(ping_frame[:20]) + struct.pack(">BBH", 1, 0, 1999) + struct.pack(">BBH", 1, 0, 1))
    write("fuzz_frame_parser", "other_session",
          record(frame(*ping(1), 1) + frame(*ping(2), 2, session=SESSION + 1)))
    write("fuzz_frame_parser", "button_mismatch",
          record(stream([buttons(1, 1), buttons(0, 2)])))


if __name__ == "__main__":
    main()
