import os, sys
import numpy as np
from common import *
from scipy.io import wavfile
clean_dir, out_dir = sys.argv[1], sys.argv[2]
os.makedirs(out_dir, exist_ok=True)
for which in ("tune", "check"):
    for name, path in cases(clean_dir, which):
        x = load(path)
        for sname, f in SMEARS[which]:
            y = f(x)
            wavfile.write(os.path.join(out_dir, f"{name}+{sname}.wav"), 44100, y.astype(np.float32))
            print(f"{name:20s} {sname:16s} smeared SI-SDR {si_sdr(y, x):6.2f}", flush=True)
