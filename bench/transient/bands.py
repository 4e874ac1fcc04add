import numpy as np
from common import *

def band_edges():
    widths = [1]*8 + [2]*4 + [3]*3 + [4]*3 + [6]*3 + [8]*3 + [12]*3 + [16]*3 + [24]*3 + [32]*3 + [48]*3
    e = [0]
    for w in widths:
        if e[-1] + w > 513: break
        e.append(e[-1] + w)
    if e[-1] < 513: e.append(513)
    return np.array(e)

EDGES = band_edges()
NBANDS = len(EDGES) - 1

def band_energy(Z):
    P = np.abs(Z)**2
    return np.add.reduceat(P, EDGES[:-1], axis=1)

def expand(g):
    return np.repeat(g, np.diff(EDGES), axis=1)

if __name__ == "__main__":
    print(NBANDS, EDGES)
    # oracle band gains
    for name, path in cases("/tmp/tr/clean", "tune"):
        x = load(path)
        for sname, f in SMEARS["tune"]:
            y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
            out = np.zeros_like(y)
            for c in range(2):
                X, Y = stft(x[:, c]), stft(y[:, c])
                g = np.clip(np.sqrt(band_energy(X) / (band_energy(Y) + 1e-12)), 0, 4)
                out[:, c] = istft(Y * expand(g), len(x))
            print(f"{name:18s} {sname:15s} band oracle {si_sdr(out,x)-si_sdr(y,x):5.2f}")
