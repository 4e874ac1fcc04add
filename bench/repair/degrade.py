"""The damage generators and separators leave, made on purpose so that the clean original is known.

Every function takes float arrays of shape (frames, channels) and returns one of the same shape,
lined up with its input: what is scored later is the damage, never a shift in time.
"""

import os
import struct
import subprocess
import tempfile

import numpy as np
from scipy import signal

from audio import fit_length, read_wav


def lowpass(x, rate, cutoff_hz):
    """A steep linear-phase low-pass (Kaiser-windowed sinc, about 120 dB down within 100 Hz of
    the cut-off), applied without delay: what a model running at a lower rate leaves."""
    taps = signal.firwin(4095, cutoff_hz, window=("kaiser", 12.0), fs=rate)
    return signal.fftconvolve(x, taps[:, None], mode="same", axes=0).astype(np.float32)


def _lag(a, b, max_lag):
    """The lag of b behind a, in whole samples, by cross-correlation of their channel sums."""
    a = a.sum(axis=1) if a.ndim > 1 else a
    b = b.sum(axis=1) if b.ndim > 1 else b
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    r = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    r = np.concatenate([r[-max_lag:], r[:max_lag + 1]])
    return int(np.argmax(r)) - max_lag


def lossy_round_trip(x, rate, codec, kbps):
    """x encoded and decoded again (codec "mp3" through lame, "aac" through FFmpeg's encoder),
    with the codecs' own low-pass set out of the way, lined up again with x."""
    with tempfile.TemporaryDirectory(prefix="quorvane-lossy-") as tmp:
        src = os.path.join(tmp, "in.wav")
        back = os.path.join(tmp, "back.wav")
        # Both encoders take 16-bit PCM, as a user's tools would hand it over.
        pcm = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2")
        _write_pcm16(src, rate, pcm)
        if codec == "mp3":
            enc = os.path.join(tmp, "enc.mp3")
            subprocess.run(["lame", "--quiet", "-b", str(kbps), "-q", "2", "--lowpass", "20.5", src, enc],
                           check=True, stdin=subprocess.DEVNULL)
            subprocess.run(["lame", "--quiet", "--decode", enc, back], check=True, stdin=subprocess.DEVNULL)
        elif codec == "aac":
            enc = os.path.join(tmp, "enc.m4a")
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-c:a", "aac",
                            "-b:a", f"{kbps}k", "-cutoff", "20500", enc], check=True)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", enc, "-c:a", "pcm_f32le",
                            back], check=True)
        else:
            raise ValueError(codec)
        _, y = read_wav(back)
    lag = _lag(x, y, 4096)
    y = y[lag:] if lag >= 0 else np.concatenate([np.zeros((-lag, y.shape[1]), np.float32), y])
    return fit_length(y, len(x)).astype(np.float32)


def _write_pcm16(path, rate, pcm):
    payload = pcm.tobytes()
    channels = pcm.shape[1]
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16, 1,
                            channels, rate, rate * channels * 2, channels * 2, 16, b"data", len(payload)))
        f.write(payload)


def active_rms(x, rate, frame_s=0.05, below_db=40.0):
    """The RMS of the frames that hold the signal (within `below_db` of its loudest 5 %)."""
    n = int(frame_s * rate)
    frames = len(x) // n
    e = (x[:frames * n].astype(np.float64) ** 2).reshape(frames, n, -1).mean(axis=(1, 2))
    top = np.percentile(e, 95)
    return float(np.sqrt(np.mean(e[e > top * 10 ** (-below_db / 10)])))


def bleed(stem, others, rate, level_db):
    """The stem with the other stems leaking in `level_db` below it (by their active RMS).
    Returns (the degraded stem, the bleed that was added)."""
    leak = sum(others).astype(np.float64)
    leak *= active_rms(stem, rate) * 10 ** (level_db / 20) / active_rms(leak, rate)
    return (stem + leak).astype(np.float32), leak.astype(np.float32)


def smear(x, n_fft, hop, frames):
    """A separation mask's temporal smoothing: each STFT magnitude replaced by the mean over
    `frames` neighbouring frames (centred, so onsets stay where they were), phases kept."""
    kernel = np.ones(frames) / frames
    out = np.empty_like(x)
    for c in range(x.shape[1]):
        _, _, z = signal.stft(x[:, c], nperseg=n_fft, noverlap=n_fft - hop, window="hann")
        mag = signal.convolve(np.abs(z), kernel[None, :], mode="same")
        _, y = signal.istft(mag * np.exp(1j * np.angle(z)), nperseg=n_fft, noverlap=n_fft - hop,
                            window="hann")
        out[:, c] = fit_length(y[:, None], len(x))[:, 0]
    return out.astype(np.float32)


def wander_curve(frames, rate, depth_db, max_hz, seed):
    """A slow random level difference in dB: a sum of sines between 0.05 Hz and `max_hz` with
    random phases, scaled to a standard deviation of depth_db / 2 (peaks near depth_db)."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    freqs = rng.uniform(0.05, max_hz, 12)
    amps = 1.0 / (1.0 + freqs)           # the slower the drift, the larger
    d = sum(a * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) for a, f in zip(amps, freqs))
    return d * (depth_db / 2) / np.std(d)


def wander(x, rate, depth_db, max_hz, seed):
    """The image wandering: the level difference between the channels moved by a slow random
    curve, half of it on each channel. Returns (degraded, curve in dB)."""
    d = wander_curve(len(x), rate, depth_db, max_hz, seed)
    gains = np.stack([10 ** (d / 40), 10 ** (-d / 40)], axis=1)
    return (x * gains).astype(np.float32), d


def delay_channel(x, channel, samples):
    """One channel delayed by `samples`, which may be fractional (a band-limited shift through
    the spectrum of the zero-padded signal)."""
    out = x.copy()
    pad = int(np.ceil(abs(samples))) + 64
    y = np.concatenate([x[:, channel].astype(np.float64), np.zeros(pad)])
    if float(samples).is_integer():
        shifted = np.concatenate([np.zeros(int(samples)), y])[:len(y)]
    else:
        n = len(y)
        k = np.fft.rfftfreq(n)
        shifted = np.fft.irfft(np.fft.rfft(y) * np.exp(-2j * np.pi * k * samples), n)
    out[:, channel] = shifted[:len(x)]
    return out.astype(np.float32)


def sine(rate, seconds, freq, level_db):
    """A stereo sine at `level_db` dBFS peak."""
    t = np.arange(int(rate * seconds)) / rate
    s = 10 ** (level_db / 20) * np.sin(2 * np.pi * freq * t)
    return np.stack([s, s], axis=1).astype(np.float32)
