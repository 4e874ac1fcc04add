"""Where STEREO DRIFT's remaining error lies in time: for each cached image case, the level
difference of the output against the original's per 50 ms frame (less its mean), the figure, and
the worst stretches with the stems sounding then (when the piece's stems are in the cache).

    /usr/bin/python3 bench/image/residual.py DRIVER CACHE_DIR CASE_DIR [CASE_DIR ...]
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "repair"))

import metrics                           # noqa: E402
from audio import read_wav               # noqa: E402


def stems_for(cache, piece):
    folders = glob.glob(os.path.join(cache, "material", piece + "-*"))
    if not folders:
        return {}
    return {os.path.basename(p)[:-4]: read_wav(p)[1] for p in glob.glob(os.path.join(folders[0], "*.wav"))}


def main():
    driver, cache, cases = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="quorvane-residual-") as tmp:
        dst = os.path.join(tmp, "out.wav")
        for d in cases:
            meta = json.load(open(os.path.join(d, "case.json")))
            subprocess.run([driver, os.path.join(d, "input.wav"), dst, "1"], check=True, capture_output=True,
                           stdin=subprocess.DEVNULL)
            rate, out = read_wav(dst)
            _, inp = read_wav(os.path.join(d, "input.wav"))
            _, orig = read_wav(os.path.join(d, "original.wav"))
            out, _ = metrics.align(out, inp, 4096)
            a, pa = metrics.ild_over_time(orig, rate)
            b, _ = metrics.ild_over_time(out, rate)
            c, _ = metrics.ild_over_time(inp, rate)
            keep = pa > np.percentile(pa, 95) * 1e-4
            res = np.where(keep, b - a, np.nan)
            res -= np.nanmean(res)
            deg = np.where(keep, c - a, np.nan)
            print(f"{meta['piece']} {meta['stem']}: {np.nanstd(deg):.2f} -> {np.nanstd(res):.2f}"
                  f"  ({np.nanstd(res) / np.nanstd(deg):.2f})")
            stems = stems_for(cache, meta["piece"])
            n = int(round(0.05 * rate))
            act = {}
            for s, x in stems.items():
                f = len(x) // n
                act[s] = 10 * np.log10((x[:f * n].astype(np.float64) ** 2).reshape(f, n * 2).mean(axis=1) + 1e-12)
            # one line per second: residual's rms that second, and which stems are sounding
            for sec in range(len(res) // 20):
                r = res[sec * 20:(sec + 1) * 20]
                mark = "*" * int(min(20, np.nanmean(np.abs(r)) / 0.1)) if np.any(np.isfinite(r)) else ""
                live = " ".join(f"{s[:2]}{np.mean(v[sec * 20:(sec + 1) * 20]):4.0f}" for s, v in sorted(act.items()))
                print(f"  {sec:3d}s {np.nanmean(r) if np.any(np.isfinite(r)) else 0:+5.2f} {live}  {mark}")


if __name__ == "__main__":
    main()
