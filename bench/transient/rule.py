import sys
import numpy as np
from common import *
from bands import *

def restore_gains(E, depth_db, T_s, pre_db=0.0, D=0, jump_db=6.0):
    """E: band energies (T, B) of the smeared signal. Returns band gains (T, B)."""
    T, B = E.shape
    floor = 1e-12 * max(E.sum(1).max(), 1e-20)
    l = 10 * np.log10(E + floor)
    G = np.ones((T, B))
    since = np.full(B, 10**6)
    frac = np.zeros(B)
    base = l[0].copy()
    d2 = 10 ** (depth_db / 10)
    for t in range(T):
        prev = np.max(l[max(0, t - 2):t], axis=0) if t > 0 else l[0]
        J = l[t] - prev
        new = (J > jump_db)
        # new energy share of the band at the onset
        f = 1 - 10 ** (-np.maximum(J, 0) / 10)
        since[new] = 0
        frac[new] = f[new]
        tau = since
        w = np.clip(1 - tau / T_s, 0, 1)   # boost fades over T_s frames
        g2 = 1 + frac * (d2 ** w - 1)
        G[t] = np.sqrt(g2)
        since = since + 1
    return G

def run(y, **kw):
    out = np.zeros_like(y)
    for c in range(2):
        Y = stft(y[:, c]); E = band_energy(Y)
        out[:, c] = istft(Y * expand(restore_gains(E, **kw)), len(y))
    return out

if __name__ == "__main__":
    for sname, _ in SMEARS["tune"]:
        for depth in (2.0, 3.0, 4.0, 5.0):
            for T_s in (4, 6, 8, 10):
                r = []
                for name, path in cases("/tmp/tr/clean", "tune"):
                    x = load(path); y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
                    r.append(si_sdr(run(y, depth_db=depth, T_s=T_s), x) - si_sdr(y, x))
                print(f"{sname:15s} depth {depth} T_s {T_s}: " + " ".join(f"{v:5.2f}" for v in r), f" mean {np.mean(r):5.2f}", flush=True)
