"""Reading and writing the benchmark's audio: float WAV files, arrays of shape (frames, channels)."""

import struct
import subprocess

import numpy as np

_PCM = 1
_FLOAT = 3
_EXTENSIBLE = 0xFFFE


def read_wav(path):
    """Returns (rate, float32 array of shape (frames, channels)) from a PCM or float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == _EXTENSIBLE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    usable = len(samples) - len(samples) % (width * channels)
    samples = samples[:usable]
    if tag == _FLOAT and bits == 32:
        x = np.frombuffer(samples, dtype="<f4")
    elif tag == _FLOAT and bits == 64:
        x = np.frombuffer(samples, dtype="<f8")
    elif tag == _PCM and bits == 16:
        x = np.frombuffer(samples, dtype="<i2") / 32768.0
    elif tag == _PCM and bits == 24:
        raw = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    elif tag == _PCM and bits == 32:
        x = np.frombuffer(samples, dtype="<i4") / float(1 << 31)
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag}/{bits}")
    return rate, np.asarray(x, dtype=np.float32).reshape(-1, channels)


def write_wav(path, rate, x):
    """Writes x (frames, channels) as a 32-bit float WAV file."""
    x = np.asarray(x, dtype="<f4")
    if x.ndim == 1:
        x = x[:, None]
    frames, channels = x.shape
    payload = x.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16,
                         _FLOAT, channels, rate, rate * channels * 4, channels * 4, 32,
                         b"data", len(payload))
    with open(path, "wb") as f:
        f.write(header)
        f.write(payload)


def decode(path, rate=None, channels=None):
    """Any file FFmpeg reads, as float32 (frames, channels); resampled and remixed only if asked."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    src_rate, src_channels = (int(v) for v in probe.stdout.strip().split(",")[:2])
    rate = rate or src_rate
    channels = channels or src_channels
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le",
                          "-ac", str(channels), "-ar", str(rate), "-"],
                         check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return rate, np.frombuffer(out.stdout, dtype="<f4").reshape(-1, channels).copy()


def fit_length(x, frames):
    """x cut or padded with silence to exactly `frames` frames."""
    if len(x) >= frames:
        return x[:frames]
    pad = np.zeros((frames - len(x),) + x.shape[1:], dtype=x.dtype)
    return np.concatenate([x, pad])
