import numpy as np, sys
import model
from common import stft, istft
d = np.load(sys.argv[1]); net = model.Net(1,1,1,np.random.default_rng(0))
for k in ("W1","V1","b1","w2","b2","mu_l","sd_l","mu_g","sd_g"): setattr(net, k, d[k])
t = np.arange(int(1.5*44100))/44100
for lev in (-6, -50):
    x = 10**(lev/20)*np.sin(2*np.pi*1000*t)
    Y = stft(x); Lf, Gf = model.features(model.band_log(Y)); T = Lf.shape[0]
    o,_ = net.forward(Lf.reshape(T*model.NB,-1), np.repeat(Gf, model.NB, 0)); o = o.reshape(T, model.NB)*8.686
    print(lev, "bands 16-24 gains dB at frames 100..104:")
    for f in range(100, 105): print("  ", " ".join(f"{v:6.1f}" for v in o[f, 14:26]))
    print("  band levels dB", " ".join(f"{v:6.1f}" for v in model.band_log(Y)[100, 14:26]*4.343))
    print("  std over time of gains (dB) per band", " ".join(f"{v:5.2f}" for v in o[60:, 14:26].std(0)))
