#!/usr/bin/python3
"""The repair benchmark: makes the material and its damage, runs every contender over every case
in a process pool, scores each output against the ground truth, prints the table, writes the
figures as JSON and draws a picture per class.

    run.py --render build/renderer/quorvane-render [--set main|heldout|smoke] [--cache DIR]
           [--out DIR] [--jobs N] [--check] [--no-plots]
"""

import argparse
import os
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases as case_sets                # noqa: E402
import contenders                        # noqa: E402
import metrics                           # noqa: E402
import report                            # noqa: E402
from audio import read_wav               # noqa: E402
from material import load_piece          # noqa: E402

# Outputs are lined up with their inputs over this many samples either way: the engine may run
# with up to 2048 frames of latency, and plug-ins with look-ahead add their own.
MAX_LAG = 4096


def score(cls, out, inp, original, facts):
    rate = facts["rate"]
    if cls == "topend":
        return metrics.top_end(out, original, inp, rate, facts["cutoff_hz"])
    if cls == "bleed":
        return metrics.bleed(out, original, rate)
    if cls == "attacks":
        return metrics.attacks(out, original, rate)
    if cls == "image":
        return metrics.image(out, original, rate)
    if cls == "delay":
        return metrics.delay(out, original, rate)
    if cls == "untouched":
        return metrics.untouched(out, inp, rate)
    if cls == "alias":
        return metrics.largest_alias_dbc(out, rate, facts["freq"])
    raise ValueError(cls)


def _db_curve(freqs, psd, grid):
    return np.interp(grid, freqs, 10 * np.log10(psd + metrics.EPS)).tolist()


def plot_data(cls, out, inp, original, facts, row):
    """The few hundred numbers a class's picture needs of one output (and, for the untouched
    row, of the original too)."""
    rate = facts["rate"]
    data = {}
    if cls == "topend":
        f, p = signal.welch(out.astype(np.float64).sum(axis=1), fs=rate, nperseg=4096)
        grid = np.geomspace(1000, rate / 2, 240)
        data = {"freq": grid.tolist(), "db": _db_curve(f, p, grid)}
        if row == "untouched":
            f, p = signal.welch(original.astype(np.float64).sum(axis=1), fs=rate, nperseg=4096)
            data["original_db"] = _db_curve(f, p, grid)
    elif cls == "bleed":
        e, n = metrics.frame_levels(out, rate)
        ref, _ = metrics.frame_levels(original, rate)
        mean_ref = 10 * np.log10(ref.mean() + metrics.EPS)
        data = {"frame_s": n / rate, "db": (10 * np.log10(e + metrics.EPS) - mean_ref).tolist()}
        if row == "untouched":
            mask, _ = metrics.gaps(original, rate)
            data["gaps"] = mask.astype(int).tolist()
            data["original_db"] = (10 * np.log10(ref + metrics.EPS) - mean_ref).tolist()
    elif cls == "attacks":
        at = metrics.onsets(original, rate)
        start = int(at[np.searchsorted(at, int(2.0 * rate))] - 0.05 * rate) if len(at) else 0
        start = max(0, min(start, len(out) - int(1.2 * rate)))
        seg = slice(start, start + int(1.2 * rate))
        env, hop = metrics.envelope_db(out[seg], rate)
        data = {"step_s": hop / rate, "start_s": start / rate, "db": env.tolist()}
        if row == "untouched":
            data["original_db"] = metrics.envelope_db(original[seg], rate)[0].tolist()
    elif cls == "image":
        a, pa = metrics.ild_over_time(original, rate)
        b, _ = metrics.ild_over_time(out, rate)
        keep = pa > np.percentile(pa, 95) * 1e-4
        data = {"frame_s": 0.05, "deviation_db": np.where(keep, b - a, np.nan).tolist()}
    elif cls == "delay":
        lags, cc = metrics.gcc_phat(out, max_lag=48)
        data = {"lags": lags.tolist(), "cc": (cc / max(np.max(np.abs(cc)), metrics.EPS)).tolist()}
    elif cls == "untouched":
        _, changes = metrics.largest_band_change(out, inp, rate, 25.0, min(20000.0, rate / 2))
        data = {"freq": [c for c, _ in changes], "change_db": [float(d) for _, d in changes]}
    elif cls == "alias":
        x = out[int(0.25 * rate):, 0].astype(np.float64)[:1 << 16]
        p = np.abs(np.fft.rfft(x * signal.windows.kaiser(len(x), 30.0))) ** 2
        p = 10 * np.log10(p / p.max() + 1e-30)
        width = len(p) // 2048
        data = {"freq": (np.arange(2048) * width * rate / len(x)).tolist(),
                "db": p[:2048 * width].reshape(2048, width).max(axis=1).tolist()}
    return data


