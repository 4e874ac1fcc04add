"""The Python module against the renderer it must agree with, and against bad input."""

import json
import os
import struct
import subprocess
import tempfile
import threading
import wave

import numpy as np
import pytest

import quorvane

RENDER = os.environ.get("QUORVANE_RENDER", "quorvane-render")


def music(channels=2, frames=30000, rate=44100, seed=1):
    """Partials with an envelope and a little noise, different in each channel, on 16-bit steps."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    rows = []
    for c in range(channels):
        tone = 0.3 * np.sin(2 * np.pi * (220 + 5 * c) * t) + 0.1 * np.sin(2 * np.pi * 3520 * t)
        rows.append((0.5 + 0.5 * np.sin(2 * np.pi * 1.3 * t)) * tone + 0.01 * rng.standard_normal(frames))
    # On the 16-bit grid, so the file the renderer reads holds exactly these samples.
    # + 0.0: a file holds no negative zero, so neither does its copy here.
    return np.round(np.clip(np.array(rows), -1, 1 - 1 / 32768) * 32768) / 32768 + 0.0


def write_wav16(path, audio, rate):
    pcm = np.round(audio.T * 32768).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(audio.shape[0])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def read_float_wav(path):
    """The samples of a 32-bit float WAV, as (channels, frames)."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
            assert struct.unpack("<H", body[14:16])[0] == 32
        elif tag == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        pos += 8 + size + (size & 1)
    return samples.reshape(-1, channels).T


def render(audio, rate, *args):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.wav")
        result = os.path.join(folder, "out.wav")
        write_wav16(source, audio, rate)
        subprocess.run([RENDER, "-q", "--bit-depth", "32", "--rate", "source", "-o", result, *args, source],
                       check=True, stdin=subprocess.DEVNULL)
        return read_float_wav(result)


@pytest.mark.parametrize("settings,arguments", [
    ({}, []),
    ({"preset": "drums"}, ["--preset", "drums"]),
    ({"amounts": {"bleedCleanup": 1.0, "stereo-drift": 0.25}}, ["--set", "bleedCleanup=1", "--set", "stereoDrift=0.25"]),
    ({"bypass": True}, ["--bypass"]),
    ({"engine": "studio"}, ["--engine", "studio"]),
    ({"engine": "studio", "preset": "vocals", "amounts": {"hfAirSynth": 1}}, ["--engine", "studio", "--preset", "vocals", "--set", "hfAirSynth=1"]),
    ({"engine": "studio", "bypass": True}, ["--engine", "studio", "--bypass"]),
    ({"engine": "studio", "auto": True, "amounts": {"roomCoupling": 0.5}}, ["--auto", "--set", "roomCoupling=0.5"]),
])
def test_process_gives_the_renderers_samples(settings, arguments):
    audio = music()
    expected = render(audio, 44100, *arguments)
    got = quorvane.process(audio, 44100, **settings)
    assert got.dtype == np.float32 and got.shape == audio.shape
    assert np.array_equal(got.view(np.uint32), expected.view(np.uint32))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_shapes_and_dtypes(dtype):
    audio = music(channels=1, frames=5000).astype(dtype)
    mono = quorvane.process(audio[0], 48000)
    assert mono.shape == (5000,) and mono.dtype == np.float32
    as_rows = quorvane.process(audio, 48000)
    assert as_rows.shape == (1, 5000)
    assert np.array_equal(mono, as_rows[0])
    # A view with strides the module must not misread: every other frame of a wider array.
    wide = music(channels=2, frames=10000).astype(dtype)
    assert np.array_equal(quorvane.process(wide[:, ::2], 48000), quorvane.process(np.ascontiguousarray(wide[:, ::2]), 48000))
    assert quorvane.process(np.zeros((2, 0), dtype), 44100).shape == (2, 0)


def test_input_is_left_as_it_was():
    audio = music().astype(np.float32)
    before = audio.copy()
    quorvane.process(audio, 44100, preset="bass")
    assert np.array_equal(audio, before)


@pytest.mark.parametrize("call,error,words", [
    (lambda: quorvane.process([0.0, 0.1], 44100), TypeError, "numpy array"),
    (lambda: quorvane.process(np.zeros(10, np.int16), 44100), TypeError, "float32 or float64"),
    (lambda: quorvane.process(np.zeros((1, 2, 3), np.float32), 44100), ValueError, "shape"),
    (lambda: quorvane.process(np.zeros((65, 10), np.float32), 44100), ValueError, "channels"),
    (lambda: quorvane.process(np.array([0.0, np.nan], np.float32), 44100), ValueError, "not a finite number"),
    (lambda: quorvane.process(np.array([[0.0], [np.inf]]), 44100), ValueError, "channel 1, frame 0"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 7999), ValueError, "8000 to 384000"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 384001), ValueError, "8000 to 384000"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100.5), ValueError, "whole number"),
    (lambda: quorvane.process(np.zeros(10, np.float32), float("nan")), ValueError, "whole number"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, preset="polka"), ValueError, "no preset called \"polka\""),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"warmth": 0.5}), ValueError, "no amount called \"warmth\""),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": 1.5}), ValueError, "from 0 to 1"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": -0.1}), ValueError, "from 0 to 1"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": float("nan")}), ValueError, "from 0 to 1"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": "high"}), TypeError, "number"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": True}), TypeError, "number"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": np.bool_(True)}), TypeError, "number"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": 10 ** 400}), ValueError, "from 0 to 1"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, amounts={"bleedCleanup": np.float64(1.5)}), ValueError, "from 0 to 1"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, engine="vintage"), ValueError, "engine"),
    (lambda: quorvane.process(np.zeros(10, np.float32), 44100, auto=True), ValueError, "engine=\"studio\""),
    (lambda: quorvane.suggest(np.zeros((2, 10), np.int32), 44100), TypeError, "float32 or float64"),
    (lambda: quorvane.measure(np.array([np.nan]), 44100), ValueError, "not a finite number"),
])
def test_bad_input_raises_with_the_reason(call, error, words):
    with pytest.raises(error, match=None) as raised:
        call()
    assert words in str(raised.value)


