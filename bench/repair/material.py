"""Music with a ground truth: each stem rendered alone, a mix being their exact sum.

The melodic stems (bass, keys, strings, lead) are MIDI written here and played by fluidsynth from
a General MIDI soundfont; the drum stem is sequenced from a Hydrogen drum kit's recorded samples
with velocity layers, humanised timing and velocities, choked hi-hats, fills and breaks. Everything
follows from a piece's seed, so the same plan always gives the same samples.
"""

import dataclasses
import hashlib
import json
import os
import re
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
from scipy import signal

from audio import decode, fit_length, read_wav, write_wav

SOUNDFONT_DIR = "/usr/share/sounds/sf2"
DRUMKIT_DIR = "/usr/share/hydrogen/data/drumkits"
STEMS = ("drums", "bass", "keys", "strings", "lead")
MELODIC = STEMS[1:]

# Bumped whenever what a plan renders to changes, so cached material is made again.
MATERIAL_VERSION = 3


@dataclasses.dataclass(frozen=True)
class PieceSpec:
    """What a piece is made of; its samples follow from these fields alone."""
    name: str
    seed: int
    rate: int
    seconds: float
    soundfont: str            # file name under SOUNDFONT_DIR
    kit: str                  # folder name under DRUMKIT_DIR
    programs: tuple           # GM programs of bass, keys, strings, lead
    pans: tuple = (64, 44, 84, 72, 64)   # CC 10 of bass, keys, strings, lead; drums' spread centre
    mix_peak_db: float = -3.0

    def key(self):
        text = json.dumps([MATERIAL_VERSION, dataclasses.asdict(self)], sort_keys=True)
        return hashlib.sha1(text.encode()).hexdigest()[:12]


# ---------------------------------------------------------------------------------------------
# Composition

_MAJOR = (0, 2, 4, 5, 7, 9, 11)
_MINOR = (0, 2, 3, 5, 7, 8, 10)
_PROGRESSIONS = ((0, 4, 5, 3), (5, 3, 0, 4), (0, 5, 3, 4), (0, 3, 4, 3), (1, 4, 0, 5), (0, 6, 5, 4))


@dataclasses.dataclass
class Note:
    start: float      # beats
    length: float     # beats
    pitch: int
    velocity: int


