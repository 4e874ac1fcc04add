"""The transient restorer's gain model: features of the band energies as the engine computes them,
the fit against ground truth, and the export of the weights. Run: model.py CLEAN_DIR OUT_DIR."""

import os
import sys
import time

import numpy as np

from common import load, si_sdr, smear_box, smear_onepole, stft, istft, cases

J, D, NH = 16, 2, 32
FLOOR = 1e-12
CLIP = 10.0
FLUX_AHEAD, FLUX_BACK = D, 8
USE_CONTEXT = bool(int(os.environ.get("USE_CONTEXT", 0)))
USE_RISE = bool(int(os.environ.get("USE_RISE", 1)))
USE_PROJ = bool(int(os.environ.get("USE_PROJ", 0)))


def band_edges():
    widths = [1] * 8 + [2] * 4 + [3] * 3 + [4] * 3 + [6] * 3 + [8] * 3 + [12] * 3 + [16] * 3 + [24] * 3 + [32] * 3 + [48] * 3
    e = [0]
    for w in widths:
        if e[-1] + w > 513:
            break
        e.append(e[-1] + w)
    if e[-1] < 513:
        e.append(513)
    return np.array(e)


EDGES = band_edges()
NB = len(EDGES) - 1
GAIN = np.pi / 1024


SPAN = 13.8   # 60 dB, ln of energy


def band_log(Z):
    """ln of each band's energy, held at least 60 dB below the frame's loudest band: what lies
    further down is the window's leakage, whose flicker says nothing about the music."""
    P = (np.abs(Z) * GAIN) ** 2
    l = np.log(np.add.reduceat(P, EDGES[:-1], axis=1) + FLOOR)
    return np.maximum(l, l.max(1, keepdims=True) - SPAN)


def past(l, j, fill=np.log(FLOOR)):
    """l(t - j) with the engine's reset state (silence) before the start; j < 0 looks ahead."""
    T = l.shape[0]
    out = np.full_like(l, fill)
    if j >= 0:
        out[j:] = l[:T - j]
    else:
        out[:T + j] = l[-j:]
    return out


def features(l):
    """Rows (T, NB, F) for output frame t, seeing frames up to t + D."""
    c = lambda a: np.clip(a, -CLIP, CLIP)
    F = [c(l - past(l, j)) for j in range(1, J + 1)]
    F += [c(past(l, -d) - l) for d in range(1, D + 1)]
    lo = np.concatenate([l[:, :1], l[:, :-1]], 1)
    hi = np.concatenate([l[:, 1:], l[:, -1:]], 1)
    F += [c(lo - l), c(hi - l)]
    for j in (1, 4):
        F += [c(lo - past(lo, j)), c(hi - past(hi, j))]
    mx = l.copy()
    for j in range(1, 17):
        mx = np.maximum(mx, past(l, j))
    F.append(np.clip(l - mx, -CLIP, 0))
    F.append(np.clip(l - l.max(1, keepdims=True), -2 * CLIP, 0) / 2)
    F.append(np.broadcast_to(np.linspace(-1, 1, NB)[None, :], l.shape))
    reading = rise_estimate(l) if USE_RISE else None
    if USE_PROJ:
        # the band's climb, ahead and just behind, scaled by how long the smearing reads: how far
        # a smeared attack still has to go
        F.append(c((past(l, -D) - l) * reading / 2.0))
        F.append(c((l - past(l, 1)) * reading / 2.0))
    local = np.stack(F, -1)
    flux = np.maximum(l - past(l, 1), 0).mean(1)
    G = np.stack([past(flux[:, None], j, 0.0)[:, 0] for j in range(-FLUX_AHEAD, FLUX_BACK + 1)], -1)
    if USE_RISE:
        G = np.concatenate([G, reading], 1)
    if USE_CONTEXT:
        G = np.concatenate([G, context(l)], 1)
    return local.astype(np.float32), G.astype(np.float32)


