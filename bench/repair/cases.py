"""The sets of cases: which piece, which stem, which damage and how much.

"main" is the benchmark; "heldout" checks the same figures on other seeds, other instruments,
another soundfont and drum kit, and other settings of every damage; "smoke" is a few seconds of
everything, for the test command; "dev" is more material again, for working on the analysis
without looking at the held-out set.
"""

import hashlib
import json
import os

import degrade
from audio import write_wav
from material import PieceSpec, load_piece

FLUID = "FluidR3_GM.sf2"
TIMGM = "TimGM6mb.sf2"
ROCK = "GMRockKit"
TR808 = "TR808EmulationKit"

CLASSES = ("topend", "bleed", "attacks", "image", "delay", "untouched", "alias")

# Bumped whenever what a case's definition makes changes.
CASES_VERSION = 2


def _pieces(specs):
    return {s.name: s for s in specs}


def main_set():
    pieces = _pieces([
        PieceSpec("p1", 11, 44100, 24.0, FLUID, ROCK, (33, 0, 48, 81)),
        PieceSpec("p2", 12, 48000, 24.0, FLUID, ROCK, (34, 4, 49, 80)),
        PieceSpec("p3", 13, 44100, 24.0, FLUID, ROCK, (32, 5, 48, 73)),
        PieceSpec("p4", 14, 48000, 24.0, FLUID, ROCK, (35, 0, 50, 56)),
    ])
    cases = []
    for i, cutoff in enumerate((11000, 14500, 16000, 17500)):
        cases.append(dict(cls="topend", piece=f"p{i + 1}", stem="mix", cutoff_hz=cutoff))
        cases.append(dict(cls="topend", piece=f"p{(i + 1) % 4 + 1}", stem="mix", cutoff_hz=cutoff,
                          codec="mp3", kbps=192))
    cases += [
        dict(cls="bleed", piece="p1", stem="drums", level_db=-20.0),
        dict(cls="bleed", piece="p2", stem="bass", level_db=-25.0),
        dict(cls="bleed", piece="p3", stem="lead", level_db=-30.0),
        dict(cls="bleed", piece="p4", stem="drums", level_db=-35.0),
        dict(cls="attacks", piece="p1", stem="drums", n_fft=2048, hop=512, frames=5),
        dict(cls="attacks", piece="p2", stem="drums", n_fft=4096, hop=1024, frames=3),
        dict(cls="attacks", piece="p3", stem="keys", n_fft=2048, hop=512, frames=5),
        dict(cls="attacks", piece="p4", stem="drums", n_fft=2048, hop=256, frames=9),
        dict(cls="image", piece="p1", stem="mix", depth_db=3.0, max_hz=1.0, seed=1),
        dict(cls="image", piece="p2", stem="mix", depth_db=4.0, max_hz=1.5, seed=2),
        dict(cls="image", piece="p3", stem="keys", depth_db=3.0, max_hz=0.7, seed=3),
        dict(cls="delay", piece="p1", stem="mix", channel=1, samples=12),
        dict(cls="delay", piece="p2", stem="mix", channel=1, samples=30),
        dict(cls="delay", piece="p3", stem="mix", channel=1, samples=17.6),
        dict(cls="untouched", piece="p1", stem="mix"),
        dict(cls="untouched", piece="p2", stem="drums"),
        dict(cls="untouched", piece="p4", stem="lead"),
        dict(cls="alias", rate=44100, freq=15000.0, level_db=-6.0, seconds=2.0),
        dict(cls="alias", rate=48000, freq=15000.0, level_db=-6.0, seconds=2.0),
    ]
    return pieces, cases