def _chord(scale, root, degree, octave):
    """The diatonic triad on `degree`, as MIDI notes from `octave`."""
    notes = []
    for step in (0, 2, 4):
        d = degree + step
        notes.append(root + 12 * octave + scale[d % 7] + 12 * (d // 7))
    return notes


def compose(seed, seconds):
    """Returns (tempo, {stem: [Note]}, drum hits [(beat, role, velocity 0..1)], bars)."""
    rng = np.random.default_rng(seed)
    tempo = float(rng.integers(88, 129))
    beats_total = seconds * tempo / 60.0
    bars = int(np.ceil(beats_total / 4.0))
    scale = _MAJOR if rng.random() < 0.6 else _MINOR
    root = int(rng.integers(0, 12))
    progression = _PROGRESSIONS[int(rng.integers(len(_PROGRESSIONS)))]
    notes = {stem: [] for stem in MELODIC}

    for bar in range(bars):
        degree = progression[bar % len(progression)]
        t0 = 4.0 * bar
        section_end = bar % 8 == 7
        # Bass: the chord's root on an eighth-note figure with rests; it drops out at a section's end.
        if not section_end:
            pattern = ((0, 0.75), (1.5, 0.4), (2, 0.75), (3, 0.4), (3.5, 0.4))
            for off, length in pattern:
                if off > 0 and rng.random() < 0.25:
                    continue
                pitch = _chord(scale, root, degree, 2)[0] + (12 if rng.random() < 0.15 else 0)
                vel = int(np.clip(rng.normal(92 if off in (0, 2) else 76, 8), 40, 127))
                notes["bass"].append(Note(t0 + off, length, pitch, vel))
        # Keys: chord stabs on the off-beats, sometimes an arpeggio.
        chord = _chord(scale, root, degree, 4)
        if rng.random() < 0.7:
            for off in (0.5, 1.5, 2.5, 3.5):
                if rng.random() < 0.15:
                    continue
                vel = int(np.clip(rng.normal(70, 10), 30, 120))
                for p in chord:
                    notes["keys"].append(Note(t0 + off, 0.35, p, vel))
        else:
            for i, off in enumerate(np.arange(0, 4, 0.5)):
                vel = int(np.clip(rng.normal(66, 9), 30, 120))
                notes["keys"].append(Note(t0 + off, 0.45, chord[i % 3] + 12 * (i // 3 % 2), vel))
        # Strings: the chord held for the bar, from the second bar on.
        if bar >= 1:
            vel = int(np.clip(rng.normal(62, 6), 30, 110))
            for p in _chord(scale, root, degree, 3) + [_chord(scale, root, degree, 5)[0]]:
                notes["strings"].append(Note(t0, 3.9, p, vel))
        # Lead: a phrase over two bars, then two bars of rest, so the stem has gaps.
        if bar % 4 in (1, 2):
            t = t0
            while t < t0 + 4.0:
                length = float(rng.choice([0.5, 0.5, 1.0, 1.0, 1.5, 0.25]))
                if rng.random() < 0.2:
                    t += length
                    continue
                d = degree + int(rng.choice([0, 2, 4, 1, 3, 5, 7]))
                pitch = root + 60 + scale[d % 7] + 12 * (d // 7)
                vel = int(np.clip(rng.normal(88, 10), 40, 127))
                notes["lead"].append(Note(t, min(length, t0 + 4.0 - t) * 0.9, pitch, vel))
                t += length

    hits = []
    for bar in range(bars):
        t0 = 4.0 * bar
        if bar % 8 == 7:
            continue                      # a whole bar without drums: a real gap in the stem
        half_break = bar % 4 == 3         # the bar's second half left empty before a new phrase
        fill = bar % 8 == 3
        end = 2.0 if half_break else 4.0
        if bar % 8 == 0:
            hits.append((t0, "crash", 0.9))
        for off in np.arange(0, end, 0.5):
            accent = 0.75 if off % 1 == 0 else 0.5
            role = "hat_open" if (off == 3.5 and rng.random() < 0.3) else "hat"
            hits.append((t0 + off, role, accent))
        for off in (0.0, 2.5, 2.0) if rng.random() < 0.5 else (0.0, 2.0):
            if off < end:
                hits.append((t0 + off, "kick", 0.9))
        if rng.random() < 0.3 and 1.75 < end:
            hits.append((t0 + 1.75, "kick", 0.55))
        for off in (1.0, 3.0):
            if off < end:
                hits.append((t0 + off, "snare", 0.85))
        if rng.random() < 0.25:
            hits.append((t0 + 3.75, "snare", 0.3))   # a ghost note
        if fill:
            for i, off in enumerate(np.arange(2.0, 4.0, 0.25)):
                hits.append((t0 + off, ("tom_hi", "tom_mid", "tom_low")[min(i // 3, 2)], 0.7))
    # Humanise: velocities scatter, timing leans a few milliseconds either way.
    jitter_beats = 0.004 * tempo / 60.0
    hits = [(max(0.0, b + rng.normal(0, jitter_beats)), role, float(np.clip(v + rng.normal(0, 0.08), 0.05, 1.0)))
            for b, role, v in hits]
    return tempo, notes, hits, bars


# ---------------------------------------------------------------------------------------------
# MIDI and fluidsynth

def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, tempo, notes, program, pan, end_beats, channel=0, ppq=480):
    """A one-track standard MIDI file: tempo, program, pan, the notes, and an event at `end_beats`
    so that fluidsynth renders at least that long."""
    events = []   # (tick, order, bytes)
    events.append((0, 0, b"\xFF\x51\x03" + struct.pack(">I", int(round(60e6 / tempo)))[1:]))
    events.append((0, 1, bytes([0xC0 | channel, program])))
    events.append((0, 1, bytes([0xB0 | channel, 10, pan])))
    events.append((0, 1, bytes([0xB0 | channel, 7, 100])))
    for n in notes:
        on = int(round(n.start * ppq))
        off = max(on + 1, int(round((n.start + n.length) * ppq)))
        events.append((on, 3, bytes([0x90 | channel, n.pitch, n.velocity])))
        events.append((off, 2, bytes([0x80 | channel, n.pitch, 0])))
    events.append((int(round(end_beats * ppq)), 4, bytes([0xB0 | channel, 91, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    last = 0
    for tick, _, data in events:
        track += _vlq(tick - last) + data
        last = tick
    track += b"\x00\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def render_midi(midi_path, soundfont, rate, out_path):
    """Plays a MIDI file through fluidsynth into a float WAV, dry (no reverb, no chorus)."""
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(rate),
                    "-O", "float", "-T", "wav", "-F", out_path, soundfont, midi_path],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------------------------------------
# Drums

_ROLE_PATTERNS = {
    "kick": r"kick",
    "snare": r"^snare( 1)?$",
    "hat": r"(hat closed|closed hat)",
    "hat_open": r"(hat open|open hat)",
    "crash": r"(crash|cymbal)",
    "tom_hi": r"(tom 1|tom hi)",
    "tom_mid": r"(tom 2|tom mid)",
    "tom_low": r"(floor tom|tom low)",
}
# Where each piece of the kit sits, from the drummer's side: -1 left, +1 right.
_ROLE_PAN = {"kick": 0.0, "snare": -0.05, "hat": -0.35, "hat_open": -0.35, "crash": 0.45,
             "tom_hi": -0.2, "tom_mid": 0.15, "tom_low": 0.4}


def _strip_namespaces(root):
    for e in root.iter():
        if isinstance(e.tag, str) and e.tag.startswith("{"):
            e.tag = e.tag.split("}", 1)[1]
    return root


def load_kit(kit, rate):
    """{role: [(min velocity, max velocity, gain, mono samples at `rate`)]} from a Hydrogen kit."""
    folder = os.path.join(DRUMKIT_DIR, kit)
    root = _strip_namespaces(ET.parse(os.path.join(folder, "drumkit.xml")).getroot())
    kit_roles = {}
    for inst in root.iter("instrument"):
        name = inst.findtext("name", "").strip().lower()
        role = next((r for r, pat in _ROLE_PATTERNS.items() if re.search(pat, name)), None)
        if role is None or role in kit_roles:
            continue
        gain = float(inst.findtext("gain", "1")) * float(inst.findtext("volume", "1"))
        layers = []
        for layer in inst.iter("layer"):
            path = os.path.join(folder, layer.findtext("filename"))
            src_rate, x = read_wav(path) if path.endswith(".wav") else decode(path)
            x = x.mean(axis=1).astype(np.float64)
            if src_rate != rate:
                g = np.gcd(src_rate, rate)
                x = signal.resample_poly(x, rate // g, src_rate // g)
            layers.append((float(layer.findtext("min", "0")), float(layer.findtext("max", "1")),
                           gain * float(layer.findtext("gain", "1")), x))
        kit_roles[role] = sorted(layers, key=lambda l: l[0])
    missing = [r for r in ("kick", "snare", "hat") if r not in kit_roles]
    if missing:
        raise ValueError(f"drum kit {kit} has no {missing}")
    return kit_roles


def sequence_drums(hits, tempo, kit_roles, rate, frames):
    """The drum stem: each hit the velocity's layer of its sample, scaled by velocity, panned;
    a closed hat chokes a ringing open one."""
    out = np.zeros((frames, 2))
    open_hat_end = {}
    hits = sorted(hits)
    for beat, role, velocity in hits:
        role = role if role in kit_roles else {"hat_open": "hat", "crash": "hat_open",
                                               "tom_hi": "snare", "tom_mid": "snare",
                                               "tom_low": "kick"}.get(role, "snare")
        if role not in kit_roles:
            continue
        layers = kit_roles[role]
        layer = next((l for l in layers if l[0] <= velocity <= l[1]), layers[-1])
        start = int(round(beat * 60.0 / tempo * rate))
        if start >= frames:
            continue
        x = layer[3][:frames - start] * layer[2] * velocity ** 1.5
        pan = _ROLE_PAN.get(role, 0.0)
        gl, gr = np.cos((pan + 1) * np.pi / 4), np.sin((pan + 1) * np.pi / 4)
        out[start:start + len(x), 0] += x * gl
        out[start:start + len(x), 1] += x * gr
        if role == "hat_open":
            open_hat_end[start] = (start + len(x), x, gl, gr)
        elif role == "hat":
            for s, (e, ox, ogl, ogr) in list(open_hat_end.items()):
                if s < start < e:
                    # Choke: take the open hat's rest away under a 10 ms fade.
                    rest = ox[start - s:]
                    fade = np.ones(len(rest))
                    n = min(len(rest), int(0.01 * rate))
                    fade[:n] = np.linspace(0, 1, n)
                    out[start:start + len(rest), 0] -= rest * fade * ogl
                    out[start:start + len(rest), 1] -= rest * fade * ogr
                    del open_hat_end[s]
    return out


# ---------------------------------------------------------------------------------------------
# Pieces

def render_piece(plan):
    """{stem: float32 (frames, 2)} of a piece, scaled together so that their sum peaks at
    plan.mix_peak_db."""
    frames = int(round(plan.seconds * plan.rate))
    tempo, notes, hits, bars = compose(plan.seed, plan.seconds)
    end_beats = plan.seconds * tempo / 60.0 + 1.0
    stems = {}
    with tempfile.TemporaryDirectory(prefix="quorvane-material-") as tmp:
        for i, stem in enumerate(MELODIC):
            midi = os.path.join(tmp, stem + ".mid")
            wav = os.path.join(tmp, stem + ".wav")
            write_midi(midi, tempo, notes[stem], plan.programs[i], plan.pans[i], end_beats)
            render_midi(midi, os.path.join(SOUNDFONT_DIR, plan.soundfont), plan.rate, wav)
            rate, x = read_wav(wav)
            assert rate == plan.rate
            stems[stem] = fit_length(x.astype(np.float64), frames)
    stems["drums"] = sequence_drums(hits, tempo, load_kit(plan.kit, plan.rate), plan.rate, frames)
    # Balance the stems against each other (drums and bass forward, the pad behind), then the mix.
    balance_db = {"drums": -12.0, "bass": -15.0, "keys": -19.0, "strings": -22.0, "lead": -17.0}
    for stem, x in stems.items():
        rms = np.sqrt(np.mean(x ** 2)) or 1.0
        stems[stem] = x * (10 ** (balance_db[stem] / 20) / rms)
    mix = sum(stems.values())
    scale = 10 ** (plan.mix_peak_db / 20) / np.max(np.abs(mix))
    return {stem: (x * scale).astype(np.float32) for stem, x in stems.items()}


def load_piece(plan, cache_dir):
    """The piece's stems from the cache, rendered there first if missing."""
    folder = os.path.join(cache_dir, "material", f"{plan.name}-{plan.key()}")
    paths = {stem: os.path.join(folder, stem + ".wav") for stem in STEMS}
    if not all(os.path.exists(p) for p in paths.values()):
        os.makedirs(folder, exist_ok=True)
        for stem, x in render_piece(plan).items():
            tmp = f"{paths[stem]}.{os.getpid()}.part"
            write_wav(tmp, plan.rate, x)
            os.replace(tmp, paths[stem])
    return {stem: read_wav(p)[1] for stem, p in paths.items()}