RISE_BACK = 24        # frames looked back on for an onset's rise
RISE_FROM = 4.6       # ln of energy, 20 dB: where an onset's rise is taken to begin below its peak ...
RISE_TO = 0.69        # ... and 3 dB: where it has arrived
RISE_DEEP = 6.9       # an onset counts when it climbed 30 dB or more within RISE_BACK frames ...
RISE_LOUD = 4.6       # ... to within 20 dB of the frame's loudest band
RISE_BINS = 96        # the histogram of rise lengths, a quarter of a frame a bin
RISE_KEEP = 1.0 - 1.0 / 2000.0   # the histogram's memory, per frame: about 12 s
RISE_PRIOR = 2.0      # frames: the estimate before any onset was seen
RISE_HALF = 20.0      # onsets seen for a confidence of one half


def onset_rises(l):
    """(peak frame, rise length in frames) of the clear onsets of every band: a band's local
    peak (seen 2 frames on) within RISE_LOUD of the frame's loudest band that climbed RISE_DEEP
    within RISE_BACK frames; its rise runs from where it crossed RISE_FROM under the peak to where
    it came within RISE_TO of it. A smeared onset rises slowly; the quickest show the smearing."""
    T, B = l.shape
    loudest = l.max(1)
    events = []
    for p in range(RISE_BACK, T - 2):
        lp = l[p]
        cand = (lp >= l[p - 1]) & (lp > l[p + 1]) & (lp >= l[p + 2]) & (lp >= loudest[p] - RISE_LOUD)
        cand &= l[p - RISE_BACK:p].min(0) <= lp - RISE_DEEP
        for b in np.nonzero(cand)[0]:
            thr = lp[b] - RISE_FROM
            k = 1
            while l[p - k, b] > thr:
                k += 1
            a, c = l[p - k, b], l[p - k + 1, b]
            length = k - 1 + (c - thr) / (c - a)
            j = 0
            while j < k and l[p - j - 1, b] > lp[b] - RISE_TO:
                j += 1
            events.append((p, length - j))
    return events


def rise_estimate(l):
    """For output frame t (seeing frames up to t + D): the quarter quantile of the onsets' rise
    lengths so far (a histogram that forgets over about 12 s), drawn toward RISE_PRIOR while
    few onsets were seen."""
    T = l.shape[0]
    per_frame = {}
    for p, r in onset_rises(l):
        per_frame.setdefault(p + 2, []).append(r)    # known once frame p + 2 is in
    hist = np.zeros(RISE_BINS)
    out = np.zeros((T, 1), np.float32)
    for n in range(T):
        hist *= RISE_KEEP
        for r in per_frame.get(n, ()):
            hist[min(RISE_BINS - 1, max(0, int(r * 4.0)))] += 1.0
        total = hist.sum()
        if total <= 1e-3:
            hist[:] = 0.0
        if total > 1e-3:
            target = 0.25 * total
            cum = np.cumsum(hist)
            i = int(np.searchsorted(cum, target))
            before = cum[i] - hist[i]
            est = (i + (target - before) / hist[i]) / 4.0
        else:
            est = RISE_PRIOR
        # output frame t = n - D sees what frame n knows
        if n - D >= 0:
            confidence = total / (total + RISE_HALF)
            out[n - D] = confidence * est + (1.0 - confidence) * RISE_PRIOR
    out[max(0, T - D):] = out[max(0, T - D) - 1]
    return out


PROFILE = 12
EVENT_RATE = 0.003


