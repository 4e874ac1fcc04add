"""A development set for STEREO DRIFT, apart from the benchmark's main and held-out sets: other
seeds, programs, pans and wanders, made with the benchmark's own material and damage code.
Tuning looks at this set and the main set, never at the held-out one.

    /usr/bin/python3 bench/image/dev_cases.py CACHE_DIR [more]     (prints the case folders)
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "repair"))

import cases as case_sets                # noqa: E402
from material import PieceSpec          # noqa: E402

FLUID, TIMGM = case_sets.FLUID, case_sets.TIMGM
ROCK, TR808 = case_sets.ROCK, case_sets.TR808


def dev_set():
    pieces = case_sets._pieces([
        PieceSpec("d1", 201, 44100, 24.0, FLUID, ROCK, (33, 1, 49, 80), pans=(64, 40, 90, 70, 64)),
        PieceSpec("d2", 202, 48000, 24.0, TIMGM, ROCK, (34, 0, 48, 81), pans=(60, 50, 80, 74, 64)),
        PieceSpec("d3", 203, 44100, 24.0, FLUID, TR808, (38, 4, 50, 65), pans=(64, 36, 92, 64, 64)),
        PieceSpec("d4", 204, 48000, 24.0, TIMGM, TR808, (32, 2, 52, 73)),
        PieceSpec("d5", 205, 44100, 24.0, FLUID, ROCK, (35, 5, 45, 56), pans=(66, 54, 76, 58, 64)),
    ])
    cases = [
        dict(cls="image", piece="d1", stem="mix", depth_db=3.0, max_hz=1.2, seed=21),
        dict(cls="image", piece="d2", stem="mix", depth_db=4.5, max_hz=0.6, seed=22),
        dict(cls="image", piece="d3", stem="mix", depth_db=2.0, max_hz=1.9, seed=23),
        dict(cls="image", piece="d4", stem="mix", depth_db=3.5, max_hz=1.0, seed=24),
        dict(cls="image", piece="d5", stem="mix", depth_db=5.0, max_hz=1.5, seed=25),
        dict(cls="image", piece="d1", stem="strings", depth_db=3.0, max_hz=0.8, seed=26),
        dict(cls="image", piece="d3", stem="keys", depth_db=4.0, max_hz=1.4, seed=27),
        dict(cls="image", piece="d4", stem="lead", depth_db=3.0, max_hz=1.0, seed=28),
        dict(cls="image", piece="d5", stem="drums", depth_db=3.0, max_hz=1.0, seed=29),
        dict(cls="untouched", piece="d2", stem="mix"),
        dict(cls="untouched", piece="d3", stem="drums"),
        dict(cls="untouched", piece="d5", stem="strings"),
    ]
    return pieces, cases


def more_set():
    """More wandering images on other pieces again (seeds 301 on), for tuning with more than a
    handful of fills, breaks and entries to get wrong."""
    specs, cases = [], []
    fonts, kits = (FLUID, TIMGM), (ROCK, TR808)
    programs = ((33, 0, 48, 81), (34, 4, 49, 80), (38, 1, 44, 73), (32, 5, 50, 56), (35, 2, 51, 65),
                (36, 16, 45, 71), (39, 3, 48, 82), (37, 6, 40, 60))
    pans = ((64, 44, 84, 72, 64), (64, 30, 90, 56, 64), (60, 50, 78, 80, 64), (64, 70, 36, 48, 60),
            (64, 40, 96, 64, 66), (58, 54, 74, 70, 64), (64, 20, 100, 64, 64), (70, 48, 82, 60, 62))
    stems = ("strings", "drums", "keys", "lead", "strings", "drums", "keys", "lead")
    for i in range(8):
        name = f"m{i + 1}"
        specs.append(PieceSpec(name, 301 + i, 44100 if i % 2 else 48000, 20.0, fonts[i % 2], kits[(i // 2) % 2],
                               programs[i], pans=pans[i]))
        depth, hz = (2.0, 3.0, 4.0, 5.0)[i % 4], (0.5, 1.0, 1.5, 1.8, 0.8, 1.2, 0.6, 1.4)[i]
        cases.append(dict(cls="image", piece=name, stem="mix", depth_db=depth, max_hz=hz, seed=310 + i))
        cases.append(dict(cls="image", piece=name, stem=stems[i], depth_db=3.0, max_hz=1.0, seed=320 + i))
    return case_sets._pieces(specs), cases


if __name__ == "__main__":
    from concurrent.futures import ProcessPoolExecutor
    from material import load_piece
    cache = os.path.abspath(sys.argv[1])
    pieces, cases = more_set() if len(sys.argv) > 2 and sys.argv[2] == "more" else dev_set()
    with ProcessPoolExecutor(4) as pool:
        list(pool.map(load_piece, pieces.values(), [cache] * len(pieces)))
        records = list(pool.map(case_sets.build_case, cases, [pieces] * len(cases), [cache] * len(cases)))
    for r in records:
        print(os.path.dirname(r["input"]))
