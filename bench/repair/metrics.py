"""Figures against a ground truth. Each takes float arrays of shape (frames, channels).

The figures are meant for music in general: nothing here knows how the benchmark's material was
made (onsets, gaps and bands are found in the signals themselves).
"""

import numpy as np
from scipy import signal

EPS = 1e-20


# ---------------------------------------------------------------------------------------------
# Alignment

def find_lag(out, ref, max_lag):
    """How many samples `out` lags behind `ref` (negative: ahead), within +-max_lag, from the
    cross-correlation of their channel sums."""
    a = ref.astype(np.float64).sum(axis=1)
    b = out.astype(np.float64).sum(axis=1)
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    r = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    r = np.concatenate([r[-max_lag:], r[:max_lag + 1]])
    if not np.any(r):
        return 0
    return int(np.argmax(np.abs(r))) - max_lag


def align(out, ref, max_lag=4096):
    """`out` moved to line up with `ref` and cut or padded to its length; returns (aligned, lag)."""
    lag = find_lag(out, ref, max_lag)
    if lag > 0:
        out = out[lag:]
    elif lag < 0:
        out = np.concatenate([np.zeros((-lag, out.shape[1]), out.dtype), out])
    if len(out) < len(ref):
        out = np.concatenate([out, np.zeros((len(ref) - len(out), out.shape[1]), out.dtype)])
    return out[:len(ref)], lag


# ---------------------------------------------------------------------------------------------
# Building blocks

def si_sdr(est, ref):
    """Scale-invariant signal-to-distortion ratio in dB, over all channels together; +inf when
    est is an exact multiple of ref."""
    est = est.astype(np.float64).ravel()
    ref = ref.astype(np.float64).ravel()
    est = est - est.mean()
    ref = ref - ref.mean()
    alpha = np.dot(est, ref) / max(np.dot(ref, ref), EPS)
    target = alpha * ref
    noise = est - target
    pn = np.dot(noise, noise)
    if pn == 0:
        return float("inf")
    return float(10 * np.log10(max(np.dot(target, target), EPS) / pn))


def third_octave_bands(fmin, fmax):
    """(low, high) edges of the standard third-octave bands (centres 1000 * 2^(k/3)) that lie
    within fmin..fmax."""
    bands = []
    for k in range(-20, 14):
        centre = 1000.0 * 2 ** (k / 3)
        lo, hi = centre * 2 ** (-1 / 6), centre * 2 ** (1 / 6)
        if lo >= fmin and hi <= fmax:
            bands.append((lo, hi))
    return bands


def bands_from(f_start, f_stop):
    """Third-octave bands from f_start up to f_stop; a remainder narrower than a twelfth of an
    octave joins the band below it."""
    edges = [f_start]
    while edges[-1] * 2 ** (1 / 3) < f_stop:
        edges.append(edges[-1] * 2 ** (1 / 3))
    if len(edges) > 1 and f_stop / edges[-1] < 2 ** (1 / 12):
        edges.pop()
    edges.append(f_stop)
    return list(zip(edges[:-1], edges[1:]))