def context(l):
    """What the music shows of the smearing so far, for output frame t: the mean level, relative to
    the onset, of the PROFILE frames before onsets that rose from quiet (a smeared one rose early),
    an exponential mean over such onsets, with how many were seen. Uses frames up to t only."""
    T = l.shape[0]
    prof = np.zeros(PROFILE)
    seen = 0.0
    out = np.zeros((T, PROFILE + 1))
    ctx_floor = np.log(FLOOR)
    for t in range(T):
        if t > PROFILE + 1:
            cur = l[t]
            jump = cur - l[t - 1]
            deep = cur - l[t - PROFILE - 1]
            strong = cur > cur.max() - 6.9
            ev = (jump > 2.3) & (deep > 4.6) & strong & (cur > ctx_floor + 20)
            for b in np.nonzero(ev)[0]:
                p = np.clip(l[t - PROFILE:t, b][::-1] - cur[b], -CLIP, 0)
                prof += EVENT_RATE * (p - prof) if seen >= 1 / EVENT_RATE else (p - prof) / (seen + 1)
                seen += 1
        out[t, :PROFILE] = prof
        out[t, PROFILE] = min(1.0, seen * EVENT_RATE)
    return out


CENTRES = (EDGES[:-1] + EDGES[1:] - 1) / 2.0


def interpolation():
    """For each bin, the band below it and the weight of the band above: the gains run linearly
    from one band's centre to the next, so they never step from bin to bin."""
    k = np.arange(513)
    below = np.clip(np.searchsorted(CENTRES, k, side="right") - 1, 0, NB - 2)
    w = np.clip((k - CENTRES[below]) / (CENTRES[below + 1] - CENTRES[below]), 0.0, 1.0)
    return below, w


BELOW, WEIGHT = interpolation()


def expand(g):
    return g[:, BELOW] * (1 - WEIGHT) + g[:, BELOW + 1] * WEIGHT


def band_sums(X, Y):
    Ey = np.add.reduceat(np.abs(Y) ** 2, EDGES[:-1], axis=1)
    Ex = np.add.reduceat(np.abs(X) ** 2, EDGES[:-1], axis=1)
    C = np.add.reduceat((X * np.conj(Y)).real, EDGES[:-1], axis=1)
    return Ey, C, Ex


LO, HI = -2.5, 1.4
CLIMB_FREE, CLIMB_LOCKED = 0.69, 1.38   # 3 and 6 dB, ln of energy
GUARD = bool(int(os.environ.get("GUARD", 1)))


def boost_room(L):
    """1 where a band may be raised in full, 0 where it will still climb 6 dB or more within the
    look-ahead: before its attack, where the smearing put what was not there."""
    if not GUARD:
        return np.ones(L.shape[0], L.dtype)
    climb = np.maximum(0.0, L[:, J:J + D].max(1))
    return np.clip((CLIMB_LOCKED - climb) / (CLIMB_LOCKED - CLIMB_FREE), 0.0, 1.0)
STEADY_LO, STEADY_HI = 0.23, 0.69   # 1 and 3 dB, ln of energy


def steadiness_gate(L):
    """0 for a band whose level has stayed within 1 dB over the frames the inputs see, 1 from
    3 dB on: a held tone is left exactly as it is, whatever the bands around it do."""
    swing = np.abs(L[:, :J + D]).max(1)
    # Bands within 10 dB of the 60 dB floor under the loudest band are mostly the window's leakage
    # of what is loud: they are left alone too.
    depth = np.clip((SPAN + 2 * L[:, J + D + 7]) / 2.3, 0.0, 1.0)
    return np.clip((swing - STEADY_LO) / (STEADY_HI - STEADY_LO), 0.0, 1.0) * depth


class Net:
    def __init__(self, nl, ng, nh, rng):
        self.W1 = (rng.standard_normal((nl, nh)) / np.sqrt(nl + ng)).astype(np.float32)
        self.V1 = (rng.standard_normal((ng, nh)) / np.sqrt(nl + ng)).astype(np.float32)
        self.b1 = np.zeros(nh, np.float32)
        self.w2 = np.zeros(nh, np.float32)
        self.b2 = np.zeros(1, np.float32)
        self.mu_l = self.sd_l = self.mu_g = self.sd_g = None

    def params(self):
        return [self.W1, self.V1, self.b1, self.w2, self.b2]

    def forward(self, L, G):
        ln = (L - self.mu_l) / self.sd_l
        gn = (G - self.mu_g) / self.sd_g
        h = np.tanh(ln @ self.W1 + gn @ self.V1 + self.b1)
        z = h @ self.w2 + self.b2[0]
        u = np.tanh(z)
        gate = steadiness_gate(L)
        room = boost_room(L)
        return gate * np.where(z > 0, HI * room * u, -LO * u), (ln, gn, h, z, u * 0 + u, gate * np.where(z > 0, room, 1.0))


