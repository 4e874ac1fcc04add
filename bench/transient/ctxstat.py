import numpy as np
import model
from common import load, stft
from model import band_log, smear, load_set
settings = [None, ("box",1024,256,3), ("box",2048,512,3), ("box",2048,512,5), ("box",4096,1024,3), ("box",2048,256,9), ("box",4096,512,5), ("box",2048,512,7), ("pole",2048,512,3)]
print("file".ljust(20), " ".join(model.name_of(s)[:14].rjust(14) for s in settings))
for which in ("tune", "check"):
    for name, x in load_set("/tmp/tr/clean", which):
        row = []
        for s in settings:
            y = x if s is None else smear(x, s)
            l = band_log(stft(y[:, 0]))
            c = model.context(l)[-1]
            row.append(f"{c[1:6].mean()*4.34:6.1f}/{c[6:12].mean()*4.34:6.1f}")
        print(name.ljust(20), " ".join(r.rjust(14) for r in row), flush=True)
