import numpy as np
from common import *
for name, path in cases("/tmp/tr/clean", "tune"):
    x = load(path)
    for sname, f in SMEARS["tune"][:2]:
        y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
        r = []
        for kmax in (4, 8, 16, 32, 513):
            out = np.zeros_like(y)
            for c in range(2):
                X, Y = stft(x[:, c]), stft(y[:, c])
                g = np.clip(np.abs(X) / (np.abs(Y) + 1e-12), 0, 4); g[:, kmax:] = 1
                out[:, c] = istft(Y * g, len(x))
            r.append(si_sdr(out, x) - si_sdr(y, x))
        # also: complex oracle-phase? replace Y phase by X phase keeping |Y|
        out = np.zeros_like(y)
        for c in range(2):
            X, Y = stft(x[:, c]), stft(y[:, c])
            out[:, c] = istft(np.abs(Y) * np.exp(1j*np.angle(X)), len(x))
        print(f"{name:18s} {sname:15s} oracle bins<4 {r[0]:5.2f} <8 {r[1]:5.2f} <16 {r[2]:5.2f} <32 {r[3]:5.2f} all {r[4]:5.2f}  |Y|+phaseX {si_sdr(out,x)-si_sdr(y,x):5.2f}")
