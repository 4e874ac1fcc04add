"""BLEED CLEANUP against ground truth: stems with the other stems mixed in 20 to 35 dB down,
through the Studio engine with only that amount engaged (bench/bleed/bleed-driver.cpp).

Uses the repair benchmark's material, damage and figures (bench/repair: material.py, degrade.py,
metrics.py). "tune" is the set the settings were chosen on; "main" and "heldout" are the repair
benchmark's bleed cases, other pieces, instruments, kits and levels. For each case it prints the
SI-SDR against the true stem before and after, the level left in the stem's gaps (the benchmark's
50 ms frames 40 dB under the stem's loudest; and spans where the stem stays under -60 dBFS for
100 ms or more), the ideal ratio mask's SI-SDR for reference, and the harm to clean material at
the seed's default amount (0.4).

    g++ -O2 -std=c++17 -ffp-contract=off -Isource -o build/bleed-driver bench/bleed/bleed-driver.cpp \\
        source/engine/dsp/studio/*.cpp -lfftw3f
    /usr/bin/python3 bench/bleed/evaluate.py build/bleed-driver tune main heldout

The settings are chosen on "tune" and "main" only; "heldout" checks them. The stage's cost on its
own is printed by bench/bleed/bleed-cost.cpp (built the same way).
"""

import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "repair"))

import cases as C          # noqa: E402
import degrade             # noqa: E402
import metrics as M        # noqa: E402
from material import PieceSpec, load_piece   # noqa: E402

CACHE = os.environ.get("QUORVANE_BLEED_CACHE", "/tmp/quorvane-bleed-cache")

TUNE_PIECES = {
    "t1": PieceSpec("t1", 201, 44100, 24.0, C.FLUID, C.ROCK, (33, 0, 48, 81)),
    "t2": PieceSpec("t2", 202, 44100, 24.0, C.FLUID, C.ROCK, (34, 4, 49, 80)),
    "t3": PieceSpec("t3", 203, 48000, 24.0, C.FLUID, C.TR808, (32, 5, 48, 73)),
}
TUNE_BLEED = [("t1", "drums", -25), ("t1", "bass", -20), ("t1", "keys", -30), ("t2", "lead", -25),
              ("t2", "strings", -22), ("t2", "drums", -32), ("t3", "bass", -28), ("t3", "lead", -35)]
TUNE_CLEAN = [("t1", "mix"), ("t2", "keys"), ("t3", "drums"), ("t1", "strings")]


def cases_of(name):
    if name == "tune":
        return TUNE_PIECES, TUNE_BLEED, TUNE_CLEAN
    pieces, cs = C.SETS[name]()
    return (pieces, [(c["piece"], c["stem"], c["level_db"]) for c in cs if c["cls"] == "bleed"],
            [(c["piece"], c["stem"]) for c in cs if c["cls"] == "untouched"])


def run(driver, x, rate, amount):
    out = subprocess.run([driver, str(rate), str(x.shape[1]), str(amount)], check=True, capture_output=True,
                         input=np.ascontiguousarray(x, dtype="<f4").tobytes(), stdin=None).stdout
    return np.frombuffer(out, dtype="<f4").reshape(-1, x.shape[1])


def quiet_spans(true, rate, below_dbfs=-60.0, min_s=0.1):
    """Samples where the true stem stays under below_dbfs (10 ms RMS) for min_s or more."""
    n = int(0.01 * rate)
    frames = len(true) // n
    e = (true[:frames * n].astype(np.float64) ** 2).reshape(frames, n, -1).mean(axis=(1, 2))
    quiet = e < 10 ** (below_dbfs / 10)
    mask = np.zeros(frames, bool)
    i = 0
    while i < frames:
        j = i
        while j < frames and quiet[j]:
            j += 1
        if j - i >= int(min_s / 0.01):
            mask[i:j] = True
        i = max(j, i + 1)
    return np.repeat(mask, n)


def span_level(x, mask):
    return 10 * np.log10((x[:len(mask)].astype(np.float64) ** 2).mean(axis=1)[mask].mean() + 1e-20)


def bleed_case(args):
    driver, piece, stem, level = args
    stems = load_piece(piece, CACHE)
    rate = piece.rate
    y, _ = degrade.bleed(stems[stem], [x for s, x in stems.items() if s != stem], rate, level)
    true = stems[stem]
    out = run(driver, y, rate, 1.0)
    before, after = M.bleed(y, true, rate), M.bleed(out, true, rate)
    mask = quiet_spans(true, rate)
    return dict(case=f"{piece.name}-{stem}{int(level):+d}", before=before["si_sdr_db"], after=after["si_sdr_db"],
                gap=after["gap_level_db"] - before["gap_level_db"],
                quiet=span_level(out, mask) - span_level(y, mask),
                irm=M.si_sdr(M.ideal_ratio_mask(y, true, rate), true) - before["si_sdr_db"])


def clean_case(args):
    driver, piece, stem = args
    stems = load_piece(piece, CACHE)
    x = sum(stems.values()) if stem == "mix" else stems[stem]
    u = M.untouched(run(driver, x, piece.rate, 0.4), x, piece.rate)
    return dict(case=f"{piece.name}-{stem}", si_sdr=u["si_sdr_db"], band=u["largest_band_change_db"])


def main():
    driver, names = sys.argv[1], sys.argv[2:] or ["tune", "main", "heldout"]
    for name in names:
        pieces, bleed, clean = cases_of(name)
        with Pool(min(6, os.cpu_count() or 1)) as pool:
            rows = pool.map(bleed_case, [(driver, pieces[p], s, l) for p, s, l in bleed])
            harm = pool.map(clean_case, [(driver, pieces[p], s) for p, s in clean])
        print(f"== {name}: BLEED CLEANUP at 1")
        print(f"{'case':18s} {'SI-SDR before':>13s} {'after':>7s} {'gain':>6s} {'IRM gain':>8s} {'gaps':>7s} {'<-60 dBFS':>9s}")
        for r in rows:
            print(f"{r['case']:18s} {r['before']:13.2f} {r['after']:7.2f} {r['after'] - r['before']:+6.2f} "
                  f"{r['irm']:+8.2f} {r['gap']:+7.1f} {r['quiet']:+9.1f}")
        print(f"{'mean':18s} {'':13s} {'':7s} {np.mean([r['after'] - r['before'] for r in rows]):+6.2f} "
              f"{np.mean([r['irm'] for r in rows]):+8.2f} {np.mean([r['gap'] for r in rows]):+7.1f} "
              f"{np.mean([r['quiet'] for r in rows]):+9.1f}")
        print(f"== {name}: clean material at 0.4")
        for h in harm:
            print(f"{h['case']:18s} SI-SDR {h['si_sdr']:6.1f} dB  largest third-octave change {h['band']:.2f} dB")


if __name__ == "__main__":
    main()
