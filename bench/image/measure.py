"""Degradations and figures for the image stages, after issue 26's descriptions: a delayed
channel and its residual lag, a wandering level difference and its spread, and the harm done
to untouched material."""

import numpy as np
from scipy import signal

EPS = 1e-20


def delay_channel(x, channel, samples):
    """One channel delayed by `samples` (fractional ones through the spectrum)."""
    out = x.astype(np.float64).copy()
    n = len(x)
    m = 1 << int(np.ceil(np.log2(n + 256)))
    k = np.fft.rfftfreq(m)
    y = np.fft.irfft(np.fft.rfft(out[:, channel], m) * np.exp(-2j * np.pi * k * samples), m)
    out[:, channel] = y[:n]
    return out.astype(np.float32)


def gcc_phat_lag(x, max_lag=128, upsample=32):
    """Delay of the right channel behind the left, in samples, by the phase transform."""
    l, r = x[:, 0].astype(np.float64), x[:, 1].astype(np.float64)
    n = 1 << int(np.ceil(np.log2(2 * len(l))))
    cross = np.fft.rfft(r, n) * np.conj(np.fft.rfft(l, n))
    mag = np.abs(cross)
    w = np.where(mag > mag.max() * 1e-6, 1.0 / (mag + EPS), 0.0)
    cc = np.fft.irfft(cross * w, n * upsample)
    span = max_lag * upsample
    win = np.concatenate([cc[-span:], cc[:span + 1]])
    i = int(np.argmax(win))
    d = 0.0
    if 0 < i < len(win) - 1:
        y0, y1, y2 = win[i - 1], win[i], win[i + 1]
        den = y0 - 2 * y1 + y2
        d = 0.5 * (y0 - y2) / den if den != 0 else 0.0
    return (i + d - span) / upsample


def wander_curve(frames, rate, depth_db, max_hz, seed, min_hz=0.05):
    """A slow random level difference in dB: sines between min_hz and max_hz, random phases,
    standard deviation depth_db / 2."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    freqs = rng.uniform(min_hz, max_hz, 12)
    amps = 1.0 / (1.0 + freqs)
    d = sum(a * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) for a, f in zip(amps, freqs))
    return d * (depth_db / 2) / np.std(d)


def wander(x, rate, depth_db, max_hz, seed):
    d = wander_curve(len(x), rate, depth_db, max_hz, seed)
    g = np.stack([10 ** (d / 40), 10 ** (-d / 40)], axis=1)
    return (x * g).astype(np.float32)


def wander_per_band(x, rate, depth_db, max_hz, seed, edges=(300.0, 2000.0)):
    """A different wander in each of three bands (split by linear-phase filters)."""
    n = len(x)
    spectrum = np.fft.rfft(x.astype(np.float64), axis=0)
    f = np.fft.rfftfreq(n, 1 / rate)
    bounds = (0.0,) + tuple(edges) + (rate,)
    out = np.zeros_like(x, dtype=np.float64)
    for b in range(len(bounds) - 1):
        sel = (f >= bounds[b]) & (f < bounds[b + 1])
        part = np.fft.irfft(spectrum * sel[:, None], n, axis=0)
        d = wander_curve(n, rate, depth_db, max_hz, seed + 101 * b)
        out += part * np.stack([10 ** (d / 40), 10 ** (-d / 40)], axis=1)
    return out.astype(np.float32)


def ild_over_time(x, rate, frame_s=0.1):
    n = int(round(frame_s * rate))
    frames = len(x) // n
    p = (x[:frames * n].astype(np.float64) ** 2).reshape(frames, n, 2).mean(axis=1)
    return 10 * np.log10((p[:, 0] + EPS) / (p[:, 1] + EPS)), p.sum(axis=1)


def ild_wander(out, original, rate, frame_s=0.1, skip_s=0.0):
    a, pa = ild_over_time(original, rate, frame_s)
    b, _ = ild_over_time(out, rate, frame_s)
    keep = pa > np.percentile(pa, 95) * 1e-4
    keep[:int(skip_s / frame_s)] = False
    return float(np.std(b[keep] - a[keep]))


def si_sdr(est, ref):
    est = est.astype(np.float64).ravel()
    ref = ref.astype(np.float64).ravel()
    a = np.dot(est, ref) / (np.dot(ref, ref) + EPS)
    t = a * ref
    return float(10 * np.log10(np.dot(t, t) / (np.dot(est - t, est - t) + EPS)))


def largest_band_change(out, ref, rate, fmin=25.0, fmax=20000.0, range_db=80.0):
    """Largest change of a third-octave band's long-term level, per channel, over the bands
    within range_db of the loudest."""
    fmax = min(fmax, rate / 2 * 0.95)
    centres = 1000 * 2.0 ** (np.arange(-16, 14) / 3)
    centres = centres[(centres >= fmin) & (centres <= fmax)]
    n = 1 << 15
    worst = 0.0
    for c in range(out.shape[1]):
        f, po = signal.welch(out[:, c], rate, nperseg=n)
        _, pr = signal.welch(ref[:, c], rate, nperseg=n)
        lv_o, lv_r = [], []
        for fc in centres:
            sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
            lv_o.append(10 * np.log10(po[sel].sum() + EPS))
            lv_r.append(10 * np.log10(pr[sel].sum() + EPS))
        lv_o, lv_r = np.array(lv_o), np.array(lv_r)
        keep = lv_r > lv_r.max() - range_db
        worst = max(worst, float(np.max(np.abs(lv_o[keep] - lv_r[keep]))))
    return worst