def heldout_set():
    pieces = _pieces([
        PieceSpec("h1", 101, 48000, 22.0, TIMGM, TR808, (38, 16, 51, 65)),
        PieceSpec("h2", 102, 44100, 26.0, FLUID, TR808, (39, 2, 45, 71), pans=(64, 30, 96, 56, 64)),
        PieceSpec("h3", 103, 48000, 24.0, TIMGM, TR808, (36, 7, 49, 68)),
        PieceSpec("h4", 104, 44100, 28.0, FLUID, TR808, (37, 3, 52, 82), pans=(60, 50, 78, 80, 64)),
    ])
    cases = []
    for i, cutoff in enumerate((12500, 15000, 16500, 19000)):
        cases.append(dict(cls="topend", piece=f"h{i + 1}", stem="mix", cutoff_hz=cutoff,
                          codec="aac", kbps=160))
        cases.append(dict(cls="topend", piece=f"h{(i + 2) % 4 + 1}", stem="drums" if i % 2 else "mix",
                          cutoff_hz=cutoff))
    cases += [
        dict(cls="bleed", piece="h1", stem="keys", level_db=-22.0),
        dict(cls="bleed", piece="h2", stem="drums", level_db=-27.0),
        dict(cls="bleed", piece="h3", stem="bass", level_db=-32.0),
        dict(cls="bleed", piece="h4", stem="lead", level_db=-34.0),
        dict(cls="attacks", piece="h1", stem="drums", n_fft=4096, hop=512, frames=5),
        dict(cls="attacks", piece="h2", stem="keys", n_fft=2048, hop=512, frames=7),
        dict(cls="attacks", piece="h3", stem="drums", n_fft=1024, hop=256, frames=9),
        dict(cls="attacks", piece="h4", stem="mix", n_fft=2048, hop=512, frames=5),
        dict(cls="image", piece="h1", stem="mix", depth_db=2.5, max_hz=0.5, seed=11),
        dict(cls="image", piece="h2", stem="strings", depth_db=5.0, max_hz=1.8, seed=12),
        dict(cls="image", piece="h4", stem="mix", depth_db=3.5, max_hz=1.2, seed=13),
        dict(cls="delay", piece="h1", stem="mix", channel=0, samples=20),
        dict(cls="delay", piece="h2", stem="mix", channel=1, samples=8.3),
        dict(cls="delay", piece="h3", stem="drums", channel=0, samples=25.5),
        dict(cls="untouched", piece="h2", stem="mix"),
        dict(cls="untouched", piece="h3", stem="keys"),
        dict(cls="untouched", piece="h1", stem="strings"),
        dict(cls="alias", rate=48000, freq=15000.0, level_db=-6.0, seconds=2.0),
        dict(cls="alias", rate=44100, freq=13000.0, level_db=-3.0, seconds=2.0),
    ]
    return pieces, cases


def smoke_set():
    pieces = _pieces([PieceSpec("s1", 7, 44100, 5.0, TIMGM, ROCK, (33, 0, 48, 81))])
    cases = [
        dict(cls="topend", piece="s1", stem="mix", cutoff_hz=16000),
        dict(cls="topend", piece="s1", stem="mix", cutoff_hz=14500, codec="mp3", kbps=192),
        dict(cls="bleed", piece="s1", stem="drums", level_db=-25.0),
        dict(cls="attacks", piece="s1", stem="drums", n_fft=2048, hop=512, frames=5),
        dict(cls="image", piece="s1", stem="mix", depth_db=3.0, max_hz=1.5, seed=1),
        dict(cls="delay", piece="s1", stem="mix", channel=1, samples=12),
        dict(cls="untouched", piece="s1", stem="mix"),
        dict(cls="alias", rate=44100, freq=15000.0, level_db=-6.0, seconds=1.0),
    ]
    return pieces, cases