def band_powers_over_time(x, rate, bands, frame_s=0.1):
    """Power in each band, both channels summed, in 100 ms Hann frames every 50 ms:
    shape (frames, bands)."""
    n = int(round(frame_s * rate))
    f, _, z = signal.stft(x.astype(np.float64).T, fs=rate, window="hann", nperseg=n,
                          noverlap=n // 2, boundary=None, padded=False)
    p = (np.abs(z) ** 2).sum(axis=0)           # (bins, frames)
    return np.stack([p[(f >= lo) & (f < hi)].sum(axis=0) for lo, hi in bands], axis=1)


def long_term_band_levels(x, rate, bands):
    """Each band's level over the whole signal, in dB."""
    spectrum = np.abs(np.fft.rfft(x.astype(np.float64), axis=0)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    p = spectrum.sum(axis=1)
    return np.array([10 * np.log10(p[(f >= lo) & (f < hi)].sum() + EPS) for lo, hi in bands])


def largest_band_change(out, ref, rate, fmin, fmax, range_db=80.0):
    """The largest change of a third-octave band's long-term level from ref to out, in dB, over
    the bands within range_db of ref's loudest (empty bands carry no meaning)."""
    bands = third_octave_bands(fmin, fmax)
    if not bands:
        return float("nan"), []
    a = long_term_band_levels(ref, rate, bands)
    b = long_term_band_levels(out, rate, bands)
    keep = a > a.max() - range_db
    changes = np.where(keep, b - a, np.nan)
    return float(np.nanmax(np.abs(changes))), list(zip([np.sqrt(lo * hi) for lo, hi in bands], changes))


# ---------------------------------------------------------------------------------------------
# Top end

def top_end(out, original, degraded, rate, cutoff_hz, range_db=50.0):
    """Against the original, above the cut-off (from a 24th of an octave above it):
      band_error_db   mean absolute difference of the third-octave bands' levels, frame by frame
                      (100 ms), each level floored range_db below the original band's loudest 5 %;
                      over the frames where either signal is above that floor;
      band_corr       correlation over those frames of the level of the whole band above the
                      cut-off with the original's (0 when the output's level does not move);
    and below it, against the degraded input (harm):
      below_change_db the largest change of a third-octave band's level, fully below the cut-off."""
    # The bands start a 24th of an octave above the cut-off, past the slope of any real cliff.
    bands = bands_from(cutoff_hz * 2 ** (1 / 24), min(rate / 2, 22050.0))
    power_o = band_powers_over_time(original, rate, bands)
    power_x = band_powers_over_time(out, rate, bands)
    po, px = 10 * np.log10(power_o + EPS), 10 * np.log10(power_x + EPS)
    floor = np.percentile(po, 95, axis=0) - range_db
    po_c, px_c = np.maximum(po, floor), np.maximum(px, floor)
    active = (po > floor) | (px > floor)
    band_error = float(np.abs(px_c - po_c)[active].mean()) if active.any() else float("nan")

    to = 10 * np.log10(power_o.sum(axis=1) + EPS)
    tx = 10 * np.log10(power_x.sum(axis=1) + EPS)
    tfloor = np.percentile(to, 95) - range_db
    frames = (to > tfloor) | (tx > tfloor)
    a, b = np.maximum(to, tfloor)[frames], np.maximum(tx, tfloor)[frames]
    corr = float(np.corrcoef(a, b)[0, 1]) if a.std() > 0 and b.std() > 0 else 0.0

    below, _ = largest_band_change(out, degraded, rate, 25.0, cutoff_hz * 2 ** (-1 / 12))
    return {"band_error_db": band_error, "band_corr": corr, "below_change_db": below}


# ---------------------------------------------------------------------------------------------
# Bleed

def frame_levels(x, rate, frame_s=0.05):
    """Power of each frame (both channels summed), non-overlapping."""
    n = int(round(frame_s * rate))
    frames = len(x) // n
    return (x[:frames * n].astype(np.float64) ** 2).reshape(frames, n, -1).sum(axis=2).mean(axis=1), n


def gaps(true_stem, rate, below_db=40.0):
    """The 50 ms frames in which the true stem is quiet: over 40 dB below its loudest 5 %."""
    e, n = frame_levels(true_stem, rate)
    return e < np.percentile(e, 95) * 10 ** (-below_db / 10), n


def bleed(out, true_stem, rate):
    """si_sdr_db against the true stem, and gap_level_db: what is left in the true stem's gaps
    that is not the stem (the output less its projection on the stem), relative to the stem's
    mean power; None when the stem has no gaps. Taking the stem's own quiet tails away there
    scores no better than leaving them."""
    mask, _ = gaps(true_stem, rate)
    o = out.astype(np.float64)
    s = true_stem.astype(np.float64)
    alpha = np.sum(o * s) / max(np.sum(s * s), EPS)
    e_res, _ = frame_levels(o - alpha * s, rate)
    e_ref, _ = frame_levels(s, rate)
    gap = None
    if mask.sum() >= 4:
        gap = float(10 * np.log10(e_res[mask].mean() + EPS) - 10 * np.log10(e_ref.mean() + EPS))
    return {"si_sdr_db": si_sdr(out, true_stem), "gap_level_db": gap}


def ideal_ratio_mask(mixture, true_stem, rate, n_fft=2048):
    """The stem recovered from the mixture by the ideal ratio mask |S| / sqrt(|S|^2 + |N|^2),
    S and N the true stem's and the rest's spectra: the limit of masking in this resolution."""
    out = np.empty_like(mixture)
    for c in range(mixture.shape[1]):
        _, _, zm = signal.stft(mixture[:, c], nperseg=n_fft, noverlap=n_fft * 3 // 4)
        _, _, zs = signal.stft(true_stem[:, c], nperseg=n_fft, noverlap=n_fft * 3 // 4)
        zn = zm - zs
        mask = np.abs(zs) / np.sqrt(np.abs(zs) ** 2 + np.abs(zn) ** 2 + EPS)
        _, y = signal.istft(zm * mask, nperseg=n_fft, noverlap=n_fft * 3 // 4)
        y = y[:len(mixture)]
        out[:, c] = np.pad(y, (0, len(mixture) - len(y)))
    return out


# ---------------------------------------------------------------------------------------------
# Attacks

def envelope_db(x, rate, smooth_s=0.002):
    """Level in dB of both channels every millisecond: the analytic signal's power (which does
    not ripple with a low note's waveform as a short RMS would), averaged over 2 ms."""
    p = (np.abs(signal.hilbert(x.astype(np.float64), axis=0)) ** 2).sum(axis=1)
    n = max(1, int(round(smooth_s * rate)))
    hop = max(1, int(round(0.001 * rate)))
    c = np.concatenate([[0.0], np.cumsum(p)])
    starts = np.arange(0, len(p) - n, hop)
    return 10 * np.log10((c[starts + n] - c[starts]) / n + EPS), hop


def onsets(x, rate, min_gap_s=0.06):
    """Onset times (in samples) from the positive spectral flux of x, peaks above a running
    median, at least min_gap_s apart."""
    n_fft, hop = 1024, 256
    _, t, z = signal.stft(x.astype(np.float64).sum(axis=1), nperseg=n_fft, noverlap=n_fft - hop)
    mag = np.log1p(1000 * np.abs(z))
    flux = np.maximum(np.diff(mag, axis=1), 0).sum(axis=0)
    threshold = signal.medfilt(flux, 31) + 0.5 * np.std(flux)
    peaks, _ = signal.find_peaks(flux, height=threshold, distance=max(1, int(min_gap_s * rate / hop)))
    return (peaks + 1) * hop


def attack_rise(x, rate, at, rise_s=0.01):
    """How far x's level climbs in the rise_s before its peak near each onset (the peak sought
    from 10 ms before to 30 ms after it), in dB: smeared attacks climb less, having begun early
    and peaked low."""
    env, hop = envelope_db(x, rate)
    k = int(round(rise_s * rate / hop))
    before, after = int(round(0.01 * rate / hop)), int(round(0.03 * rate / hop))
    rises = []
    for o in at:
        i = o // hop
        lo, hi = max(k, i - before), min(len(env), i + after)
        if hi <= lo:
            rises.append(np.nan)
            continue
        peak = lo + int(np.argmax(env[lo:hi]))
        rises.append(float(env[peak] - env[peak - k]))
    return np.array(rises)


def attacks(out, original, rate):
    """si_sdr_db against the unsmeared original, and rise_vs_original_db: the mean, over the
    original's clear onsets (rising 6 dB or more in 10 ms), of how much less (negative) or more
    the output's level rises there than the original's."""
    at = onsets(original, rate)
    ref = attack_rise(original, rate, at)
    got = attack_rise(out, rate, at)
    clear = np.isfinite(ref) & np.isfinite(got) & (ref >= 6.0)
    rise = float(np.mean(got[clear] - ref[clear])) if clear.any() else None
    return {"si_sdr_db": si_sdr(out, original), "rise_vs_original_db": rise, "onsets": int(clear.sum())}


# ---------------------------------------------------------------------------------------------
# Image

def ild_over_time(x, rate, frame_s=0.05):
    """The level difference left minus right in dB, per 50 ms frame, and each frame's power."""
    n = int(round(frame_s * rate))
    frames = len(x) // n
    p = (x[:frames * n].astype(np.float64) ** 2).reshape(frames, n, 2).mean(axis=1)
    return 10 * np.log10((p[:, 0] + EPS) / (p[:, 1] + EPS)), p.sum(axis=1)


def image(out, original, rate):
    """ild_wander_db: the standard deviation over time of the output's level difference between
    the channels minus the original's, over the frames within 40 dB of the original's loudest 5 %
    (a steady offset is no wander); and the original's own spread, for scale."""
    a, pa = ild_over_time(original, rate)
    b, _ = ild_over_time(out, rate)
    keep = pa > np.percentile(pa, 95) * 1e-4
    return {"ild_wander_db": float(np.std(b[keep] - a[keep])), "original_ild_spread_db": float(np.std(a[keep]))}


# ---------------------------------------------------------------------------------------------
# Delay between the channels

def _phat_spectrum(x):
    """The right channel's spectrum against the left's, each bin weighted to unit magnitude where
    it carries signal (within 60 dB of the loudest) and to zero elsewhere; and the FFT length."""
    l, r = x[:, 0].astype(np.float64), x[:, 1].astype(np.float64)
    n = 1 << int(np.ceil(np.log2(2 * len(l))))
    cross = np.fft.rfft(r, n) * np.conj(np.fft.rfft(l, n))
    mag = np.abs(cross)
    return np.where(mag > mag.max() * 1e-6, cross / (mag + EPS), 0.0), n


def gcc_phat(x, max_lag=128):
    """The phase-transform cross-correlation of the right channel against the left at whole lags
    -max_lag..max_lag: returns (lags, correlation)."""
    g, n = _phat_spectrum(x)
    cc = np.fft.irfft(g, n)
    return np.arange(-max_lag, max_lag + 1), np.concatenate([cc[-max_lag:], cc[:max_lag + 1]])


def gcc_phat_lag(x, max_lag=128, step=1 / 64, reach=256):
    """The delay of the right channel behind the left, in samples: the peak of the phase-transform
    cross-correlation, refined within a sample either side by band-limited (sinc) interpolation
    of the whole-lag correlation and a parabola through the best three points."""
    g, n = _phat_spectrum(x)
    cc = np.fft.irfft(g, n)
    whole = np.concatenate([cc[-(max_lag + reach):], cc[:max_lag + reach + 1]])
    lags = np.arange(-(max_lag + reach), max_lag + reach + 1)
    centre = slice(reach, reach + 2 * max_lag + 1)
    peak = int(lags[centre][np.argmax(whole[centre])])
    taus = peak + np.arange(-1.0, 1.0 + step / 2, step)
    near = np.abs(lags - peak) <= reach
    fine = np.sinc(taus[:, None] - lags[near][None, :]) @ whole[near]
    i = int(np.argmax(fine))
    d = 0.0
    if 0 < i < len(fine) - 1:
        y0, y1, y2 = fine[i - 1], fine[i], fine[i + 1]
        if y0 - 2 * y1 + y2 != 0:
            d = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
    return float(taus[i] + d * step)


def delay(out, original, rate):
    """residual_lag_samples: the delay between the output's channels beyond the original's own."""
    return {"residual_lag_samples": gcc_phat_lag(out) - gcc_phat_lag(original)}


# ---------------------------------------------------------------------------------------------
# Untouched material

def untouched(out, inp, rate):
    """si_sdr_db of output against input, and the largest third-octave band change in dB."""
    change, _ = largest_band_change(out, inp, rate, 25.0, min(20000.0, rate / 2))
    return {"si_sdr_db": si_sdr(out, inp), "largest_band_change_db": change}


# ---------------------------------------------------------------------------------------------
# Aliasing

def largest_alias_dbc(out, rate, f0, skip_s=0.25):
    """The largest spectral component that is neither the tone nor one of its harmonics below
    half the rate, relative to the tone, in dBc (Kaiser window, beta 30: its side lobes lie far
    below anything measured here)."""
    x = out[int(skip_s * rate):, 0].astype(np.float64)
    n = min(len(x), 1 << 16)
    x = x[:n]
    w = signal.windows.kaiser(n, 30.0)
    p = np.abs(np.fft.rfft(x * w)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    bin_hz = rate / n
    half = int(np.ceil(60.0 / bin_hz))          # the main lobe of beta 30 is about 20 bins wide

    def lobe(freq):
        i = int(round(freq / bin_hz))
        return slice(max(0, i - half), i + half + 1)

    tone = p[lobe(f0)].sum()
    rest = p.copy()
    rest[:lobe(20.0).stop] = 0.0              # DC
    k = 1
    while k * f0 < rate / 2:
        rest[lobe(k * f0)] = 0.0
        k += 1
    i = int(np.argmax(rest))
    alias = rest[lobe(f[i])].sum()
    return {"largest_alias_dbc": float(10 * np.log10(alias / max(tone, EPS) + EPS)),
            "alias_hz": float(f[i])}
