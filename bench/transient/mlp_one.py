import sys
import numpy as np
from common import *
from bands import *
import mlp
from mlp import *
D = int(sys.argv[1]); sname = sys.argv[2]; nh = int(sys.argv[3])
parts = []
for name, path in cases("/tmp/tr/clean", "tune"):
    x = load(path); y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
    parts += file_data(x, y, D)
F = np.concatenate([p[0] for p in parts]); ey = np.concatenate([p[1] for p in parts])
cc = np.concatenate([p[2] for p in parts]); ex = np.concatenate([p[3] for p in parts])
model = MLP(F.shape[1], nh); model.mu = F.mean(0); model.sd = F.std(0) + 1e-6
base1 = (ey - 2 * cc + ex).sum()
n = len(F); bs = 4096
for ep in range(10):
    perm = rng.permutation(n); tot = 0
    for i in range(0, n, bs):
        idx = perm[i:i + bs]; tot += model.step(F[idx], ey[idx], cc[idx], ex[idx], 3e-3 if ep < 6 else 1e-3)
    print(f"epoch {ep} loss {tot:.5f} (pass-through {base1:.5f})", flush=True)
for name, path in cases("/tmp/tr/clean", "tune"):
    x = load(path); y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")
    print(name, si_sdr(apply(model, y, D), x) - si_sdr(y, x))
