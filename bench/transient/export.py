"""Writes a fitted model's weights (model.py's net.npz) into TransientRestorer.cpp, between its
markers, with the inputs' normalisation folded in."""
import re
import sys

import numpy as np

net = np.load(sys.argv[1])
cpp = sys.argv[2]
W1 = net["W1"] / net["sd_l"][:, None]
V1 = net["V1"] / net["sd_g"][:, None]
b1 = net["b1"] - (net["mu_l"] / net["sd_l"]) @ net["W1"] - (net["mu_g"] / net["sd_g"]) @ net["V1"]


def table(name, a, per_line):
    a = np.asarray(a, np.float32).ravel()
    rows = [", ".join(f"{v:.9g}f" for v in a[i:i + per_line]) for i in range(0, len(a), per_line)]
    return f"    constexpr float {name}[] = {{\n        " + ",\n        ".join(rows) + " };\n"


block = ("    // The regression's weights, as fitted by bench/transient/model.py and written by export.py:\n"
         "    // one row of numHidden per input, the inputs' normalisation folded in.\n"
         + table("inputWeights", W1, 8) + table("frameWeights", V1, 8) + table("hiddenBias", b1, 8)
         + table("outputWeights", net["w2"], 8)
         + f"    constexpr float outputBias = {float(net['b2'][0]):.9g}f;\n")
src = open(cpp).read()
begin, end = "    // BEGIN WEIGHTS\n", "    // END WEIGHTS\n"
if begin in src:
    src = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda m: begin + block + end, src, flags=re.S)
else:
    src = src.replace('#include "engine/dsp/studio/TransientRestorerWeights.inc"\n', begin + block + end)
open(cpp, "w").write(src)
print("wrote", W1.shape, V1.shape)
