"""Can the smear's length be told from the smeared music alone? A regression from the band
features to the smearing span, averaged (energy-weighted) over a file."""
import numpy as np
import model
from common import stft
from model import band_log, features, smear, load_set, smear_settings, NB, Net
rng = np.random.default_rng(3)

def span(s):
    if s is None: return 0.0
    kind, n, h, L = s
    return (n / 2 + (L - 1) / 2 * h) / 1024 if kind == "box" else (n / 2 + L * h) / 1024

def rows(x, s, keep=0.25):
    y = x if s is None else smear(x, s)
    out = []
    for ch in range(2):
        Lf, Gf = features(band_log(stft(y[:, ch])))
        E = np.exp(Lf[..., 0] * 0)  # placeholder
        T = Lf.shape[0]
        l = band_log(stft(y[:, ch]))
        w = np.exp(l - l.max()).ravel()
        F = np.concatenate([Lf.reshape(T * NB, -1), np.repeat(Gf, NB, 0)], 1)
        m = rng.random(len(F)) < keep
        out.append((F[m], w[m]))
    return out

X, Y, W = [], [], []
for name, x in load_set("/tmp/tr/clean", "tune"):
    for s in smear_settings(rng, 8) + [None, None]:
        for F, w in rows(x, s):
            X.append(F); W.append(w); Y.append(np.full(len(F), span(s)))
X = np.concatenate(X); Y = np.concatenate(Y); W = np.concatenate(W)
# features: the raw ones and their squares
def basis(F): return np.concatenate([F, F * F, np.ones((len(F), 1))], 1)
A = basis(X) * np.sqrt(W)[:, None]
coef = np.linalg.lstsq(A, Y * np.sqrt(W), rcond=None)[0]
print("fitted")
for which in ("tune", "check"):
    for name, x in load_set("/tmp/tr/clean", which):
        line = name.ljust(20)
        for s in [None, ("box",1024,256,3), ("box",2048,512,5), ("box",4096,1024,3), ("box",2048,256,9), ("box",4096,512,5), ("box",2048,512,7), ("pole",2048,512,3)]:
            est = []
            for F, w in rows(x, s, 1.0):
                est.append((basis(F) @ coef * w).sum() / w.sum())
            line += f" {span(s):4.1f}:{np.mean(est):4.1f}"
        print(line, flush=True)
