#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_cable_identity: one valid frame of each kind, a few broken
ones, and two frames back to back. Run from the repository root."""
import os
import struct

OUT = os.path.join("fuzz", "corpus", "fuzz_cable_identity")


def frame(kind, body, version=1, magic=b"LQIDCTRL"):
    return magic + bytes([version, kind]) + struct.pack(">H", len(body)) + body


route = bytes(range(16))
nonce = bytes(range(0xA0, 0xC0))
key = b"\x04" + bytes(range(1, 65))
challenge = frame(1, route + nonce)


def proof(signature_length=72, name=b""):
    return frame(2, struct.pack(">Q", 7) + key + struct.pack(">H", signature_length)
                 + bytes([0x30]) * signature_length + struct.pack(">H", len(name)) + name)


ack = frame(3, bytes(range(32)) + struct.pack(">Q", 7) + route + bytes(range(0x40, 0x60)))

seeds = {
    "challenge": challenge,
    "proof": proof(),
    "proof-name": proof(70, "  Ana\u2019s iPhone ".encode()),
    "proof-longest": proof(80, b"n" * 96),
    "acknowledgement": ack,
    "two-frames": challenge + ack[:40],
    "bad-version": frame(1, route + nonce, version=2),
    "bad-type": frame(4, b""),
    "name-with-tab": proof(8, b"Ana\tiPhone"),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
