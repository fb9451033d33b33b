#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_cable_connector: event scripts that reach a driving session, a
standby App and its promotion, refused proofs with their retries, and a stop and start. Each
byte pair or triple is one event (see the target's step()). Run from the repository root."""
import os

OUT = os.path.join("fuzz", "corpus", "fuzz_cable_connector")

RESULTS, STATE, PATH, CHUNK, SENDS, SELECT, STOPSTART, TIME, POLICY = 0, 1, 2, 3, 5, 6, 7, 8, 9
READY_VALID = 5
PROOF, FORGED, FRAME, END = 0, 1, 2, 5
HELLO, MOVE, DOWN, UP, PING, BYE = range(6)


def results(mask):
    return [RESULTS, mask & 0xFF, mask >> 8]


seeds = {
    "drive": results(0x001) + [STATE, 0, READY_VALID, CHUNK, 0, PROOF, CHUNK, 0, FRAME, HELLO,
                                CHUNK, 0, FRAME, MOVE, CHUNK, 0, FRAME, DOWN, TIME, 10,
                                CHUNK, 0, FRAME, UP, CHUNK, 0, FRAME, PING, TIME, 200],
    "standby-promotion": results(0x003) + [STATE, 0, READY_VALID, CHUNK, 0, PROOF, CHUNK, 0, FRAME, HELLO,
                                           STATE, 1, READY_VALID, CHUNK, 1, PROOF, SELECT, 1,
                                           CHUNK, 1, FRAME, HELLO, CHUNK, 1, FRAME, DOWN, SELECT, 0],
    "forged-retries": results(0x001) + [STATE, 0, READY_VALID, CHUNK, 0, FORGED, TIME, 12,
                                        STATE, 1, READY_VALID, CHUNK, 1, FORGED + 7, TIME, 30,
                                        STATE, 2, READY_VALID, CHUNK, 2, END, TIME, 60],
    "pulled-and-stopped": results(0x011) + [STATE, 0, READY_VALID, CHUNK, 0, PROOF, CHUNK, 0, FRAME, HELLO,
                                            CHUNK, 0, FRAME, DOWN, PATH, 0, 1, results(0)[0], 0, 0,
                                            STOPSTART, 1, STOPSTART, 0, results(0x011)[0], 0x11, 0],
    "standby-app-leaves": [POLICY, 2] + results(0x001) + [STATE, 0, READY_VALID, CHUNK, 0, PROOF, RESULTS, 0, 0],
}

os.makedirs(OUT, exist_ok=True)
for name, script in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(script))
