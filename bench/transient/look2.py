import numpy as np
from scipy import signal as sg
from common import *
x = load("/tmp/tr/clean/tune-drums_rock.wav")[:, 0]
for sname in ("box2048x512x5", "box1024x256x7"):
    y = load(f"/tmp/tr/smeared/tune-drums_rock+{sname}.wav")[:, 0]
    X, Y = np.abs(stft(x)), np.abs(stft(y))
    ex = (X**2).sum(1)
    Lx = np.log(X + 1e-4)
    flux = np.concatenate([[0], np.maximum(Lx[1:] - Lx[:-1], 0).sum(1)])
    peaks, _ = sg.find_peaks(flux, height=sg.medfilt(flux, 31) + np.std(flux), distance=8)
    for p in peaks[3:6]:
        print(sname, "onset frame", p)
        for k in (1, 2, 4, 12, 60):
            print(f"  bin {k:3d} clean ", " ".join(f"{20*np.log10(v+1e-6):5.0f}" for v in X[p-8:p+14, k]))
            print(f"  bin {k:3d} smear ", " ".join(f"{20*np.log10(v+1e-6):5.0f}" for v in Y[p-8:p+14, k]))
