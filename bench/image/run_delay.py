"""Delay table: each file with one channel delayed by each delay, through the engine at
PHASE ALIGNMENT 1; prints the residual lag and the delay the stage found."""
import os, subprocess, sys, tempfile
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from wavio import read_wav, write_wav
import measure

driver = sys.argv[1]
files = sys.argv[2:]
delays = [0.0, 12.0, -12.0, 30.0, -30.0, 7.4, -21.6]
with tempfile.TemporaryDirectory() as d:
    for f in files:
        rate, x = read_wav(f)
        own = measure.gcc_phat_lag(x)
        row = []
        for dl in delays:
            y = measure.delay_channel(x, 1 if dl >= 0 else 0, abs(dl))
            write_wav(os.path.join(d, "in.wav"), rate, y)
            r = subprocess.run([driver, os.path.join(d, "in.wav"), os.path.join(d, "out.wav"), "1", "0"], capture_output=True, text=True)
            _, o = read_wav(os.path.join(d, "out.wav"))
            res = measure.gcc_phat_lag(o) - own
            late = measure.gcc_phat_lag(o[int(4 * rate):]) - own
            row.append(f"{dl:+6.1f}: res {res:+5.2f} after4s {late:+5.2f}")
        print(os.path.basename(f), f"own {own:+.2f}", " | ".join(row), flush=True)
