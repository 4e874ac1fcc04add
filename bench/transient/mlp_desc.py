import sys, os
import numpy as np
from common import *
from bands import *
from mlp import *
D = int(sys.argv[1]); nh = int(sys.argv[2])
def desc(sname):
    if sname == "clean": return np.array([0, 0, 0], np.float32)
    n, h, L = [int(v) for v in sname[3:].split("x")] if sname.startswith("box") else (2048, 512, 3)
    return np.array([n / 2048, L * h / 2048, 1], np.float32)
def data(which, smears):
    parts = []
    for name, path in cases("/tmp/tr/clean", which):
        x = load(path)
        for sname in smears:
            y = load(f"/tmp/tr/smeared/{name}+{sname}.wav") if sname != "clean" else x
            for f, ey, cc, ex in file_data(x, y, D):
                f = np.concatenate([f, np.broadcast_to(desc(sname), (len(f), 3))], 1)
                parts.append((f, ey, cc, ex))
    return parts
parts = data("tune", [s for s, _ in SMEARS["tune"]] + ["clean"])
F = np.concatenate([p[0] for p in parts]); ey = np.concatenate([p[1] for p in parts])
cc = np.concatenate([p[2] for p in parts]); ex = np.concatenate([p[3] for p in parts])
model = MLP(F.shape[1], nh); model.mu = F.mean(0); model.sd = F.std(0) + 1e-6
base1 = (ey - 2 * cc + ex).sum(); n = len(F); bs = 4096
for ep in range(10):
    perm = rng.permutation(n); tot = 0
    for i in range(0, n, bs):
        idx = perm[i:i + bs]; tot += model.step(F[idx], ey[idx], cc[idx], ex[idx], 3e-3 if ep < 6 else 1e-3)
    print(f"epoch {ep} loss {tot:.5f} (pass-through {base1:.5f})", flush=True)
for which in ("tune", "check"):
    for name, path in cases("/tmp/tr/clean", which):
        x = load(path)
        line = f"{name:18s}"
        for sname in [s for s, _ in SMEARS[which]] + ["clean"]:
            y = load(f"/tmp/tr/smeared/{name}+{sname}.wav") if sname != "clean" else x
            out = np.zeros_like(y)
            for c in range(2):
                Y = stft(y[:, c]); Ey = band_energy(Y); f = feats(Ey, D).reshape(-1, F.shape[1] - 3)
                f = np.concatenate([f, np.broadcast_to(desc(sname), (len(f), 3))], 1)
                g = np.exp((0.3 if sname == "clean" else 1) * model.fwd(f)[0].reshape(Ey.shape))
                out[:, c] = istft(Y * expand(g), len(y))
            line += f" {sname[3:] if sname!='clean' else 'clean@.3'} {si_sdr(out,x)-(si_sdr(y,x) if sname!='clean' else 0):5.2f}"
        print(line, flush=True)
