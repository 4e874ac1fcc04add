import sys
import numpy as np
from common import *
x = load("/tmp/tr/clean/tune-drums_rock.wav")[:, 0]
for sname in ("box2048x512x5", "box1024x256x7", "box4096x1024x3"):
    y = load(f"/tmp/tr/smeared/tune-drums_rock+{sname}.wav")[:, 0]
    X, Y = np.abs(stft(x)), np.abs(stft(y))
    ex, ey = (X**2).sum(1), (Y**2).sum(1)
    # first strong onset after frame 50
    t0 = 50 + np.argmax(ex[50:200] > 0.3 * ex[50:200].max())
    print(sname, "frame", t0)
    for t in range(t0 - 8, t0 + 14):
        print(f"{t-t0:4d} clean {10*np.log10(ex[t]+1e-9):7.1f} smeared {10*np.log10(ey[t]+1e-9):7.1f}  ratio(lowbins 5-40) {10*np.log10((Y[t,5:40]**2).sum()/(X[t,5:40]**2).sum()+1e-12):6.1f} hi(200-400) {10*np.log10((Y[t,200:400]**2).sum()/((X[t,200:400]**2).sum()+1e-12)+1e-12):6.1f}")
