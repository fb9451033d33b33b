#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_bootstrap_frame: "LQCP", a big-endian length, the payload.

Frames are laid out here by hand, independently of the encoder.
Run from the repository root: fuzz/pairing/make_bootstrap_frame_seeds.py
"""
import base64
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "fuzz_bootstrap_frame")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def frame(payload, magic=b"LQCP", length=None):
    return magic + struct.pack(">I", len(payload) if length is None else length) + payload


URL = (b"lumiquill://pair?v=1&w=" + b64url(b"\x10" * 16) + b"&e=1900000000&m=" + b64url(b"\x20" * 32) + b"&n="
       + b64url(b"\x30" * 32))

SEEDS = {
    "url": frame(URL),
    "one_byte": frame(b"x"),
    "largest": frame(b"a" * 4096),
    "too_long": frame(b"a" * 4097),
    "length_zero": frame(b""),
    "short": frame(URL, length=len(URL) + 1),
    "trailing": frame(URL) + b"x",
    "other_magic": frame(URL, magic=b"LQCQ"),
    "not_utf8": frame(b"\xff\xfe"),
    "header_only": frame(b"", length=150),
}

os.makedirs(ROOT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(ROOT, name), "wb") as f:
        f.write(data)
