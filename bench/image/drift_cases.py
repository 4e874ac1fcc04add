"""STEREO DRIFT on the repair benchmark's own cached cases, scored by its own metrics: the image
cases at 1 (the spread of the level difference against the original's, untouched and repaired)
and the untouched cases at the default 0.2 (SI-SDR against the input, largest third-octave change).

    /usr/bin/python3 bench/image/drift_cases.py DRIVER CASES_DIR [CASES_DIR ...]

DRIVER is bench/image/build-driver.sh's program (the engine with only the drift amount set);
CASES_DIR a folder of cases as bench/repair/run.py caches them (build/repair-bench/cases) or as
dev_cases.py makes them. The benchmark itself stays the judge: this is for looking closer.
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


def run(driver, src, dst, drift):
    subprocess.run([driver, src, dst, "0", str(drift)], check=True, capture_output=True, stdin=subprocess.DEVNULL)
    rate, out = read_wav(dst)
    return rate, out


def main():
    driver, folders = sys.argv[1], sys.argv[2:]
    image, harm = [], []
    with tempfile.TemporaryDirectory(prefix="quorvane-drift-") as tmp:
        dst = os.path.join(tmp, "out.wav")
        for folder in folders:
            for case in sorted(glob.glob(os.path.join(folder, "*", "case.json"))):
                meta = json.load(open(case))
                d = os.path.dirname(case)
                if meta["cls"] not in ("image", "untouched"):
                    continue
                _, inp = read_wav(os.path.join(d, "input.wav"))
                _, orig = read_wav(os.path.join(d, "original.wav"))
                name = f"{meta['piece']} {meta['stem']}"
                if meta["cls"] == "image":
                    rate, out = run(driver, os.path.join(d, "input.wav"), dst, 1.0)
                    out, _ = metrics.align(out, inp, 4096)
                    before = metrics.image(inp, orig, rate)["ild_wander_db"]
                    after = metrics.image(out, orig, rate)["ild_wander_db"]
                    image.append((name, before, after))
                else:
                    rate, out = run(driver, os.path.join(d, "input.wav"), dst, 0.2)
                    out, _ = metrics.align(out, inp, 4096)
                    u = metrics.untouched(out, inp, rate)
                    harm.append((name, u["si_sdr_db"], u["largest_band_change_db"]))
    for name, before, after in image:
        print(f"image      {name:14s} wander {before:5.2f} -> {after:5.2f} dB  ({after / before:.2f} of untouched)")
    if image:
        b, a = np.mean([x[1] for x in image]), np.mean([x[2] for x in image])
        print(f"image      mean           wander {b:5.2f} -> {a:5.2f} dB  ({a / b:.2f} of untouched)")
    for name, sdr, band in harm:
        print(f"untouched  {name:14s} at 0.2: SI-SDR {sdr:6.1f} dB, largest band change {band:.2f} dB")


if __name__ == "__main__":
    main()
