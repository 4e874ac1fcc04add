import sys, os, time
import numpy as np
from common import *
from bands import *
rng = np.random.default_rng(1)

def sh(A, j):  # A(t - j), edge-held
    T = A.shape[0]; s = np.empty_like(A)
    if j > 0: s[j:] = A[:T - j]; s[:j] = A[:1]
    elif j < 0: s[:T + j] = A[-j:]; s[T + j:] = A[-1:]
    else: s[:] = A
    return s

def feats(E, D, J=12):
    J = int(__import__("os").environ.get("FEAT_J", J))
    T, B = E.shape
    tot = E.sum(1, keepdims=True)
    floor = 1e-9 * max(tot.max(), 1e-20)
    l = np.log(E + floor / B)
    F = []
    for j in range(1, J + 1): F.append(np.clip(l - sh(l, j), -10, 10))
    for d in range(1, D + 1): F.append(np.clip(sh(l, -d) - l, -10, 10))
    up = np.pad(l, ((0, 0), (1, 0)), mode="edge")[:, :-1]; dn = np.pad(l, ((0, 0), (0, 1)), mode="edge")[:, 1:]
    F += [np.clip(up - l, -10, 10), np.clip(dn - l, -10, 10)]
    for j in (1, 4):
        F += [np.clip(up - sh(up, j), -10, 10), np.clip(dn - sh(dn, j), -10, 10)]
    pos = np.maximum(l - sh(l, 1), 0).mean(1, keepdims=True)
    for j in range(-D, 9): F.append(np.broadcast_to(sh(pos, j), l.shape))
    mx = l.copy()
    for j in range(1, 17): mx = np.maximum(mx, sh(l, j))
    F.append(np.clip(l - mx, -10, 0))
    F.append(np.clip(l - l.max(1, keepdims=True), -20, 0) / 2)
    F.append(np.broadcast_to(np.linspace(-1, 1, B)[None, :], l.shape))
    return np.stack(F, -1).astype(np.float32)

def file_data(x, y, D):
    out = []
    for c in range(2):
        X, Y = stft(x[:, c]), stft(y[:, c])
        Ey = band_energy(Y); Ex = band_energy(X)
        C = np.add.reduceat((X * np.conj(Y)).real, EDGES[:-1], axis=1)
        out.append((feats(Ey, D), Ey, C, Ex))
    norm = sum(o[3].sum() for o in out)
    return [(f.reshape(-1, f.shape[-1]), (ey / norm).ravel(), (cc / norm).ravel(), (ex / norm).ravel()) for f, ey, cc, ex in out]

LO, HI = -2.5, 1.4
class MLP:
    def __init__(self, nin, nh):
        self.W1 = (rng.standard_normal((nin, nh)) / np.sqrt(nin)).astype(np.float32); self.b1 = np.zeros(nh, np.float32)
        self.W2 = np.zeros((nh, 1), np.float32); self.b2 = np.zeros(1, np.float32)
        self.params = [self.W1, self.b1, self.W2, self.b2]
        self.m = [np.zeros_like(p) for p in self.params]; self.v = [np.zeros_like(p) for p in self.params]; self.t = 0
        self.mu = None; self.sd = None
    def fwd(self, F):
        Fn = (F - self.mu) / self.sd
        h = np.tanh(Fn @ self.W1 + self.b1)
        z = (h @ self.W2 + self.b2)[:, 0]
        # bounded log gain: LO..HI via a shifted tanh
        mid, half = (HI + LO) / 2, (HI - LO) / 2
        u = np.tanh(z)
        return mid * 0 + half * u + mid * (1 - u * u) * 0 + 0 if False else (np.where(z > 0, HI * np.tanh(z), -LO * np.tanh(z))), (Fn, h, z)
    def step(self, F, ey, cc, ex, lr):
        g_log, (Fn, h, z) = self.fwd(F)
        g = np.exp(g_log)
        loss = (g * g * ey - 2 * g * cc + ex).sum()
        dg = 2 * g * ey - 2 * cc
        dlog = dg * g
        dz = dlog * np.where(z > 0, HI, -LO) * (1 - np.tanh(z) ** 2)
        gW2 = h.T @ dz[:, None]; gb2 = dz.sum(keepdims=True)
        dh = dz[:, None] @ self.W2.T * (1 - h * h)
        gW1 = Fn.T @ dh; gb1 = dh.sum(0)
        self.t += 1
        for i, gr in enumerate([gW1, gb1, gW2, gb2]):
            self.m[i] = 0.9 * self.m[i] + 0.1 * gr; self.v[i] = 0.999 * self.v[i] + 0.001 * gr * gr
            mh = self.m[i] / (1 - 0.9 ** self.t); vh = self.v[i] / (1 - 0.999 ** self.t)
            self.params[i] -= lr * mh / (np.sqrt(vh) + 1e-12)
        return loss

