#!/usr/bin/env python3
"""Writes the seed scripts of fuzz_settings_coordinator: operation byte, argument byte, ...
(see the target's header for the operations)."""
import os
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus",
                                                         "fuzz_settings_coordinator")
SEEDS = {
    # wireless on, two Apps connect, the first becomes active, then ends; the prompt is shown and accepted
    "switch-suggestion": [0, 1, 7, 0, 7, 1, 9, 0, 8, 0, 23, 4, 18, 1, 18, 0x12, 18, 0x14],
    # a window opens, two attempts, one fails, one succeeds; the window expires meanwhile
    "pairing-window": [0, 1, 2, 0, 4, 0, 5, 0, 4, 0, 17, 0, 0, 0x10, 5, 1, 2, 0, 17, 0x0B, 0xB8],
    # the cable proves the selected App, takes input, the App reconnects and the cable goes
    "cable-precedence": [0, 1, 7, 0, 11, 0, 14, 0, 7, 0, 13, 0, 23, 4],
    # selection changes with the cable side holding its confirmations, released out of order
    "late-hand-off": [0, 1, 23, 2, 7, 0, 7, 1, 10, 1, 10, 2, 16, 1, 16, 0, 19, 1, 19, 0],
    # unpairing, a failing service, a network change, notes
    "failures": [0, 1, 21, 0, 1, 0, 21, 2, 15, 0, 20, 0, 22, 5, 65, 66, 67, 68, 69, 6, 0],
}
os.makedirs(OUT, exist_ok=True)
for name, ops in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(ops))
