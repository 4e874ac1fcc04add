import numpy as np
from scipy import signal as sg
from common import *
from bands import *
for fname, sname in (("tune-drums_rock", "box2048x512x5"), ("tune-piano", "box2048x512x5"), ("tune-bass", "box2048x512x5")):
    x = load(f"/tmp/tr/clean/{fname}.wav")[:, 0]
    y = load(f"/tmp/tr/smeared/{fname}+{sname}.wav")[:, 0]
    Ex, Ey = band_energy(stft(x)), band_energy(stft(y))
    lx = 10*np.log10(Ex + 1e-10)
    flux = np.concatenate([[0], np.maximum(np.diff(lx, axis=0), 0).sum(1)])
    peaks, _ = sg.find_peaks(flux, height=sg.medfilt(flux, 31) + np.std(flux), distance=8)
    print(fname, sname)
    for p in peaks[4:7]:
        for b in (2, 6, 12, 22):
            print(f"  t{p} b{b:2d} x", " ".join(f"{v:4.0f}" for v in lx[p-6:p+20, b]))
            print(f"  t{p} b{b:2d} d", " ".join(f"{v:4.0f}" for v in (10*np.log10(Ey[p-6:p+20, b]+1e-10) - lx[p-6:p+20, b])))
