"""How the restoration's strength at amount 1 should be scaled: SI-SDR gains on a set for a few
multiples of the fitted log gains."""
import os
import sys
import numpy as np
import model
from common import si_sdr
from model import CHECK_SMEARS, load_set, smear, smear_settings, name_of
d = np.load(sys.argv[1]); net = model.Net(1, 1, 1, np.random.default_rng(0))
for k in ("W1", "V1", "b1", "w2", "b2", "mu_l", "sd_l", "mu_g", "sd_g"): setattr(net, k, d[k])
which = sys.argv[2]
scales = [float(v) for v in sys.argv[3].split(",")]
smears = CHECK_SMEARS if which == "check" else smear_settings(np.random.default_rng(99), 4)
res = {s: [] for s in scales}
for name, x in load_set(os.environ.get("TR_TMP", "/tmp/tr") + "/clean", which):
    for sm in smears:
        y = smear(x, sm); base = si_sdr(y, x)
        for s in scales:
            res[s].append(si_sdr(model.apply(net, y, s), x) - base)
    print(name, " ".join(f"{s}:{np.mean(res[s][-len(smears):]):+.2f}" for s in scales), flush=True)
print("mean", " ".join(f"{s}:{np.mean(res[s]):+.2f}" for s in scales))
