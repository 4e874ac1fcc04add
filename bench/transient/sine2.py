import numpy as np, sys
import model
from common import stft, istft
d = np.load(sys.argv[1]); net = model.Net(1,1,1,np.random.default_rng(0))
for k in ("W1","V1","b1","w2","b2","mu_l","sd_l","mu_g","sd_g"): setattr(net, k, d[k])
t = np.arange(int(1.5*44100))/44100
rng = np.random.default_rng(1)
x = 10**(-30/20)*np.sin(2*np.pi*1000*t) + (rng.random(len(t)) - rng.random(len(t)))/32768
Y = stft(x); l = model.band_log(Y); Lf, Gf = model.features(l); T = Lf.shape[0]
o,_ = net.forward(Lf.reshape(T*model.NB,-1), np.repeat(Gf, model.NB, 0)); o = o.reshape(T, model.NB)*8.686
gate = model.steadiness_gate(Lf.reshape(T*model.NB,-1)).reshape(T, model.NB)
print("levels dB", " ".join(f"{v:6.1f}" for v in l[100, 14:28]*4.343))
print("gate     ", " ".join(f"{v:6.2f}" for v in gate[100, 14:28]))
for f in range(100, 104): print("gain dB  ", " ".join(f"{v:6.2f}" for v in o[f, 14:28]))
print("gain std ", " ".join(f"{v:6.2f}" for v in o[60:, 14:28].std(0)))
print("mean gain over all bands & frames (dB):", o[60:].mean(), "bands 30+:", o[60:, 30:].mean())
bad = np.nonzero(np.abs(o[:, 14:20]).max(1) > 0.05)[0]
print("frames with gains:", bad[:40], len(bad), "of", T)
f = bad[bad > 60][0] if (bad > 60).any() else None
if f is not None:
    print("frame", f, "levels", " ".join(f"{v:6.1f}" for v in l[f-3:f+4, 14]*4.343), "max band", l[f-3:f+4].max(1)*4.343)
    print(" swing feats band 15:", Lf[f, 15, :19]*4.343)
print("max |gain| dB per band over frames 86+:", " ".join(f"{v:.2f}" for v in np.abs(o[86:]).max(0)))
print("band levels", " ".join(f"{v:.0f}" for v in l[100]*4.343))
f = 86 + int(np.argmax(np.abs(o[86:, 14])))
print("frame", f, "gain", o[f, 14], "gate", gate[f, 14], "feats", np.round(Lf[f, 14]*4.343, 2))
print("levels band14 around", np.round(l[f-17:f+4, 14]*4.343, 2))
