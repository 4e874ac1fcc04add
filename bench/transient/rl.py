import numpy as np
from scipy.ndimage import convolve1d
from common import *
def rl(M, S, iters, power):
    k = np.ones(S) / S
    P = M ** power
    est = P.copy()
    for _ in range(iters):
        conv = convolve1d(est, k, axis=0, mode="nearest")
        est = est * convolve1d(P / (conv + 1e-12), k[::-1], axis=0, mode="nearest")
    return est ** (1 / power)
for name, path in cases("/tmp/tr/clean", "tune"):
    x = load(path)
    for sname, f in SMEARS["tune"]:
        y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
        Ys = [stft(y[:, c]) for c in range(2)]
        line = f"{name:18s} {sname:15s} in {si_sdr(y,x):5.2f}"
        for S in (3, 5, 7, 9, 13):
            for power in (1, 2):
                out = np.zeros_like(y)
                for c in range(2):
                    M = np.abs(Ys[c])
                    E = rl(M, S, 20, power)
                    out[:, c] = istft(Ys[c] * E / (M + 1e-12), len(x))
                line += f" S{S}p{power} {si_sdr(out,x)-si_sdr(y,x):5.2f}"
        print(line, flush=True)
