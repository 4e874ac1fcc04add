"""The benchmark's results: gathered per class and row, printed as one table, written as JSON,
drawn as one picture per class, and checked for sanity."""

import json
import math
import os

import numpy as np

import contenders
from cases import CLASSES

# The figures of each class: (key, column heading, how the cases are combined). "max" is used
# where a target bounds the worst case; "mean_abs" for a signed error.
FIGURES = {
    "topend": [("band_error_db", "err dB", "mean"), ("band_corr", "corr", "mean"),
               ("below_change_db", "below", "max")],
    "bleed": [("si_sdr_db", "SI-SDR", "mean"), ("gap_level_db", "gaps dB", "mean")],
    "attacks": [("si_sdr_db", "SI-SDR", "mean"), ("rise_vs_original_db", "rise dB", "mean")],
    "image": [("ild_wander_db", "wander", "mean")],
    "delay": [("residual_lag_samples", "samples", "mean_abs")],
    "untouched": [("si_sdr_db", "SI-SDR", "mean"), ("largest_band_change_db", "band dB", "max")],
    "alias": [("largest_alias_dbc", "dBc", "max")],
}
CLASS_TITLES = {"topend": "top end cut", "bleed": "bleed", "attacks": "smeared attacks",
                "image": "wandering image", "delay": "channel delay", "untouched": "untouched",
                "alias": "15k sine alias"}
SHORT_TITLES = {"topend": "top end", "bleed": "bleed", "attacks": "attacks", "image": "image",
                "delay": "delay", "untouched": "untouched", "alias": "alias"}
# The figure the best plug-in setting is chosen by, and whether higher is better; and the harm
# a setting may do at most to be chosen at all (an exciter that gets the band right by moving
# the bands below by 20 dB is no repair a user would keep).
HEADLINE = {"topend": ("band_error_db", False), "bleed": ("si_sdr_db", True), "attacks": ("si_sdr_db", True)}
HARM_BOUND = {"topend": ("below_change_db", 3.0)}


def _combine(values, how):
    values = [v for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))]
    if not values:
        return None
    if how == "max":
        return float(max(values))
    if how == "mean_abs":
        return float(np.mean(np.abs(values)))
    return float(np.mean(values))


def _aggregate(cls, results):
    figures = {key: _combine([r["figures"].get(key) for r in results], how) for key, _, how in FIGURES[cls]}
    lags = [abs(r["lag"]) for r in results if r["lag"] is not None]
    return {"status": "ok", "figures": figures, "max_abs_lag": max(lags) if lags else None,
            "cases": {r["case"]: {"figures": r["figures"], "lag": r["lag"]} for r in results}}


def summarise(set_name, render, records, results, timing):
    features = contenders.renderer_features(render)
    summary = {"set": set_name, "renderer": render, "renderer_features": features, "timing": timing,
               "rows": list(contenders.ROWS), "classes": {}, "plots": {},
               "cases": [{k: v for k, v in rec.items() if k not in ("input", "original")} for rec in records]}
    for cls in CLASSES:
        if not any(rec["cls"] == cls for rec in records):
            continue
        entry = {}
        for row in contenders.ROWS + (contenders.AMOUNT_ROWS if cls == "untouched" else ()):
            mine = [r for r in results if r["cls"] == cls and r["row"] == row]
            if not contenders.row_applies(row, cls):
                entry[row] = {"status": "not applicable"}
            elif not contenders.row_available(render, row):
                entry[row] = {"status": "not available"}
            elif row == "best free plug-in":
                entry[row] = _best_plugin(cls, mine)
            else:
                entry[row] = _aggregate(cls, mine)
        summary["classes"][cls] = entry
        summary["plots"][cls] = {r["row"]: r["plot"] for r in results
                                 if r["cls"] == cls and r["plot"] is not None and
                                 (r["row"] != "best free plug-in" or
                                  r["setting"] == entry["best free plug-in"].get("setting_index"))}
    return summary