def train(net, L, G, ey, cc, ex, epochs, rng, bs=4096):
    m = [np.zeros_like(p) for p in net.params()]
    v = [np.zeros_like(p) for p in net.params()]
    t = 0
    n = len(L)
    for ep in range(epochs):
        perm = rng.permutation(n)
        tot = 0.0
        lr = 3e-3 if ep < epochs * 0.5 else 1e-3 if ep < epochs * 0.8 else 3e-4
        for i in range(0, n, bs):
            idx = perm[i:i + bs]
            out, (ln, gn, h, z, u, gate) = net.forward(L[idx], G[idx])
            g = np.exp(out)
            tot += float((g * g * ey[idx] - 2 * g * cc[idx] + ex[idx]).sum())
            dz = (2 * g * ey[idx] - 2 * cc[idx]) * g * gate * np.where(z > 0, HI, -LO) * (1 - u * u)   # gate holds the boost's room
            gw2 = h.T @ dz
            gb2 = np.array([dz.sum()], np.float32)
            dh = np.outer(dz, net.w2) * (1 - h * h)
            grads = [ln.T @ dh, gn.T @ dh, dh.sum(0), gw2, gb2]
            t += 1
            for k, (p, gr) in enumerate(zip(net.params(), grads)):
                m[k] = 0.9 * m[k] + 0.1 * gr
                v[k] = 0.999 * v[k] + 0.001 * gr * gr
                p -= (lr * (m[k] / (1 - 0.9 ** t)) / (np.sqrt(v[k] / (1 - 0.999 ** t)) + 1e-12)).astype(np.float32)
        print(f"  epoch {ep} loss {tot:.5f}", flush=True)


def apply(net, y, amount=1.0):
    out = np.zeros_like(y)
    for ch in range(y.shape[1]):
        Y = stft(y[:, ch])
        Lf, Gf = features(band_log(Y))
        T = Lf.shape[0]
        o, _ = net.forward(Lf.reshape(T * NB, -1), np.repeat(Gf, NB, axis=0))
        g = np.exp(amount * o.reshape(T, NB))
        out[:, ch] = istft(Y * expand(g), len(y))
    return out


