"""Stereo test material for the image stages: fluidsynth stems (its reverb and chorus make real
stereo) and a drum stem sequenced from a Hydrogen kit, each a function of a seed."""

import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from wavio import read_wav, write_wav  # noqa: E402

SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
KITS = "/usr/share/hydrogen/data/drumkits"


def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, tempo, tracks):
    """tracks: list of (channel, program, pan, [(beat, length, pitch, velocity)])."""
    tpq = 480
    chunks = []
    for ch, prog, pan, notes in tracks:
        ev = [(0, bytes([0xC0 | ch, prog])), (0, bytes([0xB0 | ch, 10, pan])),
              (0, bytes([0xB0 | ch, 91, 70])), (0, bytes([0xB0 | ch, 93, 40]))]
        for beat, length, pitch, vel in notes:
            t0 = int(beat * tpq)
            ev.append((t0, bytes([0x90 | ch, pitch, vel])))
            ev.append((t0 + int(length * tpq), bytes([0x80 | ch, pitch, 0])))
        ev.sort(key=lambda e: e[0])
        data, last = b"", 0
        for t, e in ev:
            data += _vlq(t - last) + e
            last = t
        data += b"\x00\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(data)) + data)
    us = int(60e6 / tempo)
    meta = b"\x00\xff\x51\x03" + us.to_bytes(3, "big") + b"\x00\xff\x2f\x00"
    chunks.insert(0, b"MTrk" + struct.pack(">I", len(meta)) + meta)
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), tpq) + b"".join(chunks))


def render_track(track, tempo, rate, seconds):
    with tempfile.TemporaryDirectory() as d:
        mid, wav = os.path.join(d, "a.mid"), os.path.join(d, "a.wav")
        write_midi(mid, tempo, [track])
        subprocess.run(["fluidsynth", "-ni", "-g", "0.6", "-r", str(rate), "-F", wav, "-T", "wav",
                        "-O", "float", SF2, mid], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, x = read_wav(wav)
    n = int(rate * seconds)
    out = np.zeros((n, 2), np.float32)
    m = min(n, len(x))
    out[:m] = x[:m]
    return out


def compose(rng, programs, pans, seconds, tempo):
    beats = seconds * tempo / 60
    scale = [0, 2, 4, 5, 7, 9, 11] if rng.random() < 0.5 else [0, 2, 3, 5, 7, 8, 10]
    root = 36 + int(rng.integers(0, 12))
    prog = [0, 5, 3, 4]
    bass, keys, pad, lead = [], [], [], []
    bar = 0
    while bar * 4 < beats:
        deg = prog[bar % 4]
        r = root + scale[deg]
        for off in (0, 1.5, 2, 3, 3.5):
            if rng.random() < 0.8:
                bass.append((bar * 4 + off, 0.45, r, int(rng.integers(70, 110))))
        chord = [r + 24 + scale[(deg + k) % 7] - scale[deg] + (12 if deg + k >= 7 else 0) for k in (0, 2, 4)]
        for off in (0.5, 1.5, 2.5, 3.5):
            if rng.random() < 0.85:
                for p in chord:
                    keys.append((bar * 4 + off, 0.4, p, int(rng.integers(50, 95))))
        for p in chord:
            pad.append((bar * 4, 3.9, p - 12, 60))
        if bar % 2 == 1:
            t = bar * 4
            while t < bar * 4 + 4:
                ln = float(rng.choice([0.5, 1.0, 0.25]))
                lead.append((t, ln * 0.9, r + 36 + scale[int(rng.integers(0, 7))], int(rng.integers(60, 110))))
                t += ln
        bar += 1
    notes = [bass, keys, pad, lead]
    return [(i, programs[i], pans[i], notes[i]) for i in range(4)]


def drums(rng, kit, rate, seconds, tempo, pans):
    import glob
    def load(pattern):
        files = sorted(glob.glob(os.path.join(KITS, kit, pattern)))
        if not files:
            return None
        _, x = read_wav_any(files[len(files) // 2], rate)
        return x.mean(axis=1)
    parts = {"kick": load("*ick*"), "snare": load("*nare*"), "hat": load("*at*los*") if load("*at*los*") is not None else load("*at*")}
    n = int(rate * seconds)
    out = np.zeros((n, 2), np.float32)
    beat = 60.0 / tempo
    t = 0.0
    k = 0
    while t < seconds:
        for role, pan, hits in (("kick", pans[0], (0, 2.5)), ("snare", pans[1], (1, 3)), ("hat", pans[2], (0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5))):
            s = parts[role]
            if s is None:
                continue
            for h in hits:
                if rng.random() < 0.1:
                    continue
                at = int((t + h * beat + rng.normal(0, 0.004)) * rate)
                if at < 0 or at >= n:
                    continue
                v = float(np.clip(rng.normal(0.8, 0.12), 0.3, 1.0))
                m = min(len(s), n - at)
                g = np.array([np.cos(pan * np.pi / 2), np.sin(pan * np.pi / 2)]) * v
                out[at:at + m] += s[:m, None] * g[None, :]
        t += 4 * beat
        k += 1
    return out


def read_wav_any(path, rate):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar", str(rate), "-"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return rate, np.frombuffer(r.stdout, dtype="<f4").reshape(-1, 2).copy()


def piece(seed, rate, seconds, programs, pans, kit, drum_pans):
    """Returns {stem name: (frames, 2) float32}, the mix being their sum."""
    rng = np.random.default_rng(seed)
    tempo = float(rng.integers(90, 130))
    stems = {}
    for name, tr in zip(("bass", "keys", "pad", "lead"), compose(rng, programs, pans, seconds, tempo)):
        stems[name] = render_track(tr, tempo, rate, seconds)
    stems["drums"] = drums(rng, kit, rate, seconds, tempo, drum_pans)
    return stems


SETS = {
    # tuning set
    "a": dict(seed=11, rate=44100, seconds=24.0, programs=(33, 0, 48, 81), pans=(64, 40, 88, 70), kit="GMRockKit", drum_pans=(0.5, 0.45, 0.62)),
    # held-out set: other instruments, kit, rate and pans
    "b": dict(seed=23, rate=48000, seconds=24.0, programs=(38, 4, 89, 56), pans=(60, 90, 30, 50), kit="TR808EmulationKit", drum_pans=(0.5, 0.55, 0.35)),
}

if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, settings in SETS.items():
        stems = piece(**settings)
        mix = sum(stems.values())
        peak = np.max(np.abs(mix))
        g = 0.7 / peak
        for s, x in stems.items():
            write_wav(os.path.join(out, f"{name}_{s}.wav"), settings["rate"], x * g)
        write_wav(os.path.join(out, f"{name}_mix.wav"), settings["rate"], mix * g)
        print(name, "done", {s: float(np.sqrt(np.mean(x ** 2)) * g) for s, x in stems.items()})
