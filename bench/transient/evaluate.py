"""The stage as built (restore_driver, through the engine) on ground truth: SI-SDR against the
unsmeared original before and after, and how much less (negative) the attacks rise than the
original's (the repair benchmark's onset figure), per file and smearing; clean material at 0.3.
    evaluate.py DRIVER CLEAN_DIR SET [BENCH_REPAIR_DIR]"""
import os
import subprocess
import sys

import numpy as np

TMP = os.environ.get("TR_TMP", "/tmp/tr")

from common import si_sdr
from model import CHECK_SMEARS, load_set, name_of, smear, smear_settings

driver, clean_dir, which = sys.argv[1], sys.argv[2], sys.argv[3]
bench = sys.argv[4] if len(sys.argv) > 4 else "/work/wt/bench/bench/repair"
sys.path.insert(0, bench)
import metrics  # noqa: E402  (the repair benchmark's own onset figure)


def run(y, amount):
    y.astype(np.float32).tofile(TMP + "/ev_in.f32")
    r = subprocess.run([driver, TMP + "/ev_in.f32", TMP + "/ev_out.f32", str(amount)], capture_output=True, text=True, check=True)
    return np.fromfile(TMP + "/ev_out.f32", np.float32).reshape(-1, 2).astype(np.float64), r.stderr.strip()


smears = CHECK_SMEARS if which == "check" else smear_settings(np.random.default_rng(99), 4)
rows = []
for name, x in load_set(clean_dir, which):
    for s in smears + [None]:
        y = x if s is None else smear(x, s)
        out, info = run(y, 0.3 if s is None else 1.0)
        if s is None:
            print(f"{name:20s} clean at 0.3: SI-SDR {si_sdr(out, x):6.2f} dB", flush=True)
            continue
        a_in, a_out = metrics.attacks(y, x, 44100), metrics.attacks(out, x, 44100)
        rows.append((si_sdr(y, x), si_sdr(out, x)))
        print(f"{name:20s} {name_of(s):16s} SI-SDR {rows[-1][0]:6.2f} -> {rows[-1][1]:6.2f} ({rows[-1][1] - rows[-1][0]:+5.2f})"
              f"  rise vs original {a_in['rise_vs_original_db']:+5.2f} -> {a_out['rise_vs_original_db']:+5.2f} dB", flush=True)
r = np.array(rows)
print(f"mean gain {np.mean(r[:, 1] - r[:, 0]):+.2f} dB, median {np.median(r[:, 1] - r[:, 0]):+.2f}, min {np.min(r[:, 1] - r[:, 0]):+.2f}; {info}")
