#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_input_session: scripts in the target's own format (see the
comment at the top of fuzz_input_session.cpp).

Run from the repository root: fuzz/input/make_session_seeds.py
"""
import os
import struct

from make_seeds import frame, hello as hello_payload, ping as ping_payload, pointer as pointer_payload, write

TARGET = "fuzz_input_session"

# Configuration byte: offered capabilities (bits 0-1: 0x7BFF, 0x721F, 0x1F, 0x3), bit 2 a status
# record, bit 3 a permission callback.
FULL = 0x0C


def u8(v):
    return struct.pack(">B", v & 0xFF)


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


# Messages of operation 1, each after its control byte (0: in sequence, this session), with the
# length of the frame it makes.
def hello(caps=0x7BFF, max_payload=4096, heartbeat=1000):
    return u8(0) + u8(0) + u16(caps) + u16(max_payload - 256) + u16(heartbeat - 250), 64


def pointer(x, y):
    return u8(0) + u8(1) + u16(x) + u16(y), 48


def buttons(down, clicks=1):
    return u8(0) + u8(2) + u8(down) + u8(1) + u8(clicks - 1), 52


def scroll(phase, momentum, x=0, y=0, gesture=1):
    code = phase + 5 * momentum
    if x == 0 and y == 0:
        return u8(0) + u8(3) + u8(code | 0x80) + u8(gesture - 1), 56
    return u8(0) + u8(3) + u8(code) + u16(x) + u16(y) + u8(gesture - 1), 56


def action(slot, phase=0):
    return u8(0) + u8(4) + u8(phase) + u8(slot - 1), 48


def ping(nonce):
    return u8(0) + u8(5) + u16(nonce), 48


def release_all():
    return u8(0) + u8(6), 40


def disconnect(reason=0):
    return u8(0) + u8(7) + u8(reason), 48


def frames(*messages, cuts=(255,), step=1):
    """Operation 1 with the given messages (script bytes, frame length), delivered in pieces of
    1 + 4 × cut bytes."""
    out = u8(1) + u8(len(messages) - 1) + b"".join(m for m, _ in messages)
    remaining, i = sum(n for _, n in messages), 0
    while remaining > 0:
        cut = cuts[i % len(cuts)]
        out += u8(cut) + u8(step)
        remaining, i = remaining - (1 + 4 * cut), i + 1
    return out


def raw(data):
    out = b""
    while data:
        piece, data = data[:64], data[64:]
        out += u8(0) + u8(len(piece)) + piece
    return out


def wait(micros):
    return u8(2) + u32(micros)


def tick(tens_of_micros):
    return u8(7) + u16(tens_of_micros)


TOGGLE_PERMISSION = u8(3)
CLOSE = u8(6)


def refuse(count, permission=False):
    return u8(4) + u8(count | (0x80 if permission else 0))


def shell(code):
    return u8(5) + u8(code)


def main():
    gesture = [scroll(1, 0), scroll(2, 0, 100, -300), scroll(2, 0, 200, 0), scroll(3, 1)]
    momentum = [scroll(0, 2, 150, 0), scroll(0, 2, 300, 10), scroll(0, 3)]
    write(TARGET, "tour", u8(FULL) + frames(hello(), pointer(256, -512), buttons(1), pointer(10, 10), buttons(0))
          + frames(*gesture) + frames(*momentum) + frames(action(1), action(6), action(9), ping(7))
          + tick(25000) + frames(release_all(), disconnect()))
    write(TARGET, "small_pieces", u8(FULL) + frames(hello(heartbeat=250), *gesture, cuts=(0, 2, 9, 1)) + tick(60000)
          + tick(20000))
    write(TARGET, "raw_frames", u8(0x04) + raw(frame(*hello_payload(0x1F, 4096, 250), 1)
                                            + frame(*pointer_payload(256, 0), 2) + frame(*ping_payload(3), 3))
          + wait(800000))
    write(TARGET, "handshake_timeout", u8(0x04) + wait(4999999) + wait(1) + frames(hello()))
    write(TARGET, "permission_and_failures",
          u8(FULL) + frames(hello(), buttons(2)) + TOGGLE_PERMISSION + frames(pointer(1, 1), scroll(1, 0))
          + TOGGLE_PERMISSION + refuse(1) + frames(scroll(1, 0), scroll(2, 0, 512, 0)) + frames(hello(), buttons(1))
          + refuse(2, permission=True) + frames(pointer(5, 5)) + shell(8) + frames(hello(), action(2)))
    write(TARGET, "shell_interruptions",
          u8(0x01) + frames(hello(0x721F), buttons(3), *gesture) + shell(4) + frames(scroll(0, 2, 999, 0))
          + shell(7) + frames(pointer(1, 0)) + shell(8) + CLOSE + frames(hello(0x721F), action(14)))
    write(TARGET, "refusals", u8(0x02) + frames(hello(0x1F), scroll(1, 0)) + frames(hello(0x7FFF), buttons(4))
          + frames(hello(), scroll(2, 0, 1, 1)) + frames(hello(), action(1, phase=1)))


if __name__ == "__main__":
    main()
