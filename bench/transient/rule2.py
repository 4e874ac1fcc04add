import numpy as np
from scipy import signal as sg
from common import *
from bands import *
def gains_at(E, onsets, depth_db, T_s, jump_db):
    T, B = E.shape
    l = 10*np.log10(E + 1e-12*E.sum(1).max())
    G = np.ones((T, B)); d2 = 10**(depth_db/10)
    for o in onsets:
        J = l[o:o+3].max(0) - l[max(0,o-3):o].max(0)   # rise across the onset
        f = np.where(J > jump_db, 1 - 10**(-np.maximum(J,0)/10), 0)
        for tau in range(T_s):
            if o + tau < T:
                w = 1 - tau / T_s
                G[o+tau] = np.maximum(G[o+tau], np.sqrt(1 + f*(d2**w - 1)))
    return G
for sname, _ in SMEARS["tune"]:
  for depth, T_s, jd in ((2,8,3),(3,6,3),(3,8,3),(4,6,3),(3,6,8),(4,6,8)):
    r = []
    for name, path in cases("/tmp/tr/clean", "tune"):
        x = load(path); y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
        out = np.zeros_like(y)
        for c in range(2):
            X = stft(x[:, c]); Y = stft(y[:, c])
            lx = np.log(np.abs(X)+1e-4); flux = np.concatenate([[0], np.maximum(np.diff(lx,axis=0),0).sum(1)])
            on, _ = sg.find_peaks(flux, height=sg.medfilt(flux, 31)+np.std(flux), distance=6)
            on = on - 1
            out[:, c] = istft(Y * expand(gains_at(band_energy(Y), on, depth, T_s, jd)), len(y))
        r.append(si_sdr(out, x) - si_sdr(y, x))
    print(f"{sname:15s} depth {depth} T_s {T_s} jump {jd}: " + " ".join(f"{v:5.2f}" for v in r), f" mean {np.mean(r):5.2f}", flush=True)
