"""C++ stage through the engine against the Python model, on one smeared file."""
import os, subprocess, sys
import numpy as np
TMP = os.environ.get("TR_TMP", "/tmp/tr")
from common import load, si_sdr, smear_box
import model
net_path, clean = sys.argv[1], sys.argv[2]
d = np.load(net_path)
net = model.Net(1, 1, 1, np.random.default_rng(0))
for k in ("W1", "V1", "b1", "w2", "b2", "mu_l", "sd_l", "mu_g", "sd_g"):
    setattr(net, k, d[k])
x = load(clean)
y = smear_box(x, 2048, 512, 5)
y.astype(np.float32).tofile(TMP + "/cmp_in.f32")
subprocess.run([TMP + "/restore_driver", TMP + "/cmp_in.f32", TMP + "/cmp_out.f32", "1"], check=True)
o = np.fromfile(TMP + "/cmp_out.f32", np.float32).reshape(-1, 2).astype(np.float64)
p = model.apply(net, y)
# the Python model sees the frame D later: its output is in line with the input too
print("smeared", si_sdr(y, x), "python", si_sdr(p, x), "c++", si_sdr(o, x), "c++ vs python", si_sdr(o, p))
for lag in (-768, -256, 0, 256, 768):
    print(lag, si_sdr(np.roll(o, lag, 0), p))
