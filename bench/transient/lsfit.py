import sys
import numpy as np
from common import *
clean_dir, sm_dir = sys.argv[1], sys.argv[2]
names = [n for n, _ in cases(clean_dir, "tune")]
data = {}
for name, path in cases(clean_dir, "tune"):
    x = load(path)
    for sname, f in SMEARS["tune"]:
        y = load(f"{sm_dir}/{name}+{sname}.wav")
        data[(name, sname)] = (x, y, [stft(x[:, c]) for c in range(2)], [stft(y[:, c]) for c in range(2)])

def design(M, D, J):
    # rows: frames t, cols: m_y(t+D) .. m_y(t-J)
    T = M.shape[0]
    cols = []
    for j in range(-D, J + 1):
        s = np.zeros_like(M)
        if j >= 0:
            s[j:] = M[:T - j]
        else:
            s[:T + j] = M[-j:]
        cols.append(s)
    return np.stack(cols, -1)  # T, bins, taps

for D in (0, 1, 2, 3):
    for sname, _ in SMEARS["tune"]:
        A = []; b = []
        for name in names:
            x, y, X, Y = data[(name, sname)]
            for c in range(2):
                F = design(np.abs(Y[c]), D, 10)
                A.append(F.reshape(-1, F.shape[-1])); b.append(np.abs(X[c]).ravel())
        A = np.concatenate(A); b = np.concatenate(b)
        coef = np.linalg.lstsq(A, b, rcond=None)[0]
        res = []
        for name in names:
            x, y, X, Y = data[(name, sname)]
            out = np.zeros_like(y)
            for c in range(2):
                M = np.abs(Y[c])
                est = np.maximum(design(M, D, 10) @ coef, 0)
                out[:, c] = istft(Y[c] * est / (M + 1e-9), len(x))
            res.append(si_sdr(out, x) - si_sdr(y, x))
        print(f"D={D} {sname:15s} gains " + " ".join(f"{r:5.2f}" for r in res), " coef", np.round(coef, 2), flush=True)
