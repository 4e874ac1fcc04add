import sys, os
import numpy as np
from scipy import signal as sg
from common import *
clean_dir, sm_dir = "/tmp/tr/clean", "/tmp/tr/smeared"
edges = [2, 8, 24, 64, 160, 400]
for which in ("tune",):
  for sname, _ in SMEARS[which]:
    acc = {}
    for name, path in cases(clean_dir, which):
        x = load(path)[:, 0]; y = load(f"{sm_dir}/{name}+{sname}.wav")[:, 0]
        X, Y = np.abs(stft(x)), np.abs(stft(y))
        L = np.log(Y + 1e-6 * Y.max())
        flux = np.maximum(L[1:] - L[:-1], 0).sum(1)
        flux = np.concatenate([[0], flux])
        thr = sg.medfilt(flux, 31) + 1.0 * np.std(flux)
        peaks, _ = sg.find_peaks(flux, height=thr, distance=12)
        for p in peaks:
            if p < 10 or p > len(flux) - 20: continue
            for bi, (a, b) in enumerate(zip(edges[:-1], edges[1:])):
                ex = (X[p-8:p+16, a:b]**2).sum(1); ey = (Y[p-8:p+16, a:b]**2).sum(1)
                acc.setdefault(name[5:9], []).append(10*np.log10((ex+1e-12)/(ey+1e-12)))
    print(sname)
    for k, v in acc.items():
        v = np.array(v)
        print(f"  {k:6s} n={len(v)//5:4d} median dB gain by frame -8..15:", " ".join(f"{m:4.1f}" for m in np.median(v, 0)))
