import glob
import os

import numpy as np
from scipy import signal
from scipy.io import wavfile

N, H = 1024, 256
WIN = np.sin(np.pi * np.arange(N) / N)


def load(path):
    _, x = wavfile.read(path)
    return x.astype(np.float64)


def smear_box(x, n_fft, hop, frames):
    """Magnitudes averaged over `frames` centred STFT frames, phases kept (as issue 26 describes)."""
    kernel = np.ones(frames) / frames
    out = np.empty_like(x)
    for c in range(x.shape[1]):
        _, _, z = signal.stft(x[:, c], nperseg=n_fft, noverlap=n_fft - hop, window="hann")
        mag = signal.convolve(np.abs(z), kernel[None, :], mode="same")
        _, y = signal.istft(mag * np.exp(1j * np.angle(z)), nperseg=n_fft, noverlap=n_fft - hop, window="hann")
        out[:, c] = np.concatenate([y, np.zeros(max(0, len(x) - len(y)))])[:len(x)]
    return out


def smear_onepole(x, n_fft, hop, attack_frames, release_frames=1.0):
    """Magnitudes through an attack-smoothing one-pole per bin (rises slowed, falls near free)."""
    a_up, a_dn = 1.0 / attack_frames, 1.0 / release_frames
    out = np.empty_like(x)
    for c in range(x.shape[1]):
        _, _, z = signal.stft(x[:, c], nperseg=n_fft, noverlap=n_fft - hop, window="hann")
        m = np.abs(z)
        s = np.zeros(m.shape[0])
        mag = np.empty_like(m)
        for t in range(m.shape[1]):
            a = np.where(m[:, t] > s, a_up, a_dn)
            s = s + a * (m[:, t] - s)
            mag[:, t] = s
        _, y = signal.istft(mag * np.exp(1j * np.angle(z)), nperseg=n_fft, noverlap=n_fft - hop, window="hann")
        out[:, c] = np.concatenate([y, np.zeros(max(0, len(x) - len(y)))])[:len(x)]
    return out


def si_sdr(est, ref):
    est = est.ravel() - est.mean()
    ref = ref.ravel() - ref.mean()
    a = est @ ref / (ref @ ref)
    e = est - a * ref
    return 10 * np.log10((a * a * (ref @ ref)) / (e @ e))


def stft(x):
    """Our engine's frames: frame t holds samples [t*H - (N-H), t*H + H) (zero before the start)."""
    pad = np.concatenate([np.zeros(N - H), x, np.zeros(N)])
    T = (len(x) + N) // H
    fr = np.stack([pad[t * H:t * H + N] * WIN for t in range(T)])
    return np.fft.rfft(fr, axis=1)  # (T, bins)


def istft(Z, length):
    fr = np.fft.irfft(Z, axis=1) * WIN
    out = np.zeros(Z.shape[0] * H + N)
    for t in range(Z.shape[0]):
        out[t * H:t * H + N] += fr[t]
    out *= 0.5   # sqrt-Hann squared at 75 % overlap sums to 2
    return out[N - H:N - H + length]   # lined up with the input


SMEARS = {
    "tune": [("box2048x512x5", lambda x: smear_box(x, 2048, 512, 5)),
             ("box1024x256x7", lambda x: smear_box(x, 1024, 256, 7)),
             ("box4096x1024x3", lambda x: smear_box(x, 4096, 1024, 3))],
    "check": [("box2048x256x9", lambda x: smear_box(x, 2048, 256, 9)),
              ("box4096x512x5", lambda x: smear_box(x, 4096, 512, 5)),
              ("box2048x512x7", lambda x: smear_box(x, 2048, 512, 7)),
              ("box1024x256x3", lambda x: smear_box(x, 1024, 256, 3)),
              ("pole2048x512x3", lambda x: smear_onepole(x, 2048, 512, 3.0))],
}


def cases(clean_dir, which):
    for path in sorted(glob.glob(os.path.join(clean_dir, which + "-*.wav"))):
        yield os.path.basename(path)[:-4], path