def run_job(job):
    """Renders one contender's output of one case, lines it up with the input and scores it."""
    rec, row, setting = job["case"], job["row"], job["setting"]
    cls, facts = rec["cls"], rec["facts"]
    started = time.time()
    inp = read_wav(rec["input"])[1]
    original = read_wav(rec["original"])[1]
    dst = os.path.join(job["work"], f"{rec['id']}--{row.replace(' ', '-')}--{setting}.wav")
    if row == "untouched":
        out = inp
    elif row == "limit":
        out = original if cls == "topend" else metrics.ideal_ratio_mask(inp, original, facts["rate"])
    else:
        if row == "best free plug-in":
            _, uri, controls = contenders.PLUGIN_SETTINGS[cls][setting]
            cmd = contenders.plugin_command(uri, controls(facts), rec["input"], dst)
        else:
            cmd = contenders.renderer_command(job["render"], row, cls, rec["input"], dst)
        contenders.run(cmd)
        rate, out = read_wav(dst)
        os.remove(dst)
        if rate != facts["rate"]:
            raise RuntimeError(f"{' '.join(cmd)} wrote {rate} Hz, not the source's {facts['rate']} Hz")
        if out.shape[1] != inp.shape[1]:
            raise RuntimeError(f"{' '.join(cmd)} wrote {out.shape[1]} channels")
    if cls == "alias":
        lag = None        # a steady tone lines up at every period; the alias does not care
        aligned = out
    else:
        aligned, lag = metrics.align(out, inp, MAX_LAG)
    return {"case": rec["id"], "cls": cls, "row": row, "setting": setting, "lag": lag,
            "figures": score(cls, aligned, inp, original, facts),
            "plot": plot_data(cls, aligned, inp, original, facts, row) if job["plot"] else None,
            "seconds": time.time() - started}


def make_jobs(records, render, work, plugin_settings):
    jobs = []
    first = {}
    for rec in records:
        first.setdefault(rec["cls"], rec["id"])
    for rec in records:
        cls = rec["cls"]
        for row in contenders.ROWS + contenders.AMOUNT_ROWS:
            if not contenders.row_applies(row, cls) or not contenders.row_available(render, row):
                continue
            settings = range(plugin_settings(cls)) if row == "best free plug-in" else [None]
            for s in settings:
                jobs.append({"case": rec, "row": row, "setting": s, "render": render, "work": work,
                             "plot": first[cls] == rec["id"]})
    return jobs


def _piece(args):
    plan, cache = args
    load_piece(plan, cache)


def _case(args):
    case, pieces, cache = args
    return case_sets.build_case(case, pieces, cache)


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="the quorvane-render program")
    parser.add_argument("--set", default="main", choices=sorted(case_sets.SETS))
    parser.add_argument("--cache", default=None, help="where material and cases are kept (default: beside the renderer's build)")
    parser.add_argument("--out", default=None, help="where the table, JSON and pictures go (default: CACHE/results/SET)")
    parser.add_argument("--jobs", type=int, default=usable_cores())
    parser.add_argument("--check", action="store_true", help="fail unless every figure is computed and sane")
    parser.add_argument("--no-plots", action="store_true")
    args = parser.parse_args()

    render = os.path.abspath(args.render)
    cache = os.path.abspath(args.cache or os.path.join(os.path.dirname(os.path.dirname(render)), "repair-bench"))
    out_dir = os.path.abspath(args.out or os.path.join(cache, "results", args.set))
    work = os.path.join(out_dir, "renders")
    os.makedirs(work, exist_ok=True)
    started = time.time()

    pieces, case_list = case_sets.SETS[args.set]()
    # The smoke run tries one setting of each plug-in; the others try them all.
    limit = 1 if args.set == "smoke" else None

    def plugin_settings(cls):
        n = len(contenders.PLUGIN_SETTINGS.get(cls, []))
        return min(n, limit) if limit else n

    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        try:
            list(pool.map(_piece, [(plan, cache) for plan in pieces.values()]))
            records = list(pool.map(_case, [(c, pieces, cache) for c in case_list]))
            prepared = time.time()
            jobs = make_jobs(records, render, work, plugin_settings)
            results = list(pool.map(run_job, jobs))
        except (RuntimeError, subprocess.CalledProcessError) as e:
            # A figure that could not be made is no figure: the run stops and says why.
            print(f"repair benchmark: {e}", file=sys.stderr)
            return 2
    finished = time.time()

    summary = report.summarise(args.set, render, records, results,
                               {"material_and_cases_s": prepared - started, "renders_and_scores_s": finished - prepared,
                                "jobs": len(jobs), "workers": args.jobs})
    report.write_json(summary, os.path.join(out_dir, "report.json"))
    table = report.table(summary)
    with open(os.path.join(out_dir, "table.txt"), "w") as f:
        f.write(table + "\n")
    print(table)
    if not args.no_plots:
        for path in report.plots(summary, out_dir):
            print(f"picture: {path}")
    print(f"figures: {os.path.join(out_dir, 'report.json')}")
    print(f"{len(jobs)} renders and scores of {len(records)} cases in {time.time() - started:.1f} s "
          f"({args.jobs} workers; material and cases {prepared - started:.1f} s)")
    try:
        os.rmdir(work)
    except OSError:
        pass
    if args.check:
        problems = report.check(summary)
        for p in problems:
            print(f"CHECK FAILED: {p}", file=sys.stderr)
        if problems:
            return 1
        print("check: every figure computed and sane")
    return 0


if __name__ == "__main__":
    sys.exit(main())
