"""Drift table: each file with a wandering image (broadband, or different per band), through the
engine at STEREO DRIFT 1; prints the spread of the level difference against the original's,
degraded and repaired, and the harm to the clean file at the default 0.2."""
import os, subprocess, sys, tempfile
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from wavio import read_wav, write_wav
import measure

driver = sys.argv[1]
cases = [(3.0, 1.0, 1), (4.0, 1.5, 2), (2.5, 0.5, 3), (5.0, 1.8, 4)]
if os.environ.get("HELDOUT"):
    cases = [(3.5, 1.2, 17), (2.0, 2.0, 18), (4.5, 0.8, 19)]


def engine(x, rate, drift, d):
    write_wav(os.path.join(d, "in.wav"), rate, x)
    subprocess.run([driver, os.path.join(d, "in.wav"), os.path.join(d, "out.wav"), "0", str(drift)], check=True, capture_output=True)
    return read_wav(os.path.join(d, "out.wav"))[1]


with tempfile.TemporaryDirectory() as d:
    for f in sys.argv[2:]:
        rate, x = read_wav(f)
        clean = engine(x, rate, 0.2, d)
        row = [f"clean@0.2 sisdr {measure.si_sdr(clean, x):.1f} band {measure.largest_band_change(clean, x, rate):.2f}"]
        for depth, hz, seed in cases:
            for kind, fn in (("bb", measure.wander), ("pb", measure.wander_per_band)):
                y = fn(x, rate, depth, hz, seed)
                o = engine(y, rate, 1.0, d)
                dg = measure.ild_wander(y, x, rate, 0.1)
                rp = measure.ild_wander(o, x, rate, 0.1)
                dg5 = measure.ild_wander(y, x, rate, 0.05)
                rp5 = measure.ild_wander(o, x, rate, 0.05)
                row.append(f"{kind}{depth:g}/{hz:g}: {dg:.2f}->{rp:.2f} ({rp / dg:.2f}; 50ms {rp5 / dg5:.2f})")
        print(os.path.basename(f), " | ".join(row), flush=True)
