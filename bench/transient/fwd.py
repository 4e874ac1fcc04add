import numpy as np
from scipy.ndimage import convolve1d, uniform_filter1d
from common import *
from bands import *
for sname, span in (("box2048x512x5", 2560), ("box1024x256x7", 1792), ("box4096x1024x3", 3072)):
    for name, path in list(cases("/tmp/tr/clean", "tune"))[:2]:
        x = load(path)[:, 0]; y = load(f"/tmp/tr/smeared/{name}+{sname}.wav")[:, 0]
        Ax = np.sqrt(band_energy(stft(x))); Ay = np.sqrt(band_energy(stft(y)))
        w = Ax**2 + Ay**2
        def err(P): return np.sum(w * (np.log(P + 1e-9) - np.log(Ay + 1e-9))**2) / w.sum()
        line = f"{sname} {name:16s} identity {err(Ax):.3f}"
        for K in (3, 5, 7, 9, 11, 13):
            line += f" box{K} {err(uniform_filter1d(Ax, K, axis=0, mode='nearest')):.3f}"
        print(line)