def _best_plugin(cls, results):
    key, higher = HEADLINE[cls]
    tried = []
    for s in sorted({r["setting"] for r in results}):
        agg = _aggregate(cls, [r for r in results if r["setting"] == s])
        agg["setting"] = contenders.PLUGIN_SETTINGS[cls][s][0]
        agg["setting_index"] = s
        tried.append(agg)
    scored = [t for t in tried if t["figures"][key] is not None]
    if cls in HARM_BOUND:
        harm, bound = HARM_BOUND[cls]
        kept = [t for t in scored if t["figures"][harm] is not None and t["figures"][harm] <= bound]
        if not kept:
            # None is harmless enough: the least harmful one is what a careful user would keep.
            least = min(t["figures"][harm] for t in scored)
            kept = [t for t in scored if t["figures"][harm] == least]
        scored = kept
    best = dict(max(scored, key=lambda t: t["figures"][key] if higher else -t["figures"][key]))
    best["tried"] = [{"setting": t["setting"], **t["figures"]} for t in tried]
    return best


def _json_safe(v):
    if isinstance(v, float):
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        if math.isnan(v):
            return None
    if isinstance(v, dict):
        return {k: _json_safe(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_json_safe(x) for x in v]
    if isinstance(v, np.generic):
        return _json_safe(v.item())
    return v


def write_json(summary, path):
    with open(path, "w") as f:
        json.dump(_json_safe(summary), f, indent=1)


# ---------------------------------------------------------------------------------------------
# Table

def _cell(v, key):
    if v is None:
        return "-"
    if math.isinf(v):
        return "inf"
    if key == "band_corr":
        return f"{round(v, 2) + 0.0:.2f}"     # no "-0.00" for a correlation of nothing
    return f"{v:.1f}" if abs(v) < 1000 else f"{v:.0f}"


def table(summary):
    classes = [c for c in CLASSES if c in summary["classes"]]
    width = 8
    label = 20
    groups = [(cls, FIGURES[cls], max(width * len(FIGURES[cls]), len(SHORT_TITLES[cls]) + 1)) for cls in classes]
    head1 = f"{'':<{label}}" + "".join(f"|{SHORT_TITLES[c]:^{w}}" for c, _, w in groups) + "| align"
    head2 = f"{'':<{label}}" + "".join("|" + "".join(f"{h:>{width}}" for _, h, _ in f).rjust(w) for _, f, w in groups) + "|   lag"
    lines = [head1, head2, "-" * len(head2)]
    for row in summary["rows"]:
        statuses = {summary["classes"][c][row]["status"] for c in classes}
        if statuses <= {"not available", "not applicable"} and "not available" in statuses:
            why = "the renderer has no --engine option" if row.startswith("studio") else "not built"
            if row == "studio auto" and summary["renderer_features"]["engine"]:
                why = "the renderer has no --auto option"
            lines.append(f"{row:<{label}}| not available ({why})")
            continue
        line = f"{row:<{label}}"
        lag = None
        for cls, figs, w in groups:
            e = summary["classes"][cls][row]
            part = ""
            for key, _, _ in figs:
                if e["status"] == "ok":
                    part += f"{_cell(e['figures'][key], key):>{width}}"
                elif e["status"] == "not available":
                    part += f"{'n/a':>{width}}"
                else:
                    part += " " * width
            line += "|" + part.rjust(w)
            if e["status"] == "ok" and e.get("max_abs_lag") is not None:
                lag = max(lag or 0, e["max_abs_lag"])
        lines.append(line + f"|{'' if lag is None else lag:>6}")
    lines.append("")
    lines.append("top end: err dB = mean absolute error of the third-octave band levels above the cut-off against the "
                 "original's, 100 ms frames; corr = correlation over time of that band's level with the original's; below = "
                 "largest change of a band below the cut-off, dB (worst case).")
    lines.append("bleed: SI-SDR against the true stem, dB; gaps dB = what is left in the true stem's gaps that is not the "
                 "stem, relative to the stem.  attacks: SI-SDR against the unsmeared stem; rise dB = climb in the 10 ms "
                 "before each attack's peak against the original's (0 = as sharp).")
    lines.append("image: wander = spread over time of the level difference between the channels against the original's, "
                 "dB.  delay: samples = delay left between the channels.  untouched: SI-SDR against the input; band dB = "
                 "largest third-octave change (worst case).  alias: largest alias of the tone through TAPE SATURATION at "
                 "1, dBc (worst case).  lag: largest lag found lining outputs up with inputs, samples.")
    for cls, entry in summary["classes"].items():
        best = entry.get("best free plug-in", {})
        if best.get("status") == "ok":
            key = HEADLINE[cls][0]
            rule = f"the best {key}"
            if cls in HARM_BOUND:
                rule += f" with {HARM_BOUND[cls][0]} at most {HARM_BOUND[cls][1]:g}, else the least harmful"
            lines.append(f"best free plug-in for {CLASS_TITLES[cls]} ({rule}): {best['setting']}")
            for t in best["tried"]:
                figs = ", ".join(f"{h} {_cell(t[k], k)}" for k, h, _ in FIGURES[cls])
                lines.append(f"    tried {t['setting']}: {figs}")
    lines += _amounts_table(summary)
    counts = {}
    for c in summary["cases"]:
        counts[c["cls"]] = counts.get(c["cls"], 0) + 1
    lines.append("cases: " + ", ".join(f"{CLASS_TITLES[c]} {counts[c]}" for c in classes) +
                 f"  (set '{summary['set']}'; limit: the original for the top end, the ideal ratio mask for bleed)")
    return "\n".join(lines)


def _amounts_table(summary):
    """Untouched material through each amount alone at 1: the harm each does."""
    entry = summary["classes"].get("untouched")
    if not entry:
        return []
    lines = ["", "untouched material, each amount alone at 1 (the others 0): SI-SDR of output against input (dB), "
             "largest third-octave band change (dB, worst case)"]
    engines = ("classic", "studio")
    lines.append(f"{'':<20}" + "".join(f"|{e:^16}" for e in engines))
    for name in contenders.AMOUNTS:
        line = f"{name:<20}"
        for engine in engines:
            e = entry[f"{engine} {name} at 1"]
            if e["status"] == "ok":
                f = e["figures"]
                line += f"|{_cell(f['si_sdr_db'], 'si_sdr_db'):>8}{_cell(f['largest_band_change_db'], 'x'):>8}"
            else:
                line += f"|{e['status']:>16}"
        lines.append(line)
    return lines


# ---------------------------------------------------------------------------------------------
# Sanity

def check(summary):
    """What must hold whatever the repair does: every figure there and finite where it applies,
    the untouched row scoring the damage as it is, the limits at their limit."""
    problems = []
    classes = summary["classes"]
    for cls, entry in classes.items():
        for row, e in entry.items():
            if e["status"] != "ok":
                continue
            for case, r in e["cases"].items():
                for key, _, _ in FIGURES[cls]:
                    v = r["figures"].get(key)
                    # An output that is an exact multiple of its reference has an infinite SI-SDR.
                    allowed_inf = key == "si_sdr_db" and v == float("inf")
                    if v is None or (isinstance(v, float) and (math.isnan(v) or (math.isinf(v) and not allowed_inf))):
                        problems.append(f"{cls} / {row} / {case}: {key} is {v}")
                if r["lag"] is not None and abs(r["lag"]) >= 4096:
                    problems.append(f"{cls} / {row} / {case}: lag {r['lag']} at the end of the search")
    untouched = {cls: entry["untouched"] for cls, entry in classes.items()}
    for cls, e in untouched.items():
        for case, r in e["cases"].items():
            f = r["figures"]
            if r["lag"] not in (0, None):
                problems.append(f"untouched {case}: lined up at lag {r['lag']}, not 0")
            if cls == "untouched" and not (f["si_sdr_db"] > 100 and f["largest_band_change_db"] < 0.01):
                problems.append(f"untouched {case}: SI-SDR {f['si_sdr_db']}, band change {f['largest_band_change_db']}")
            if cls == "topend" and not (f["below_change_db"] < 0.01 and f["band_error_db"] > 3 and f["band_corr"] < 0.9):
                problems.append(f"untouched {case}: the cut band scores as if repaired: {f}")
            if cls == "alias" and not f["largest_alias_dbc"] < -100:
                problems.append(f"untouched {case}: the test tone itself has an alias at {f['largest_alias_dbc']} dBc")
    for rec in summary["cases"]:
        if rec["cls"] == "delay":
            got = untouched["delay"]["cases"][rec["id"]]["figures"]["residual_lag_samples"]
            want = rec["facts"]["applied_lag_samples"]
            if abs(got - want) > 0.1:
                problems.append(f"untouched {rec['id']}: delay measured {got:.2f} samples, applied {want}")
    for cls in ("topend", "bleed"):
        if cls not in classes:
            continue
        limit = classes[cls]["limit"]
        for case, r in limit["cases"].items():
            f = r["figures"]
            if cls == "topend" and not (f["band_error_db"] < 1e-6 and f["band_corr"] > 0.9999):
                problems.append(f"limit {case}: the original scores {f} against itself")
            if cls == "bleed":
                before = untouched["bleed"]["cases"][case]["figures"]
                if not f["si_sdr_db"] > before["si_sdr_db"] + 1:
                    problems.append(f"limit {case}: the ideal mask gains no SI-SDR ({before['si_sdr_db']:.1f} -> {f['si_sdr_db']:.1f})")
                if not (before["gap_level_db"] is not None and f["gap_level_db"] < before["gap_level_db"]):
                    problems.append(f"limit {case}: the ideal mask leaves the gaps as they were")
    for cls, entry in classes.items():
        for row in ("untouched", "classic defaults", "classic amount at 1"):
            if row in entry and entry[row]["status"] not in ("ok", "not applicable"):
                problems.append(f"{cls} / {row}: {entry[row]['status']}")
    return problems


# ---------------------------------------------------------------------------------------------
# Pictures

STYLE = {"untouched": ("before (degraded)", "tab:red"), "classic defaults": ("classic defaults", "tab:orange"),
         "classic amount at 1": ("classic, amount at 1", "tab:brown"), "studio defaults": ("studio defaults", "tab:cyan"),
         "studio amount at 1": ("studio, amount at 1", "tab:blue"), "studio auto": ("studio auto", "tab:purple"),
         "best free plug-in": ("best free plug-in", "tab:green"), "limit": ("limit", "tab:olive")}


def _style(row, label=None):
    """Line style of a row; the input is drawn thick and underneath, so that outputs that barely
    change it leave it visible."""
    name, color = STYLE[row]
    if row == "untouched":
        return {"label": label or name, "color": color, "lw": 2.5, "alpha": 0.6, "zorder": 1}
    return {"label": name, "color": color, "lw": 1.0, "zorder": 2}


def plots(summary, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    paths = []
    for cls, data in summary["plots"].items():
        if not data:
            continue
        case = next(c for c in summary["cases"] if c["cls"] == cls)
        fig, ax = plt.subplots(figsize=(10, 5.5))
        title = f"{CLASS_TITLES[cls]}: {case['id']} ({summary['set']} set)"
        rows = [r for r in summary["rows"] if r in data]
        if cls == "topend":
            u = data["untouched"]
            ax.semilogx(u["freq"], u["original_db"], color="black", lw=2, label="original")
            for r in rows:
                if r != "limit":
                    ax.semilogx(data[r]["freq"], data[r]["db"], **_style(r))
            ax.axvline(case["facts"]["cutoff_hz"], color="k", ls=":", lw=1)
            ax.set_xlabel("frequency (Hz)")
            ax.set_ylabel("power spectral density (dB)")
            top = max(max(u["original_db"]), max(u["db"]))
            ax.set_ylim(top - 120, top + 10)
        elif cls == "bleed":
            u = data["untouched"]
            t = np.arange(len(u["db"])) * u["frame_s"]
            gaps = np.array(u["gaps"], bool)
            for i in np.flatnonzero(gaps):
                ax.axvspan(t[i], t[i] + u["frame_s"], color="0.9", lw=0)
            ax.plot(t, u["original_db"], color="black", lw=1.5, label="true stem (grey: its gaps)")
            for r in rows:
                ax.plot(t, data[r]["db"], **_style(r))
            # Six seconds around the stem's longest gap.
            longest, best, run = 0, 0, 0
            for i, g in enumerate(gaps):
                run = run + 1 if g else 0
                if run > longest:
                    longest, best = run, i
            centre = (best - longest / 2) * u["frame_s"]
            ax.set_xlim(max(0.0, centre - 3.0), max(6.0, centre + 3.0))
            ax.set_xlabel("time (s)")
            ax.set_ylabel("level in 50 ms re the stem's mean (dB)")
            ax.set_ylim(-90, 20)
        elif cls == "attacks":
            u = data["untouched"]
            t = u["start_s"] + np.arange(len(u["db"])) * u["step_s"]
            ax.plot(t, u["original_db"], color="black", lw=1.5, label="original (unsmeared)")
            for r in rows:
                ax.plot(t, data[r]["db"][:len(t)], **_style(r))
            ax.set_xlabel("time (s)")
            ax.set_ylabel("level in 2 ms windows (dB)")
            peak = max(u["original_db"])
            ax.set_ylim(peak - 60, peak + 6)
        elif cls == "image":
            for r in rows:
                d = np.array(data[r]["deviation_db"], float)
                ax.plot(np.arange(len(d)) * data[r]["frame_s"], d, **_style(r))
            ax.axhline(0, color="black", lw=1.5, label="original")
            ax.set_xlabel("time (s)")
            ax.set_ylabel("level difference L-R minus the original's (dB)")
        elif cls == "delay":
            for r in rows:
                ax.plot(data[r]["lags"], data[r]["cc"], **_style(r))
            ax.axvline(0, color="black", lw=1.5, label="no delay (the original)")
            ax.set_xlabel("lag of the right channel behind the left (samples)")
            ax.set_ylabel("phase-transform cross-correlation (normalised)")
        elif cls == "untouched":
            for r in rows:
                if r != "untouched":
                    ax.semilogx(data[r]["freq"], data[r]["change_db"], "o-", **_style(r), ms=3)
            # Each amount alone at 1, dashed.
            colours = matplotlib.colormaps["tab10"]
            for i, r in enumerate(r for r in contenders.AMOUNT_ROWS if r in data):
                ax.semilogx(data[r]["freq"], data[r]["change_db"], "--", color=colours(i % 10), lw=1,
                            label=r.replace(" at 1", " alone at 1"))
            ax.axhline(0, color="black", lw=1.5, label="untouched")
            ax.set_xlabel("third-octave band (Hz)")
            ax.set_ylabel("change of the band's level (dB)")
        elif cls == "alias":
            for r in rows:
                ax.plot(data[r]["freq"], data[r]["db"], **_style(r, "the test tone"))
            ax.set_xlabel("frequency (Hz)")
            ax.set_ylabel("level re the tone (dB)")
            ax.set_ylim(-180, 5)
        ax.set_title(title)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=8, loc="best")
        fig.tight_layout()
        path = os.path.join(out_dir, f"{cls}.png")
        fig.savefig(path, dpi=100)
        plt.close(fig)
        paths.append(path)
    return paths
