"""Float WAV reading and writing for the image drivers."""

import struct

import numpy as np


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, ch, rate, _, _, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, ch, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    tag, ch, rate, bits = fmt
    if tag == 3 and bits == 32:
        x = np.frombuffer(samples[:len(samples) // (4 * ch) * 4 * ch], "<f4")
    elif tag == 1 and bits == 16:
        x = np.frombuffer(samples[:len(samples) // (2 * ch) * 2 * ch], "<i2") / 32768.0
    else:
        raise ValueError(f"{path}: {tag}/{bits} not handled")
    return rate, np.asarray(x, np.float32).reshape(-1, ch)


def write_wav(path, rate, x):
    x = np.asarray(x, "<f4")
    if x.ndim == 1:
        x = x[:, None]
    frames, ch = x.shape
    payload = x.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16, 3, ch,
                         rate, rate * ch * 4, ch * 4, 32, b"data", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)
