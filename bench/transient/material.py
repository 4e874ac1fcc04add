"""Ground-truth material for tuning and checking the transient restoration: drum stems sequenced
from Hydrogen kits' recorded samples, and plucked or struck instruments rendered by fluidsynth from
MIDI written here. Everything follows from a seed. Two sets: "tune" and "check" (other seeds, kit,
instruments and smearing settings)."""

import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
from scipy import signal
from scipy.io import wavfile

KITS = "/usr/share/hydrogen/data/drumkits"
SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100


def read_audio(path):
    if path.endswith(".flac"):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "x.wav")
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c:a", "pcm_f32le", out],
                           check=True, stdin=subprocess.DEVNULL)
            return read_audio(out)
    rate, x = wavfile.read(path)
    if x.dtype.kind == "i":
        x = x / float(np.iinfo(x.dtype).max)
    x = x.astype(np.float64)
    if x.ndim == 1:
        x = x[:, None]
    return rate, x


def write_wav(path, x):
    wavfile.write(path, RATE, np.asarray(x, np.float32))


def kit_layers(kit):
    """{instrument name (lower case): [(max velocity, samples mono at RATE)]}"""
    folder = os.path.join(KITS, kit)
    root = ET.parse(os.path.join(folder, "drumkit.xml")).getroot()
    strip = lambda t: t.split("}")[-1]
    out = {}
    for inst in root.iter():
        if strip(inst.tag) != "instrument":
            continue
        name = next(c.text for c in inst if strip(c.tag) == "name").strip().lower()
        layers = []
        for layer in inst.iter():
            if strip(layer.tag) != "layer":
                continue
            fields = {strip(c.tag): c.text for c in layer}
            rate, x = read_audio(os.path.join(folder, fields["filename"]))
            x = x.mean(axis=1)
            if rate != RATE:
                g = np.gcd(rate, RATE)
                x = signal.resample_poly(x, RATE // g, rate // g)
            layers.append((float(fields.get("max", 1)), x))
        if layers:
            out[name] = sorted(layers, key=lambda l: l[0])
    return out


def find(layers, *words):
    for name in layers:
        if any(w in name for w in words):
            return layers[name]
    raise KeyError(words)


def drums(seed, kit, seconds):
    rng = np.random.default_rng(seed)
    layers = kit_layers(kit)
    roles = {"kick": find(layers, "kick"), "snare": find(layers, "snare"),
             "hat": find(layers, "closed", "hat"), "tom": find(layers, "tom"),
             "clap": find(layers, "clap", "stick", "rim")}
    pan = {"kick": 0.0, "snare": -0.1, "hat": -0.4, "tom": 0.3, "clap": 0.2}
    tempo = rng.uniform(80, 140)
    beat = 60.0 / tempo
    n = int(seconds * RATE)
    out = np.zeros((n + 8 * RATE, 2))
    t = 0.3
    bar = 0
    while t < seconds - 0.5:
        if rng.random() < 0.12:            # a bar left out: a gap in the stem
            t += 4 * beat
            bar += 1
            continue
        steps = 16 if rng.random() < 0.5 else 8
        for s in range(steps):
            at = t + s * 4 * beat / steps + rng.normal(0, 0.003)
            hits = []
            if rng.random() < (0.7 if s % steps == 0 else 0.15 if s % 2 == 0 else 0.05):
                hits.append(("kick", rng.uniform(0.6, 1.0)))
            if s % (steps // 2) == steps // 4 and rng.random() < 0.9:
                hits.append(("snare", rng.uniform(0.6, 1.0)))
            if rng.random() < 0.6:
                hits.append(("hat", rng.uniform(0.2, 0.8)))
            if rng.random() < 0.06:
                hits.append(("tom", rng.uniform(0.4, 0.9)))
            if rng.random() < 0.04:
                hits.append(("clap", rng.uniform(0.4, 0.9)))
            for role, v in hits:
                layer = next(x for m, x in roles[role] if v <= m + 1e-9)
                i = int(at * RATE)
                seg = layer[: n + 8 * RATE - i] * v
                p = pan[role]
                out[i:i + len(seg), 0] += seg * np.sqrt(0.5 * (1 - p))
                out[i:i + len(seg), 1] += seg * np.sqrt(0.5 * (1 + p))
        t += 4 * beat
        bar += 1
    out = out[:n]
    return out * (0.5 / np.max(np.abs(out)))


def _vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(b))


def melodic(seed, program, low, high, seconds, poly):
    """Notes with gaps, velocities and chords, from a seed, rendered through fluidsynth."""
    rng = np.random.default_rng(seed)
    ppq, tempo = 480, rng.uniform(80, 130)
    ev = [(0, 0, b"\xFF\x51\x03" + struct.pack(">I", int(60e6 / tempo))[1:]), (0, 1, bytes([0xC0, program]))]
    beats = seconds * tempo / 60
    b = 0.5
    while b < beats - 1:
        length = float(rng.choice([0.25, 0.5, 0.5, 1.0, 1.5]))
        if rng.random() < 0.15:
            b += length + rng.choice([1.0, 2.0])
            continue
        base = int(rng.integers(low, high))
        for k in range(int(rng.integers(1, poly + 1))):
            pitch = min(127, base + [0, 4, 7, 12][k])
            vel = int(np.clip(rng.normal(85, 20), 25, 127))
            on = int(b * ppq)
            off = int((b + length * rng.uniform(0.5, 1.0)) * ppq)
            ev += [(on, 3, bytes([0x90, pitch, vel])), (off, 2, bytes([0x80, pitch, 0]))]
        b += length
    ev.append((int(beats * ppq), 4, bytes([0xB0, 91, 0])))
    ev.sort(key=lambda e: (e[0], e[1]))
    track, last = bytearray(), 0
    for tick, _, data in ev:
        track += _vlq(tick - last) + data
        last = tick
    track += b"\x00\xFF\x2F\x00"
    with tempfile.TemporaryDirectory() as tmp:
        mid, wav = os.path.join(tmp, "m.mid"), os.path.join(tmp, "m.wav")
        with open(mid, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(track)) + track)
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE),
                        "-O", "float", "-T", "wav", "-F", wav, SF2, mid],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        _, x = read_audio(wav)
    n = int(seconds * RATE)
    x = np.concatenate([x, np.zeros((max(0, n - len(x)), x.shape[1]))])[:n]
    return x * (0.5 / np.max(np.abs(x)))


