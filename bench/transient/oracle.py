import sys
import numpy as np
from common import *
clean_dir, sm_dir = sys.argv[1], sys.argv[2]
for which in ("tune",):
    for name, path in cases(clean_dir, which):
        x = load(path)
        for sname, f in SMEARS[which]:
            y = load(f"{sm_dir}/{name}+{sname}.wav")
            res = []
            for gmax in (1.0, 4.0, 100.0):
                out = np.zeros_like(y)
                for c in range(2):
                    X, Y = stft(x[:, c]), stft(y[:, c])
                    g = np.minimum(np.abs(X) / (np.abs(Y) + 1e-12), gmax)
                    out[:, c] = istft(Y * g, len(x))
                res.append(si_sdr(out, x))
            # pass-through sanity
            pt = np.stack([istft(stft(y[:, c]), len(x)) for c in range(2)], 1)
            print(f"{name:18s} {sname:15s} in {si_sdr(y,x):6.2f} pt {si_sdr(pt,x):6.2f} oracle<=1 {res[0]:6.2f} <=4 {res[1]:6.2f} free {res[2]:6.2f}", flush=True)
