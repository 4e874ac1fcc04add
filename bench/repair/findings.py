#!/usr/bin/python3
"""What the analysis finds in each case of a set, beside what was done to it.

Every case's degraded input should give its own finding and nothing else; every clean original
(and every clean stem of the set's pieces) should give nothing at all. Prints one line per file
and a count of misses and false findings per kind, and exits non-zero when there is any.

    findings.py --render build/renderer/quorvane-render [--set main|heldout|smoke] [--cache DIR]
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases as case_sets                # noqa: E402
from material import STEMS, load_piece   # noqa: E402

KINDS = ("cutoff", "delay", "bleed", "smear", "image")
# The class of damage each kind of finding is the finding of.
KIND_OF_CLASS = {"topend": "cutoff", "delay": "delay", "bleed": "bleed", "attacks": "smear", "image": "image"}
CUTOFF_TOLERANCE_HZ = 300.0
DELAY_TOLERANCE_SAMPLES = 1.0


def found_of(entry):
    f = entry["findings"]
    return {"cutoff": f["top_end_cutoff_hz"], "delay": f["channel_delay_samples"], "bleed": f["bleed_db"],
            "smear": f["smeared_attack_ms"], "image": f["image_spread_db"]}


def suggest(render, paths):
    out = subprocess.run([render, "--suggest"] + paths, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, check=False)
    if out.returncode != 0 and not out.stdout:
        raise RuntimeError(out.stderr)
    return {e["input"]: e for e in json.loads(out.stdout)["files"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True)
    parser.add_argument("--set", default="main", choices=sorted(case_sets.SETS))
    parser.add_argument("--cache", default=None)
    args = parser.parse_args()

    render = os.path.abspath(args.render)
    cache = os.path.abspath(args.cache or os.path.join(os.path.dirname(os.path.dirname(render)), "repair-bench"))
    pieces, case_list = case_sets.SETS[args.set]()
    records = [case_sets.build_case(c, pieces, cache) for c in case_list if c["cls"] != "alias"]

    # (path, label, expected kind or None, truth)
    files = []
    seen = set()
    for rec in records:
        cls = rec["cls"]
        kind = KIND_OF_CLASS.get(cls)
        truth = rec.get("cutoff_hz") if kind == "cutoff" else rec["facts"].get("applied_lag_samples")
        files.append((rec["input"], rec["id"], kind, truth))
        key = (rec["piece"], rec["stem"])
        if key not in seen:
            seen.add(key)
            files.append((rec["original"], f"clean {rec['piece']} {rec['stem']}", None, None))
    for piece in pieces.values():
        folder = os.path.join(cache, "material", f"{piece.name}-{piece.key()}")
        load_piece(piece, cache)
        for stem in STEMS:
            if (piece.name, stem) not in seen:
                seen.add((piece.name, stem))
                files.append((os.path.join(folder, f"{stem}.wav"), f"clean {piece.name} {stem}", None, None))

    entries = suggest(render, [p for p, *_ in files])
    misses = {k: 0 for k in KINDS}
    false = {k: 0 for k in KINDS}
    wrong = {k: 0 for k in KINDS}
    print(f"{'file':58s} {'cutoff':>8s} {'delay':>7s} {'bleed':>7s} {'smear':>6s} {'image':>6s}  proposal  truth")
    for path, label, kind, truth in files:
        entry = entries[path]
        found = found_of(entry)
        p = entry["proposal"]
        marks = []
        for k in KINDS:
            if k == kind:
                if found[k] is None:
                    misses[k] += 1
                    marks.append(f"MISSED {k}")
                elif k == "cutoff" and abs(found[k] - truth) > CUTOFF_TOLERANCE_HZ:
                    wrong[k] += 1
                    marks.append(f"cutoff off by {found[k] - truth:+.0f} Hz")
                elif k == "delay" and abs(found[k] - truth) > DELAY_TOLERANCE_SAMPLES:
                    wrong[k] += 1
                    marks.append(f"delay off by {found[k] - truth:+.2f}")
            elif found[k] is not None:
                false[k] += 1
                marks.append(f"FALSE {k}")
        cells = [f"{found['cutoff']:8.0f}" if found["cutoff"] is not None else f"{'-':>8s}",
                 f"{found['delay']:7.2f}" if found["delay"] is not None else f"{'-':>7s}",
                 f"{found['bleed']:7.1f}" if found["bleed"] is not None else f"{'-':>7s}",
                 f"{found['smear']:6.1f}" if found["smear"] is not None else f"{'-':>6s}",
                 f"{found['image']:6.2f}" if found["image"] is not None else f"{'-':>6s}"]
        amounts = " ".join(f"{p[n]:.2f}" for n in ("hfAirSynth", "phaseAlignment", "bleedCleanup",
                                                    "transientRestore", "stereoDrift"))
        told = kind or "clean"
        if truth is not None:
            told += f" {truth}"
        print(f"{label[:58]:58s} {' '.join(cells)}  {amounts}  {told}  {'; '.join(marks)}")

    print()
    for k in KINDS:
        print(f"{k:7s} missed {misses[k]}, off {wrong[k]}, false {false[k]}")
    return 1 if any(misses.values()) or any(false.values()) or any(wrong.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
