import numpy as np, subprocess, sys
import model
d = np.load(sys.argv[1]); net = model.Net(1,1,1,np.random.default_rng(0))
for k in ("W1","V1","b1","w2","b2","mu_l","sd_l","mu_g","sd_g"): setattr(net, k, d[k])
t = np.arange(int(1.5*44100))/44100
rng = np.random.default_rng(1)
x = 10**(-30/20)*np.sin(2*np.pi*1000*t) + (rng.random(len(t)) - rng.random(len(t)))/32768
X = np.stack([x, x], 1)
def thdn(y):
    s = y[22050:, 0]; tt = t[22050:]
    A = np.stack([np.sin(2*np.pi*1000*tt), np.cos(2*np.pi*1000*tt)], 1)
    c = np.linalg.lstsq(A, s, rcond=None)[0]; r = s - A @ c
    return 10*np.log10((r@r)/((A@c)@(A@c)))
X.astype(np.float32).tofile("/tmp/tr/tone.f32")
subprocess.run(["/tmp/tr/restore_driver", "/tmp/tr/tone.f32", "/tmp/tr/tone_out.f32", "1"], check=True)
o = np.fromfile("/tmp/tr/tone_out.f32", np.float32).reshape(-1, 2).astype(np.float64)
p = model.apply(net, X)
print("in", thdn(X), "python", thdn(p), "c++", thdn(o))
r = o[22050:, 0] - p[22050:, 0]; print("c++ - python rms", np.sqrt(np.mean(r**2)))
s = p[22050:, 0]; tt = t[22050:]
A = np.stack([np.sin(2*np.pi*1000*tt), np.cos(2*np.pi*1000*tt)], 1)
c = np.linalg.lstsq(A, s, rcond=None)[0]; r = s - A @ c
R = np.abs(np.fft.rfft(r * np.hanning(len(r))))
fr = np.fft.rfftfreq(len(r), 1/44100)
idx = np.argsort(R)[::-1][:10]
print("residual peaks (Hz, dB re max):", [(round(fr[i]), round(20*np.log10(R[i]/R.max()),1)) for i in idx])
# energy of residual: bands
o_ = s - r
print("resid rms", np.sqrt(np.mean(r**2)), "sine amp", np.hypot(*c))
# over time: residual envelope per 256 block
e = (r[:len(r)//256*256].reshape(-1,256)**2).mean(1)
print("residual blocks (dB):", np.round(10*np.log10(e[:40]+1e-30)))
env = np.sqrt(2*(p[:len(p)//1024*1024, 0].reshape(-1, 1024)**2).mean(1))
print("output envelope per 1024 (dB re 0.0316):", np.round(20*np.log10(env/0.031623), 3)[:70])
g = o[:, 0]
