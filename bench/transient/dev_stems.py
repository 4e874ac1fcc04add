"""Adds the repair benchmark's dev-set stems to a tuning directory for model.py: from each dev
piece cached in build/repair-bench/material, its drums, one other stem and the mix, the first 14 s,
named "tune-dev<piece>-<stem>.wav". Only the dev set's pieces: the held-out set stays unseen and the
main set is left for checking.
    dev_stems.py MATERIAL_DIR OUT_DIR"""
import glob
import os
import sys

import numpy as np
from scipy.io import wavfile

material, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
others = ["keys", "bass", "lead", "strings", "keys", "bass"]
for i, d in enumerate(sorted(glob.glob(os.path.join(material, "d*-*")))):
    piece = os.path.basename(d).split("-")[0]
    stems = {s: wavfile.read(os.path.join(d, s + ".wav")) for s in ("drums", "keys", "bass", "lead", "strings")}
    rate = stems["drums"][0]
    n = 14 * rate
    mix = sum(v[1].astype(np.float64) for v in stems.values())
    for name, x in (("drums", stems["drums"][1]), (others[i % len(others)], stems[others[i % len(others)]][1]), ("mix", mix)):
        wavfile.write(os.path.join(out, f"tune-dev{piece}-{name}.wav"), rate, np.asarray(x, np.float64)[:n].astype(np.float32))
        print(piece, name, rate)