def dev_set():
    """More material for working on the analysis (what Suggest finds), so that the held-out set
    stays unseen: other seeds, instruments, pans and settings of every damage. No alias cases."""
    pieces = _pieces([
        PieceSpec("d1", 201, 44100, 20.0, TIMGM, ROCK, (33, 1, 46, 66), pans=(64, 40, 90, 60, 60)),
        PieceSpec("d2", 202, 48000, 20.0, FLUID, TR808, (38, 11, 44, 74), pans=(64, 70, 30, 52, 70)),
        PieceSpec("d3", 203, 44100, 22.0, FLUID, ROCK, (34, 6, 51, 60)),
        PieceSpec("d4", 204, 48000, 20.0, TIMGM, TR808, (36, 19, 49, 85), pans=(64, 54, 76, 64, 58)),
        PieceSpec("d5", 205, 44100, 20.0, FLUID, TR808, (32, 2, 48, 67), pans=(64, 36, 92, 80, 64)),
        PieceSpec("d6", 206, 48000, 22.0, TIMGM, ROCK, (35, 4, 50, 57)),
        # Pizzicato strings, and the 808 kit's long decays under other seeds: plucked notes and
        # booming drums leave many short gaps full of their own tails.
        PieceSpec("d7", 207, 44100, 26.0, FLUID, TR808, (33, 4, 45, 80), pans=(64, 38, 92, 70, 64)),
        PieceSpec("d8", 208, 48000, 24.0, TIMGM, TR808, (34, 0, 45, 81)),
        PieceSpec("d9", 209, 44100, 28.0, FLUID, TR808, (38, 2, 46, 73), pans=(62, 48, 80, 76, 64)),
    ])
    cases = []
    for i, cutoff in enumerate((10500, 13500, 15500, 18000)):
        cases.append(dict(cls="topend", piece=f"d{i + 1}", stem="mix" if i % 2 else "keys", cutoff_hz=cutoff))
        cases.append(dict(cls="topend", piece=f"d{i + 3}", stem="mix", cutoff_hz=cutoff,
                          codec="mp3" if i % 2 else "aac", kbps=128 + 32 * i))
    cases += [
        dict(cls="bleed", piece="d1", stem="drums", level_db=-24.0),
        dict(cls="bleed", piece="d2", stem="keys", level_db=-28.0),
        dict(cls="bleed", piece="d3", stem="strings", level_db=-21.0),
        dict(cls="bleed", piece="d4", stem="drums", level_db=-30.0),
        dict(cls="bleed", piece="d5", stem="bass", level_db=-33.0),
        dict(cls="bleed", piece="d6", stem="lead", level_db=-26.0),
        dict(cls="attacks", piece="d1", stem="keys", n_fft=4096, hop=1024, frames=5),
        dict(cls="attacks", piece="d2", stem="drums", n_fft=2048, hop=512, frames=3),
        dict(cls="attacks", piece="d3", stem="mix", n_fft=1024, hop=256, frames=7),
        dict(cls="attacks", piece="d4", stem="drums", n_fft=4096, hop=512, frames=7),
        dict(cls="attacks", piece="d5", stem="bass", n_fft=2048, hop=512, frames=5),
        dict(cls="attacks", piece="d6", stem="mix", n_fft=2048, hop=512, frames=5),
        dict(cls="image", piece="d1", stem="mix", depth_db=2.0, max_hz=0.4, seed=21),
        dict(cls="image", piece="d2", stem="keys", depth_db=4.0, max_hz=1.0, seed=22),
        dict(cls="image", piece="d3", stem="strings", depth_db=3.0, max_hz=1.5, seed=23),
        dict(cls="image", piece="d4", stem="mix", depth_db=3.0, max_hz=0.6, seed=24),
        dict(cls="image", piece="d5", stem="drums", depth_db=3.0, max_hz=1.0, seed=25),
        dict(cls="image", piece="d6", stem="mix", depth_db=2.5, max_hz=1.2, seed=26),
        dict(cls="delay", piece="d1", stem="mix", channel=1, samples=6),
        dict(cls="delay", piece="d4", stem="keys", channel=0, samples=14.5),
        dict(cls="delay", piece="d5", stem="mix", channel=1, samples=40),
        dict(cls="untouched", piece="d2", stem="mix"),
        dict(cls="untouched", piece="d3", stem="drums"),
        dict(cls="untouched", piece="d5", stem="strings"),
        dict(cls="untouched", piece="d6", stem="bass"),
        dict(cls="bleed", piece="d7", stem="strings", level_db=-26.0),
        dict(cls="bleed", piece="d8", stem="drums", level_db=-31.0),
        dict(cls="bleed", piece="d9", stem="keys", level_db=-24.0),
        dict(cls="attacks", piece="d7", stem="mix", n_fft=2048, hop=512, frames=5),
        dict(cls="attacks", piece="d8", stem="strings", n_fft=2048, hop=512, frames=7),
        dict(cls="attacks", piece="d9", stem="mix", n_fft=4096, hop=512, frames=5),
        dict(cls="image", piece="d7", stem="mix", depth_db=2.0, max_hz=0.5, seed=27),
        dict(cls="image", piece="d8", stem="strings", depth_db=4.0, max_hz=1.5, seed=28),
        dict(cls="topend", piece="d9", stem="drums", cutoff_hz=14000),
        dict(cls="untouched", piece="d7", stem="drums"),
        dict(cls="untouched", piece="d8", stem="strings"),
        dict(cls="untouched", piece="d9", stem="mix"),
        dict(cls="bleed", piece="d5", stem="drums", level_db=-27.0),
        dict(cls="bleed", piece="d7", stem="drums", level_db=-29.0),
        dict(cls="bleed", piece="d9", stem="drums", level_db=-25.0),
        dict(cls="bleed", piece="d2", stem="drums", level_db=-33.0),
        dict(cls="bleed", piece="d8", stem="strings", level_db=-30.0),
        dict(cls="bleed", piece="d6", stem="keys", level_db=-31.0),
        dict(cls="image", piece="d2", stem="mix", depth_db=2.5, max_hz=0.5, seed=29),
        dict(cls="image", piece="d5", stem="mix", depth_db=2.0, max_hz=0.3, seed=30),
        dict(cls="image", piece="d9", stem="mix", depth_db=2.5, max_hz=0.6, seed=31),
        dict(cls="image", piece="d3", stem="mix", depth_db=2.5, max_hz=0.5, seed=32),
    ]
    return pieces, cases


