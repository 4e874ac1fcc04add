import sys, os
import numpy as np
from common import *
rng = np.random.default_rng(0)
clean_dir, sm_dir = "/tmp/tr/clean", "/tmp/tr/smeared"
NB = 300

def shift(A, j):  # A(t - j)
    T = A.shape[0]; s = np.empty_like(A)
    if j > 0: s[j:] = A[:T - j]; s[:j] = A[:1]
    elif j < 0: s[:T + j] = A[-j:]; s[T + j:] = A[-1:]
    else: s[:] = A
    return s

def features(Y, D):
    M = np.abs(Y[:, :NB])
    floor = 1e-5
    l = np.log(M + floor)
    # neighbouring-bin smoothed log level
    ls = l.copy(); ls[:, 1:-1] = (l[:, :-2] + l[:, 1:-1] + l[:, 2:]) / 3
    F = []
    for j in range(1, 9):
        F.append(np.clip(shift(l, j) - l, -6, 6))
    for j in range(1, 9):
        F.append(np.clip(shift(ls, j) - ls, -6, 6))
    for d in range(1, D + 1):
        F.append(np.clip(shift(l, -d) - l, -6, 6))
        F.append(np.clip(shift(ls, -d) - ls, -6, 6))
    # broadband flux of recent frames
    pos = np.maximum(l - shift(l, 1), 0).mean(1, keepdims=True)
    for j in range(0, 6):
        F.append(np.broadcast_to(shift(pos, j - D), l.shape))
    base = np.stack(F, -1)
    # piecewise: positive and negative parts
    X = np.concatenate([np.maximum(base, 0), np.minimum(base, 0), np.ones(base.shape[:-1] + (1,))], -1)
    return X

def dataset(which, smears, D, n):
    rows, ys = [], []
    for name, path in cases(clean_dir, which):
        x = load(path)
        for sname in smears:
            y = load(f"{sm_dir}/{name}+{sname}.wav") if sname != "clean" else x
            for c in range(2):
                Xc, Yc = stft(x[:, c]), stft(y[:, c])
                F = features(Yc, D)
                tgt = np.clip(np.log((np.abs(Xc[:, :NB]) + 1e-7) / (np.abs(Yc[:, :NB]) + 1e-7)), -3, 1.5)
                w = (np.abs(Xc[:, :NB])**2 + np.abs(Yc[:, :NB])**2).ravel()
                p = w / w.sum()
                idx = rng.choice(len(p), n, p=p)
                rows.append(F.reshape(-1, F.shape[-1])[idx]); ys.append(tgt.ravel()[idx])
    return np.concatenate(rows), np.concatenate(ys)

def apply(coef, y, D):
    out = np.zeros_like(y)
    for c in range(2):
        Yc = stft(y[:, c])
        g = np.exp(features(Yc, D) @ coef)
        G = np.ones(Yc.shape); G[:, :NB] = g
        out[:, c] = istft(Yc * G, len(y))
    return out

if __name__ == "__main__":
    for D in (0, 3):
        tune_smears = [s for s, _ in SMEARS["tune"]]
        A, b = dataset("tune", tune_smears + ["clean"], D, 40000)
        coef = np.linalg.lstsq(A, b, rcond=None)[0]
        print("D", D, "fit rms", np.sqrt(np.mean((A @ coef - b)**2)), "vs", np.sqrt(np.mean(b**2)))
        for which in ("tune", "check"):
            res = {}
            for name, path in cases(clean_dir, which):
                x = load(path)
                for sname in [s for s, _ in SMEARS[which]] + ["clean"]:
                    y = load(f"{sm_dir}/{name}+{sname}.wav") if sname != "clean" else x
                    o = apply(coef, y, D)
                    res.setdefault(sname, []).append((si_sdr(y, x), si_sdr(o, x)))
            for s, v in res.items():
                v = np.array(v)
                print(f"  {which} {s:15s} in {v[:,0].mean():6.2f} out {v[:,1].mean():6.2f} gain {np.mean(v[:,1]-v[:,0]):5.2f} min {np.min(v[:,1]-v[:,0]):5.2f}", flush=True)
