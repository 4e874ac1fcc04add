"""The benchmark's figures measure what they claim, and cannot be had cheaply: noise thrown above
a cut-off does not pass for a rebuilt top end, a gain change costs no SI-SDR, removing a stem's
own tails does not pass for removing bleed.

    /usr/bin/python3 -m unittest discover -s bench/repair -p 'test_*.py'
"""

import os
import sys
import unittest

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import degrade   # noqa: E402
import metrics   # noqa: E402

RATE = 44100


def hits(seconds=6.0, seed=1, rate=RATE, gaps=False):
    """Drum-like stereo material: full-band noise bursts and low thumps with fast attacks and
    decays, at random times and levels (and, with gaps, silent half-seconds between groups)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    out = np.zeros((n, 2))
    t = 0.05
    while t < seconds - 0.5:
        start = int(t * rate)
        length = int(rng.uniform(0.08, 0.3) * rate)
        env = np.exp(-np.arange(length) / (rng.uniform(0.02, 0.08) * rate))
        level = 10 ** (rng.uniform(-20, 0) / 20)
        if rng.random() < 0.5:
            burst = rng.standard_normal(length) * env
        else:
            burst = np.sin(2 * np.pi * rng.uniform(50, 120) * np.arange(length) / rate) * env * 2
        pan = rng.uniform(0.3, 0.7)
        out[start:start + length, 0] += level * burst * np.sqrt(1 - pan)
        out[start:start + length, 1] += level * burst * np.sqrt(pan)
        t += rng.uniform(0.1, 0.3)
        if gaps and rng.random() < 0.2:
            t += 0.6
    return (out * 0.2).astype(np.float32)


def highpass_noise(n, rate, cutoff, seed):
    rng = np.random.default_rng(seed)
    sos = signal.butter(12, cutoff, "highpass", fs=rate, output="sos")
    return signal.sosfilt(sos, rng.standard_normal((n, 2)), axis=0).astype(np.float32)


class TopEnd(unittest.TestCase):
    def setUp(self):
        self.original = hits()
        self.cut = degrade.lowpass(self.original, RATE, 16000)
        self.above = self.original - self.cut

    def score(self, out):
        return metrics.top_end(out, self.original, self.cut, RATE, 16000)

    def test_the_original_scores_perfectly_and_the_cut_band_as_empty(self):
        self.assertAlmostEqual(self.score(self.original)["band_error_db"], 0.0, places=6)
        self.assertAlmostEqual(self.score(self.original)["band_corr"], 1.0, places=6)
        empty = self.score(self.cut)
        self.assertGreater(empty["band_error_db"], 20)
        self.assertEqual(empty["band_corr"], 0.0)
        self.assertLess(empty["below_change_db"], 1e-6)

    def test_steady_noise_above_the_cut_off_scores_badly_on_band_correlation(self):
        noise = highpass_noise(len(self.cut), RATE, 16500, seed=3)
        # As loud as the missing band on average, so the level alone looks right.
        noise *= np.sqrt(np.mean(self.above.astype(np.float64) ** 2) / np.mean(noise.astype(np.float64) ** 2))
        filled = self.score(self.cut + noise)
        self.assertLess(filled["band_corr"], 0.4)
        self.assertGreater(filled["band_error_db"], 5)
        # A band that follows the music, even 6 dB too quiet, correlates fully.
        following = self.score(self.cut + 0.5 * self.above)
        self.assertGreater(following["band_corr"], 0.99)
        self.assertAlmostEqual(following["band_error_db"], 6.0, delta=0.5)

    def test_a_change_below_the_cut_off_is_seen(self):
        louder = self.score(self.cut * 10 ** (1.5 / 20))
        self.assertAlmostEqual(louder["below_change_db"], 1.5, delta=0.01)


class SiSdr(unittest.TestCase):
    def test_a_plain_gain_change_scores_perfectly(self):
        x = hits()
        for gain in (0.5, 2.0, 10 ** (-12 / 20)):
            self.assertGreater(metrics.si_sdr(gain * x, x), 100)

    def test_added_noise_is_measured(self):
        x = hits()
        noise = np.random.default_rng(5).standard_normal(x.shape)
        noise *= np.sqrt(np.sum(x.astype(np.float64) ** 2) / np.sum(noise ** 2)) * 10 ** (-30 / 20)
        self.assertAlmostEqual(metrics.si_sdr(x + noise, x), 30.0, delta=0.2)

    def test_a_latency_is_found_and_removed(self):
        x = hits()
        late = np.concatenate([np.zeros((2048, 2), np.float32), 0.7 * x])
        self.assertLess(metrics.si_sdr(late[:len(x)], x), 10)
        aligned, lag = metrics.align(late, x)
        self.assertEqual(lag, 2048)
        self.assertGreater(metrics.si_sdr(aligned, x), 100)


class Bleed(unittest.TestCase):
    def setUp(self):
        self.stem = hits(seed=2, gaps=True)
        self.other = hits(seed=9)
        self.degraded, self.leak = degrade.bleed(self.stem, [self.other], RATE, -25.0)

    def test_the_true_stem_leaves_nothing_in_its_gaps(self):
        clean = metrics.bleed(self.stem, self.stem, RATE)
        self.assertGreater(clean["si_sdr_db"], 100)
        self.assertLess(clean["gap_level_db"], -100)

    def test_the_bleed_is_what_is_measured_in_the_gaps(self):
        got = metrics.bleed(self.degraded, self.stem, RATE)
        mask, n = metrics.gaps(self.stem, RATE)
        e_leak, _ = metrics.frame_levels(self.leak, RATE)
        e_stem, _ = metrics.frame_levels(self.stem, RATE)
        want = 10 * np.log10(e_leak[mask].mean() / e_stem.mean())
        self.assertAlmostEqual(got["gap_level_db"], want, delta=0.5)

    def test_silencing_the_gaps_scores_no_better_than_the_stems_own_tails_there(self):
        mask, n = metrics.gaps(self.stem, RATE)
        gated = self.degraded.copy()
        for i in np.flatnonzero(mask):
            gated[i * n:(i + 1) * n] = 0
        e_tail, _ = metrics.frame_levels(self.stem, RATE)
        tails = 10 * np.log10(e_tail[mask].mean() / e_tail.mean())
        self.assertGreater(metrics.bleed(gated, self.stem, RATE)["gap_level_db"], tails - 1.0)

    def test_the_ideal_mask_beats_the_degraded_stem(self):
        before = metrics.bleed(self.degraded, self.stem, RATE)
        after = metrics.bleed(metrics.ideal_ratio_mask(self.degraded, self.stem, RATE), self.stem, RATE)
        self.assertGreater(after["si_sdr_db"], before["si_sdr_db"] + 3)
        self.assertLess(after["gap_level_db"], before["gap_level_db"] - 3)


class Attacks(unittest.TestCase):
    def test_smearing_dulls_the_attacks_and_the_original_is_as_sharp_as_itself(self):
        x = hits(seed=4)
        smeared = degrade.smear(x, 2048, 512, 5)
        self.assertAlmostEqual(metrics.attacks(x, x, RATE)["rise_vs_original_db"], 0.0, places=6)
        got = metrics.attacks(smeared, x, RATE)
        self.assertLess(got["rise_vs_original_db"], -3)
        self.assertGreater(got["onsets"], 10)
        self.assertLess(got["si_sdr_db"], 25)


class Image(unittest.TestCase):
    def test_a_wander_is_measured_and_a_steady_offset_is_not(self):
        x = hits(seconds=10, seed=6)
        wandering, curve = degrade.wander(x, RATE, 4.0, 1.5, seed=1)
        got = metrics.image(wandering, x, RATE)["ild_wander_db"]
        self.assertAlmostEqual(got, 2.0, delta=0.3)
        offset = x * np.array([10 ** (1.5 / 20), 10 ** (-1.5 / 20)], np.float32)
        self.assertLess(metrics.image(offset, x, RATE)["ild_wander_db"], 0.01)


class Delay(unittest.TestCase):
    def test_whole_and_fractional_delays_are_found(self):
        x = hits(seed=7)
        x[:, 1] = x[:, 0]
        for channel, samples, want in ((1, 12, 12.0), (1, 17.6, 17.6), (0, 30, -30.0), (0, 8.3, -8.3)):
            got = metrics.delay(degrade.delay_channel(x, channel, samples), x, RATE)["residual_lag_samples"]
            self.assertAlmostEqual(got, want, delta=0.1, msg=f"channel {channel} by {samples}")
        self.assertAlmostEqual(metrics.delay(x, x, RATE)["residual_lag_samples"], 0.0, delta=1e-9)


class Alias(unittest.TestCase):
    def test_a_clean_tone_has_none_and_a_plain_clipper_folds_its_harmonics_back(self):
        tone = degrade.sine(RATE, 1.0, 15000.0, -6.0)
        self.assertLess(metrics.largest_alias_dbc(tone, RATE, 15000.0)["largest_alias_dbc"], -120)
        clipped = np.tanh(4 * tone)
        got = metrics.largest_alias_dbc(clipped, RATE, 15000.0)
        self.assertGreater(got["largest_alias_dbc"], -30)
        self.assertAlmostEqual(got["alias_hz"], 45000 - RATE, delta=2)   # the third harmonic, folded


class Untouched(unittest.TestCase):
    def test_a_gain_moves_every_band_by_as_much_and_costs_no_si_sdr(self):
        x = hits(seed=8)
        got = metrics.untouched(x * 10 ** (-1 / 20), x, RATE)
        self.assertAlmostEqual(got["largest_band_change_db"], 1.0, delta=0.01)
        self.assertGreater(got["si_sdr_db"], 100)


if __name__ == "__main__":
    unittest.main()