SETS = {"main": main_set, "heldout": heldout_set, "smoke": smoke_set, "dev": dev_set}


def case_id(case):
    keys = [k for k in ("stem", "cutoff_hz", "codec", "level_db", "n_fft", "hop", "frames", "depth_db",
                        "max_hz", "channel", "samples", "freq", "rate") if k in case]
    parts = [case["cls"], case.get("piece", "")] + [f"{k}{case[k]}" for k in keys]
    return "-".join(str(p) for p in parts if p != "").replace(".", "_")


def _make(case, piece_spec, stems):
    """(input, original, facts) of a case: the degraded signal, its clean original, and what the
    scoring needs to know (never the damage's own curve: the metrics find what they need)."""
    cls = case["cls"]
    if cls == "alias":
        x = degrade.sine(case["rate"], case["seconds"], case["freq"], case["level_db"])
        return x, x, {"rate": case["rate"], "freq": case["freq"]}
    rate = piece_spec.rate
    clean = sum(stems.values()) if case["stem"] == "mix" else stems[case["stem"]]
    facts = {"rate": rate}
    if cls == "topend":
        y = degrade.lowpass(clean, rate, case["cutoff_hz"])
        if case.get("codec"):
            y = degrade.lossy_round_trip(y, rate, case["codec"], case["kbps"])
        facts["cutoff_hz"] = case["cutoff_hz"]
    elif cls == "bleed":
        others = [x for s, x in stems.items() if s != case["stem"]]
        y, _ = degrade.bleed(clean, others, rate, case["level_db"])
    elif cls == "attacks":
        y = degrade.smear(clean, case["n_fft"], case["hop"], case["frames"])
    elif cls == "image":
        y, _ = degrade.wander(clean, rate, case["depth_db"], case["max_hz"], case["seed"])
    elif cls == "delay":
        y = degrade.delay_channel(clean, case["channel"], case["samples"])
        facts["applied_lag_samples"] = case["samples"] * (1 if case["channel"] == 1 else -1)
    elif cls == "untouched":
        y = clean.copy()
    else:
        raise ValueError(cls)
    return y, clean, facts


def build_case(case, pieces, cache_dir):
    """Writes the case's input.wav and original.wav into the cache (once) and returns its record."""
    plan = pieces.get(case.get("piece"))
    text = json.dumps([CASES_VERSION, case, plan.key() if plan else None], sort_keys=True)
    folder = os.path.join(cache_dir, "cases", f"{case_id(case)}-{hashlib.sha1(text.encode()).hexdigest()[:10]}")
    meta_path = os.path.join(folder, "case.json")
    if not os.path.exists(meta_path):
        os.makedirs(folder, exist_ok=True)
        stems = load_piece(plan, cache_dir) if plan else None
        y, clean, facts = _make(case, plan, stems)
        write_wav(os.path.join(folder, "input.wav"), facts["rate"], y)
        write_wav(os.path.join(folder, "original.wav"), facts["rate"], clean)
        facts["rms"] = degrade.active_rms(y, facts["rate"])
        record = dict(case, id=case_id(case), facts=facts)
        part = f"{meta_path}.{os.getpid()}.part"
        with open(part, "w") as f:
            json.dump(record, f, indent=1)
        os.replace(part, meta_path)
    with open(meta_path) as f:
        record = json.load(f)
    record["input"] = os.path.join(folder, "input.wav")
    record["original"] = os.path.join(folder, "original.wav")
    return record
