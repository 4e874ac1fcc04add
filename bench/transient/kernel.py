import sys
import numpy as np
from common import *
clean_dir, sm_dir = "/tmp/tr/clean", "/tmp/tr/smeared"
J = 12
for sname, _ in SMEARS["tune"] + SMEARS["check"]:
    A = []; b = []
    for name, path in list(cases(clean_dir, "tune")) + list(cases(clean_dir, "check")):
        import os
        if not os.path.exists(f"{sm_dir}/{name}+{sname}.wav"): continue
        x = load(path)[:, 0]; y = load(f"{sm_dir}/{name}+{sname}.wav")[:, 0]
        X, Y = np.abs(stft(x)), np.abs(stft(y))
        T = X.shape[0]
        cols = []
        for j in range(-J, J + 1):
            s = np.zeros_like(X)
            if j >= 0: s[j:] = X[:T - j]
            else: s[:T + j] = X[-j:]
            cols.append(s[:, 2:300].ravel())
        A.append(np.stack(cols, 1)); b.append(Y[:, 2:300].ravel())
    A = np.concatenate(A); b = np.concatenate(b)
    k = np.linalg.lstsq(A, b, rcond=None)[0]
    print(f"{sname:15s}", " ".join(f"{v:5.2f}" for v in k[::-1]), f" sum {k.sum():.2f}")
