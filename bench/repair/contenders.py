"""What the benchmark puts side by side: QuORVANE's renderer in each engine and setting, the free
LV2 plug-ins a user would reach for instead (through lv2apply), and the limits a repair could
reach at best."""

import functools
import subprocess

import numpy as np

AMOUNTS = ("phaseAlignment", "transientRestore", "bleedCleanup", "stereoDrift", "hfAirSynth",
           "tapeSaturation", "roomCoupling")

# The amount that promises to repair each class of damage.
MATCHING_AMOUNT = {"topend": "hfAirSynth", "bleed": "bleedCleanup", "attacks": "transientRestore",
                   "image": "stereoDrift", "delay": "phaseAlignment", "alias": "tapeSaturation"}

# The rows of the table, in order.
ROWS = ("untouched", "classic defaults", "classic amount at 1", "studio defaults",
        "studio amount at 1", "studio auto", "best free plug-in", "limit")


@functools.lru_cache(maxsize=None)
def renderer_features(render):
    """Which of the renderer's later options this build accepts, read from its --help."""
    text = subprocess.run([render, "--help"], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout
    return {"engine": "--engine" in text, "auto": "--auto" in text}


# Untouched material also goes through each amount alone at 1, for the harm each does.
AMOUNT_ROWS = tuple(f"{engine} {name} at 1" for engine in ("classic", "studio") for name in AMOUNTS)


def _amounts_of(row, cls):
    """The amounts a row sets (all seven, one of them at 1), or None for the defaults or auto."""
    words = row.split()
    if row.endswith("amount at 1"):
        alone = MATCHING_AMOUNT[cls]
    elif len(words) == 4 and words[1] in AMOUNTS:
        alone = words[1]
    else:
        return None
    return {name: 1 if name == alone else 0 for name in AMOUNTS}


def renderer_command(render, row, cls, src, dst):
    """The renderer's command line for a row of the table, or None where the row has no render."""
    features = renderer_features(render)
    engine = row.split()[0]
    if engine not in ("classic", "studio"):
        return None
    if engine == "studio" and not features["engine"]:
        return None
    if row == "studio auto" and not features["auto"]:
        return None
    cmd = [render, "-q", "--force", "--rate", "source", "--bit-depth", "32", "-j", "1", "-o", dst]
    if features["engine"]:
        cmd += ["--engine", engine]
    if row == "studio auto":
        cmd += ["--auto"]
    for name, value in (_amounts_of(row, cls) or {}).items():
        cmd += ["--set", f"{name}={value}"]
    return cmd + [src]


def row_applies(row, cls):
    """Whether a row means anything for a class: the alias test is of the saturation alone, and
    untouched material has no matching amount, no plug-in and no limit."""
    if cls == "alias":
        return row in ("untouched", "classic amount at 1", "studio amount at 1")
    if cls == "untouched":
        return row in ("untouched", "classic defaults", "studio defaults", "studio auto") or row in AMOUNT_ROWS
    if row in AMOUNT_ROWS:
        return False
    if row == "best free plug-in":
        return cls in PLUGIN_SETTINGS
    if row == "limit":
        return cls in ("topend", "bleed")
    return True


def row_available(render, row):
    """Whether this build can fill a row at all (the Studio rows need a renderer that has them)."""
    features = renderer_features(render)
    if row == "studio auto":
        return features["engine"] and features["auto"]
    if row.startswith("studio"):
        return features["engine"]
    return True


# ---------------------------------------------------------------------------------------------
# Free plug-ins

CALF = "http://calf.sourceforge.net/plugins/"
LSP = "http://lsp-plug.in/plugins/lv2/"


def _db(x):
    return 10 ** (x / 20)


def _scope(cutoff, share):
    """The exciter's scope (its high-pass before the harmonics), set by eye below the cut-off."""
    return float(np.clip(cutoff * share, 2000.0, 12000.0))


# A few sensible settings of each plug-in a user would pick, as (label, plug-in URI, function of
# the case giving the controls). Levels are set against the input's active RMS, as a user sets a
# threshold against the meter.
PLUGIN_SETTINGS = {
    "topend": [
        ("Calf Exciter, amount 1, scope 0.8 x cut-off", CALF + "Exciter",
         lambda c: {"amount": 1.0, "drive": 8.5, "freq": _scope(c["cutoff_hz"], 0.8)}),
        ("Calf Exciter, amount 2, scope 0.9 x cut-off", CALF + "Exciter",
         lambda c: {"amount": 2.0, "drive": 8.5, "freq": _scope(c["cutoff_hz"], 0.9)}),
        ("Calf Exciter, amount 2, harmonics 10, scope 0.9 x cut-off", CALF + "Exciter",
         lambda c: {"amount": 2.0, "drive": 10.0, "freq": _scope(c["cutoff_hz"], 0.9)}),
        ("Calf Exciter, amount 4, harmonics 10, scope 0.7 x cut-off", CALF + "Exciter",
         lambda c: {"amount": 4.0, "drive": 10.0, "freq": _scope(c["cutoff_hz"], 0.7)}),
    ],
    "bleed": [
        ("Calf Gate, threshold -12 dB re RMS, ratio 20, range -40 dB, 1/100 ms", CALF + "Gate",
         lambda c: {"threshold": c["rms"] * _db(-12), "ratio": 20.0, "range": _db(-40),
                    "attack": 1.0, "release": 100.0}),
        ("Calf Gate, threshold -20 dB re RMS, ratio 4, range -24 dB, 5/250 ms", CALF + "Gate",
         lambda c: {"threshold": c["rms"] * _db(-20), "ratio": 4.0, "range": _db(-24),
                    "attack": 5.0, "release": 250.0}),
        ("LSP Gate, threshold -15 dB re RMS, reduction -40 dB, 2/150 ms, lookahead 5 ms", LSP + "gate_stereo",
         lambda c: {"gt": c["rms"] * _db(-15), "gr": _db(-40), "at": 2.0, "rt": 150.0, "sla": 5.0}),
        ("LSP Expander (down), threshold -15 dB re RMS, ratio 4, 5/150 ms", LSP + "expander_stereo",
         lambda c: {"em": 0.0, "al": c["rms"] * _db(-15), "er": 4.0, "at": 5.0, "rt": 150.0}),
    ],
    "attacks": [
        ("Calf Transient Designer, attack +0.1", CALF + "TransientDesigner",
         lambda c: {"attack_boost": 0.1}),
        ("Calf Transient Designer, attack +0.15", CALF + "TransientDesigner",
         lambda c: {"attack_boost": 0.15}),
        ("Calf Transient Designer, attack +0.2, lookahead 3 ms", CALF + "TransientDesigner",
         lambda c: {"attack_boost": 0.2, "lookahead": 3.0}),
        ("Calf Transient Designer, attack +0.3, 10 ms", CALF + "TransientDesigner",
         lambda c: {"attack_boost": 0.3, "attack_time": 10.0}),
    ],
}


def plugin_command(uri, controls, src, dst):
    cmd = ["lv2apply", "-i", src, "-o", dst]
    for symbol, value in controls.items():
        cmd += ["-c", symbol, f"{value:.9g}"]
    return cmd + [uri]


def run(cmd):
    """Runs a child program with no terminal input; raises with its error output on failure."""
    result = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({result.returncode}): {result.stderr.strip()[-500:]}")
