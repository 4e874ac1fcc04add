import sys
import numpy as np
from common import *
clean_dir, sm_dir = sys.argv[1], sys.argv[2]
for name, path in cases(clean_dir, "tune"):
    x = load(path)
    for sname, f in SMEARS["tune"]:
        y = load(f"{sm_dir}/{name}+{sname}.wav")
        res = []
        for lo, hi in ((1.0, 4.0), (0.0, 4.0)):
            out = np.zeros_like(y)
            for c in range(2):
                X, Y = stft(x[:, c]), stft(y[:, c])
                g = np.clip(np.abs(X) / (np.abs(Y) + 1e-12), lo, hi)
                out[:, c] = istft(Y * g, len(x))
            res.append(si_sdr(out, x))
        # band-wise oracle: one gain per frame for 24 bands (coarse)
        out = np.zeros_like(y)
        edges = np.unique(np.round(np.geomspace(1, 513, 25)).astype(int))
        for c in range(2):
            X, Y = stft(x[:, c]), stft(y[:, c])
            G = np.ones_like(np.abs(Y))
            for a, b in zip(edges[:-1], edges[1:]):
                ex = (np.abs(X[:, a:b])**2).sum(1); ey = (np.abs(Y[:, a:b])**2).sum(1)
                G[:, a:b] = np.clip(np.sqrt(ex / (ey + 1e-12)), 0, 4)[:, None]
            out[:, c] = istft(Y * G, len(x))
        # frame-wise (broadband) oracle
        out2 = np.zeros_like(y)
        for c in range(2):
            X, Y = stft(x[:, c]), stft(y[:, c])
            ex = (np.abs(X)**2).sum(1); ey = (np.abs(Y)**2).sum(1)
            out2[:, c] = istft(Y * np.clip(np.sqrt(ex / (ey + 1e-12)), 0, 4)[:, None], len(x))
        print(f"{name:18s} {sname:15s} in {si_sdr(y,x):6.2f} boost-only {res[0]-si_sdr(y,x):6.2f} both {res[1]-si_sdr(y,x):6.2f} 24band {si_sdr(out,x)-si_sdr(y,x):6.2f} broadband {si_sdr(out2,x)-si_sdr(y,x):6.2f}", flush=True)