def apply(model, y, D, amount=1.0):
    out = np.zeros_like(y)
    for c in range(2):
        Y = stft(y[:, c]); Ey = band_energy(Y)
        F = feats(Ey, D)
        g_log, _ = model.fwd(F.reshape(-1, F.shape[-1]))
        g = np.exp(amount * g_log.reshape(Ey.shape))
        out[:, c] = istft(Y * expand(g), len(y))
    return out

def evaluate(model, D, sets=("tune", "check")):
    for which in sets:
        res = {}
        for name, path in cases("/tmp/tr/clean", which):
            x = load(path)
            for sname in [s for s, _ in SMEARS[which]] + ["clean"]:
                y = load(f"/tmp/tr/smeared/{name}+{sname}.wav") if sname != "clean" else x
                o = apply(model, y, D, 0.3 if sname == "clean" else 1.0)
                res.setdefault(sname, []).append((si_sdr(y, x) if sname != "clean" else 0, si_sdr(o, x)))
        for s, v in res.items():
            v = np.array(v)
            print(f"  {which} {s:15s} in {v[:,0].mean():6.2f} out {v[:,1].mean():6.2f} gain {np.mean(v[:,1]-v[:,0]):5.2f} min {np.min(v[:,1]-v[:,0]):5.2f}", flush=True)

if __name__ == "__main__":
    D = int(sys.argv[1]); nh = int(sys.argv[2]); epochs = int(sys.argv[3])
    parts = []
    for name, path in cases("/tmp/tr/clean", "tune"):
        x = load(path)
        for sname in [s for s, _ in SMEARS["tune"]] + ["clean"]:
            y = load(f"/tmp/tr/smeared/{name}+{sname}.wav") if sname != "clean" else x
            parts += file_data(x, y, D)
    F = np.concatenate([p[0] for p in parts]); ey = np.concatenate([p[1] for p in parts])
    cc = np.concatenate([p[2] for p in parts]); ex = np.concatenate([p[3] for p in parts])
    print("rows", F.shape, flush=True)
    model = MLP(F.shape[1], nh)
    model.mu = F.mean(0); model.sd = F.std(0) + 1e-6
    base = ex.sum() - 0  # error with g=1
    base1 = (ey - 2 * cc + ex).sum()
    n = len(F); bs = 4096
    for ep in range(epochs):
        perm = rng.permutation(n)
        tot = 0
        lr = 3e-3 if ep < epochs * 0.6 else 1e-3
        for i in range(0, n, bs):
            idx = perm[i:i + bs]
            tot += model.step(F[idx], ey[idx], cc[idx], ex[idx], lr)
        print(f"epoch {ep} loss {tot:.5f} (pass-through {base1:.5f})", flush=True)
    np.savez(f"/tmp/tr/mlp_D{D}_h{nh}.npz", W1=model.W1, b1=model.b1, W2=model.W2, b2=model.b2, mu=model.mu, sd=model.sd)
    evaluate(model, D)