SETS = {
    "tune": [
        ("drums_rock", lambda s: drums(1, "GMRockKit", s)),
        ("piano", lambda s: melodic(2, 0, 48, 80, s, 3)),
        ("guitar", lambda s: melodic(3, 24, 45, 72, s, 2)),
        ("bass", lambda s: melodic(4, 33, 28, 48, s, 1)),
        ("drums_rock_b", lambda s: drums(5, "GMRockKit", s)),
        ("cleangtr", lambda s: melodic(6, 27, 45, 76, s, 3)),
        ("vibes", lambda s: melodic(7, 11, 55, 84, s, 2)),
        ("strings", lambda s: melodic(8, 48, 48, 76, s, 3)),
        ("pizzicato", lambda s: melodic(9, 45, 45, 80, s, 2)),
    ],
    "check": [
        ("drums_808", lambda s: drums(11, "TR808EmulationKit", s)),
        ("drums_rock2", lambda s: drums(12, "GMRockKit", s)),
        ("harp", lambda s: melodic(13, 46, 50, 84, s, 2)),
        ("steelgtr", lambda s: melodic(14, 25, 45, 72, s, 3)),
        ("slapbass", lambda s: melodic(15, 36, 28, 50, s, 1)),
        ("marimba", lambda s: melodic(16, 12, 55, 85, s, 2)),
        ("epiano", lambda s: melodic(17, 4, 48, 76, s, 3)),
        ("organ", lambda s: melodic(18, 16, 48, 76, s, 3)),
    ],
}

if __name__ == "__main__":
    out_dir, seconds = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 12.0
    os.makedirs(out_dir, exist_ok=True)
    for set_name, items in SETS.items():
        for name, make in items:
            if os.path.exists(os.path.join(out_dir, f"{set_name}-{name}.wav")):
                continue
            write_wav(os.path.join(out_dir, f"{set_name}-{name}.wav"), make(seconds))
            print(set_name, name, flush=True)
