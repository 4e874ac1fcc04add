import numpy as np
from scipy import signal as sg
from common import *
for name in ("tune-piano", "tune-drums_rock", "tune-bass"):
    x = load(f"/tmp/tr/clean/{name}.wav")[:, 0]
    y = load(f"/tmp/tr/smeared/{name}+box2048x512x5.wav")[:, 0]
    a = (y @ x) / (x @ x); e = y - a * x
    print(name, "alpha", a)
    X, Y = np.abs(stft(x)), np.abs(stft(y))
    Lx = np.log(X + 1e-4)
    flux = np.concatenate([[0], np.maximum(Lx[1:] - Lx[:-1], 0).sum(1)])
    thr = sg.medfilt(flux, 31) + 1.0 * np.std(flux)
    peaks, _ = sg.find_peaks(flux, height=thr, distance=8)
    T = len(x) // H
    eh = (e[:T*H].reshape(T, H)**2).sum(1)
    xh = (x[:T*H].reshape(T, H)**2).sum(1)
    # distance of each hop to nearest onset (hop index of frame p: samples [p*H-768,p*H+256): centre p*H-256)
    on = peaks - 1
    d = np.array([np.min(np.abs(t - on)) if len(on) else 99 for t in range(T)])
    sd = np.array([(t - on[np.argmin(np.abs(t - on))]) for t in range(T)])
    for lo, hi in ((-99, -9), (-8, -3), (-2, 2), (3, 8), (9, 99)):
        m = (sd >= lo) & (sd <= hi)
        print(f"   rel {lo:4d}..{hi:3d}: err {eh[m].sum()/eh.sum()*100:5.1f}%  sig {xh[m].sum()/xh.sum()*100:5.1f}%  hops {m.mean()*100:5.1f}%")
    # error by frequency
    E = np.abs(stft(e)); print("   err by band:", [round(float((E[:, a:b]**2).sum()/(E**2).sum()*100),1) for a,b in ((0,8),(8,24),(24,64),(64,160),(160,513))])