def smear_settings(rng, k):
    # The smoothing of separation masks: STFTs of 2048 and 4096 at hops of a quarter or an eighth,
    # 3 to 9 frames, shorter STFTs with longer averages, and attack-smoothing one-poles.
    grid = [("box", n, n // 4, L) for n in (2048, 4096) for L in (3, 5, 7, 9)]
    grid += [("box", n, n // 8, L) for n in (2048, 4096) for L in (5, 7, 9)]
    grid += [("box", 1024, 256, L) for L in (5, 7, 9)]
    grid += [("pole", n, n // 4, a) for n in (1024, 2048) for a in (2, 3, 4)]
    idx = rng.choice(len(grid), k, replace=False)
    return [grid[i] for i in idx]


def smear(x, s):
    kind, n, h, L = s
    return smear_box(x, n, h, L) if kind == "box" else smear_onepole(x, n, h, float(L))


def name_of(s):
    return "clean" if s is None else f"{s[0]}{s[1]}x{s[2]}x{s[3]}"


CHECK_SMEARS = [("box", 2048, 256, 9), ("box", 4096, 512, 5), ("box", 2048, 512, 7), ("box", 1024, 256, 3),
                ("pole", 2048, 512, 3), ("box", 2048, 512, 5), ("box", 4096, 1024, 3)]


def steady(n, seed):
    """Held tones and a little noise, changing only every few seconds: what must pass unchanged."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / 44100.0
    x = np.zeros((n, 2))
    for seg in range(0, n, 44100 * 3):
        m = slice(seg, min(n, seg + 44100 * 3))
        for _ in range(int(rng.integers(1, 4))):
            f = float(rng.uniform(60, 6000))
            a = 10 ** (rng.uniform(-50, -6) / 20)
            x[m] += a * np.sin(2 * np.pi * f * t[m] + rng.uniform(0, 6.3))[:, None]
    x += 10 ** (rng.uniform(-70, -40) / 20) * rng.standard_normal((n, 2))
    return x


def load_set(clean_dir, which):
    items = [(n, load(p)) for n, p in cases(clean_dir, which)]
    if which == "tune":
        d = dict(items)
        items.append(("tune-mix", 0.5 * (d["tune-drums_rock"] + d["tune-bass"] + d["tune-piano"])))
        items.append(("tune-steady", steady(len(d["tune-bass"]), 5)))
    else:
        d = dict(items)
        items.append(("check-mix", 0.5 * (d["check-drums_808"] + d["check-slapbass"] + d["check-epiano"])))
    return items


if __name__ == "__main__":
    clean_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(7)
    Ls, Gs, EY, CC, EX = [], [], [], [], []
    t0 = time.time()
    for name, x in load_set(clean_dir, "tune"):
        for s in smear_settings(rng, 8) + [None, None]:
            y = x if s is None else smear(x, s)
            parts = []
            for ch in range(2):
                X, Y = stft(x[:, ch]), stft(y[:, ch])
                Lf, Gf = features(band_log(Y))
                ey, cc, ex = band_sums(X, Y)
                parts.append((Lf, Gf, ey, cc, ex))
            norm = sum(p[4].sum() for p in parts)
            for Lf, Gf, ey, cc, ex in parts:
                T = Lf.shape[0]
                keep = rng.random(T * NB) < float(os.environ.get("KEEP", 0.35))
                Ls.append(Lf.reshape(T * NB, -1)[keep]); Gs.append(np.repeat(Gf, NB, axis=0)[keep])
                EY.append((ey / norm).ravel()[keep]); CC.append((cc / norm).ravel()[keep]); EX.append((ex / norm).ravel()[keep])
        print(name, f"{time.time() - t0:.0f}s", flush=True)
    L = np.concatenate(Ls); G = np.concatenate(Gs)
    ey, cc, ex = (np.concatenate(a).astype(np.float32) for a in (EY, CC, EX))
    del Ls, Gs
    print("rows", L.shape, G.shape, "pass-through loss", float((ey - 2 * cc + ex).sum()), flush=True)
    net = Net(L.shape[1], G.shape[1], NH, rng)
    net.mu_l, net.sd_l = L.mean(0), L.std(0) + 1e-3
    net.mu_g, net.sd_g = G.mean(0), G.std(0) + 1e-3
    train(net, L, G, ey, cc, ex, int(os.environ.get("EPOCHS", 12)), rng)
    np.savez(os.path.join(out_dir, "net.npz"), W1=net.W1, V1=net.V1, b1=net.b1, w2=net.w2, b2=net.b2,
             mu_l=net.mu_l, sd_l=net.sd_l, mu_g=net.mu_g, sd_g=net.sd_g)
    del L, G
    for which in ("tune", "check"):
        erng = np.random.default_rng(99)
        for name, x in load_set(clean_dir, which):
            line = f"{name:20s}"
            smears = CHECK_SMEARS if which == "check" else smear_settings(erng, 4)
            for s in smears + [None]:
                y = x if s is None else smear(x, s)
                o = apply(net, y, 0.3 if s is None else 1.0)
                line += f" {name_of(s)} {si_sdr(o, x) - (0 if s is None else si_sdr(y, x)):5.2f}"
            print(line, flush=True)
