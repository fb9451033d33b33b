#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_pairing_codec.

Frames are laid out here by hand, independently of the codec. Seeds named frame_* are one
whole frame (for the decoder); seeds named stream_* start with the two bytes that choose how
the channel's reads are cut (pattern byte, then read sizes), followed by several frames.

Run from the repository root: fuzz/pairing/make_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "fuzz_pairing_codec")


def frame(body):
    return struct.pack(">I", len(body)) + body


def hello(bootstrap=1, app_role=1, helper_role=2, credential=b"\x30\x82\x01\x0a\x02\x01\x01"):
    return frame(bytes([1, bootstrap, app_role, helper_role]) + b"\x11" * 16 + b"\x22" * 32 + b"\xaa" * 32
                 + b"\xbb" * 32 + struct.pack(">H", len(credential)) + credential)


def bare(type_):
    return frame(bytes([type_]))


def flag(type_, value):
    return frame(bytes([type_, value]))


def metadata(type_, name):
    encoded = name.encode("utf-8")
    return frame(bytes([type_, len(encoded)]) + encoded)


FRAMES = {
    "hello": hello(),
    "hello_recovery_swapped_roles": hello(3, 2, 1),
    "server_sas_ready": bare(2),
    "app_confirmation": flag(3, 1),
    "helper_confirmation_false": flag(4, 0),
    "prepared": bare(5),
    "activate": bare(6),
    "activated": bare(7),
    "acknowledgement": bare(8),
    "cancel": bare(9),
    "error": bare(10),
    "app_sas_ready": bare(11),
    "app_metadata": metadata(12, "Ada\u2019s iPhone"),
    "helper_metadata_untrimmed": metadata(13, "  Studio Mac "),
    "app_metadata_empty": metadata(12, ""),
    "oversized": struct.pack(">I", 20001) + b"\x02",
}

CEREMONY = (hello() + bare(11) + flag(3, 1) + bare(6) + metadata(12, "Ada\u2019s iPhone") + bare(8))


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, data in FRAMES.items():
        with open(os.path.join(ROOT, "frame_" + name), "wb") as f:
            f.write(data)
    streams = {
        # pattern byte 0: one read size follows (size byte + 1 bytes per read)
        "ceremony_bytewise": bytes([0, 0]) + CEREMONY,
        "ceremony_in_17s": bytes([0, 16]) + CEREMONY,
        "ceremony_then_garbage": bytes([1, 200, 3]) + CEREMONY + bare(0) + struct.pack(">I", 3) + b"\x0c\x02",
        "ceremony_then_oversized": bytes([0, 255]) + CEREMONY + FRAMES["oversized"],
    }
    for name, data in streams.items():
        with open(os.path.join(ROOT, "stream_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