@pytest.mark.parametrize("value", [np.float32(0.3), np.float64(0.3), np.int64(1), 1])
def test_numpy_numbers_are_amounts_as_python_numbers_are(value):
    audio = music(frames=8000)
    expected = quorvane.process(audio, 44100, amounts={"bleedCleanup": float(value)})
    assert np.array_equal(quorvane.process(audio, 44100, amounts={"bleedCleanup": value}), expected)


@pytest.mark.parametrize("engine", ["classic", "studio"])
def test_a_sample_no_audio_reaches_gives_finite_samples(engine):
    audio = music(frames=20000).astype(np.float32)
    audio[0, 5000] = np.finfo(np.float32).max
    assert np.isfinite(quorvane.process(audio, 44100, engine=engine)).all()


def test_two_threads_at_once_give_what_each_gives_alone():
    inputs = [music(seed=s) for s in (3, 4)]
    alone = [quorvane.process(a, 44100, preset="vocals") for a in inputs]
    together = [None, None]

    def work(i):
        together[i] = quorvane.process(inputs[i], 44100, preset="vocals")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


def test_measure_gives_the_reports_figures():
    rate = 48000
    t = np.arange(rate * 3) / rate
    audio = np.tile(0.1 * np.sin(2 * np.pi * 997 * t) * (1 + 0.5 * np.sin(2 * np.pi * 0.5 * t)), (2, 1))
    audio = np.round(audio * 32768) / 32768
    figures = quorvane.measure(audio, rate)
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.wav")
        write_wav16(source, audio, rate)
        report = os.path.join(folder, "report.json")
        subprocess.run([RENDER, "-q", "--bypass", "--bit-depth", "32", "--rate", "source", "-o", os.path.join(folder, "o.wav"),
                        "--report", report, source], check=True, stdin=subprocess.DEVNULL)
        entry = json.load(open(report))
    # The report rounds to hundredths.
    report_figures = entry["files"][0]
    for key, reported in (("integrated_loudness", "output_loudness_lufs"), ("loudness_range", "output_loudness_range_lu"),
                          ("sample_peak", "output_sample_peak_dbfs"), ("true_peak", "output_true_peak_dbtp")):
        assert figures[key] == pytest.approx(report_figures[reported], abs=0.0051), key
    assert quorvane.measure(np.zeros((2, 48000)), rate)["integrated_loudness"] is None


def test_measure_hears_every_frame_of_an_array_longer_than_the_largest_int():
    # Zero pages until written: 8.6 GB of address space, but only the tone at its end in memory.
    # The pieces' start was an int that overflowed past 2^31 frames (a crash), and the frames
    # beyond it were never measured.
    frames = 2 ** 31 + 441000
    try:
        audio = np.zeros((1, frames), np.float32)
    except MemoryError:
        pytest.skip("no address space for an array of 2^31 frames")
    t = np.arange(441000) / 44100
    audio[0, -441000:] = 0.1 * np.sin(2 * np.pi * 997 * t)
    figures = quorvane.measure(audio, 44100)
    assert figures["sample_peak"] == pytest.approx(-20.0, abs=0.01)
    assert figures["integrated_loudness"] is not None


def test_help_text_says_what_process_takes():
    text = quorvane.process.__doc__
    for words in ("(channels, frames)", "float32", "8000 to 384000", "latency", "GIL", "preset", "amounts", "auto"):
        assert words in text


def low_passed_noise(rate, cutoff, seconds=5, seed=7):
    rng = np.random.default_rng(seed)
    frames = rate * seconds
    spectrum = np.fft.rfft(rng.standard_normal((2, frames)))
    spectrum[:, np.fft.rfftfreq(frames, 1 / rate) > cutoff] = 0
    audio = np.fft.irfft(spectrum, frames)
    return (0.1 * audio / audio.std()).astype(np.float32)


def test_suggest_finds_the_cutoff_of_low_passed_noise_and_nothing_in_full_band_noise():
    found = quorvane.suggest(low_passed_noise(44100, 16000), 44100)
    assert abs(found["findings"]["top_end_cutoff_hz"] - 16000) <= 300
    assert found["proposal"]["engine"] == "studio" and found["proposal"]["hfAirSynth"] > 0.5
    assert "Top end cut at 16.0 kHz" in found["findings"]["summary"]

    clean = quorvane.suggest(low_passed_noise(48000, 30000), 48000)
    assert clean["findings"]["top_end_cutoff_hz"] is None
    assert clean["findings"]["summary"] == ["Nothing to repair"]
    assert all(v == 0 for k, v in clean["proposal"].items() if k != "engine")


def test_suggest_is_what_the_renderer_prints():
    audio = np.round(low_passed_noise(44100, 14500) * 32768) / 32768 + 0.0
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.wav")
        write_wav16(source, audio, 44100)
        printed = subprocess.run([RENDER, "--suggest", source], check=True, capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout
    entry = json.loads(printed)["files"][0]
    got = quorvane.suggest(audio, 44100)
    assert got["findings"] == entry["findings"] and got["proposal"] == entry["proposal"]
