// The Python module: QuORVANE's render on NumPy arrays, the same samples the renderer writes.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engine/AmountNames.h"
#include "engine/analysis/Analyser.h"
#include "engine/FactoryPresets.h"
#include "engine/render/LoudnessMeter.h"
#include "engine/render/MemoryRender.h"

namespace py = pybind11;

namespace
{
    /** A name as typed, with case, spaces, hyphens and underscores left out, as the renderer reads it. */
    std::string plainName (const std::string& name)
    {
        // The plain form serves only for comparison: "Full-Track", "full track" and "FULL_TRACK"
        // all become "fulltrack". The cast to unsigned char is needed because std::tolower is
        // undefined for negative values, which a plain char can hold for the bytes of non-ASCII
        // UTF-8 text.
        std::string plain;
        for (const auto ch : name)
            if (ch != ' ' && ch != '-' && ch != '_')
                plain += (char) std::tolower ((unsigned char) ch);
        return plain;
    }

    /** The audio as float32 channels, C-contiguous, shape (channels, frames); a 1-D array is one channel. */
    py::array_t<float, py::array::c_style> channelsOf (const py::handle& audio)
    {
        if (! py::isinstance<py::array> (audio))
            throw py::type_error ("audio must be a numpy array of shape (channels, frames), not " + std::string (py::str (py::type::of (audio))) + ".");

        auto array = py::reinterpret_borrow<py::array> (audio);
        const auto kind = array.dtype().kind();
        const auto size = array.dtype().itemsize();

        // Integer arrays are refused rather than converted, since the cast below would take an
        // int16 sample of 32767 as 32767.0. Kind 'f' also covers half and extended precision, so
        // the item size is tested too.
        if (kind != 'f' || (size != 4 && size != 8))
            throw py::type_error ("audio must hold float32 or float64 samples, not " + std::string (py::str (array.dtype())) + ".");

        if (array.ndim() != 1 && array.ndim() != 2)
            throw py::value_error ("audio must have the shape (channels, frames) or (frames,), not " + std::to_string (array.ndim()) + " dimensions.");

        // An array that is already contiguous float32 comes back as it is, so the result may be
        // the caller's own memory and must only be read. Anything else is copied into rows that
        // lie one after another, which is why channel c can be found at data() + c * frames
        // everywhere below.
        auto floats = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure (array);
        if (! floats)
            throw py::type_error ("audio could not be read as float32 samples.");

        // An array of shape (48000,) becomes (1, 48000), so the code after this deals with two
        // dimensions only.
        if (floats.ndim() == 1)
            floats = floats.reshape ({ (py::ssize_t) 1, floats.shape (0) });

        // The upper limit also catches most arrays passed the wrong way round: shape (48000, 2)
        // reads as 48000 channels. An array with no frames, such as (2, 0), passes.
        if (floats.shape (0) < 1 || floats.shape (0) > 64)
            throw py::value_error ("audio must have from 1 to 64 channels (the first dimension), not " + std::to_string (floats.shape (0)) + ".");

        const auto* data = floats.data();
        const auto count = floats.size();
        // Runs on the float32 values, so a float64 sample too large for a float, infinite after
        // the cast, is refused as well. The flat index gives the place: in shape (2, 1000), i =
        // 1500 is channel 1, frame 500. With no frames the loop does not run, so nothing is
        // divided by zero.
        for (py::ssize_t i = 0; i < count; ++i)
            if (! std::isfinite (data[i]))
                throw py::value_error ("audio holds a sample that is not a finite number (NaN or infinite) at channel "
                                       + std::to_string (i / floats.shape (1)) + ", frame " + std::to_string (i % floats.shape (1)) + ".");

        return floats;
    }

    // Returns the rate unchanged or throws. Taking a double lets 44100.0 through as well as 44100,
    // while the comparison with its floor turns away 44100.5. Both limits are themselves allowed.
    double checkedRate (double sampleRate)
    {
        if (! std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0 || sampleRate != std::floor (sampleRate))
            throw py::value_error ("sample_rate must be a whole number of hertz from 8000 to 384000, not " + std::string (py::str (py::float_ (sampleRate))) + ".");
        return sampleRate;
    }

    // Looks a preset up by its short or its full name, both in plain form, and gives back a copy
    // of its amounts. None gives default-constructed amounts. The short names are gathered during
    // the search, so the list is complete by the time the error needs it.
    quorvane::RepairAmounts presetAmounts (const py::object& preset)
    {
        if (preset.is_none())
            return {};

        if (! py::isinstance<py::str> (preset))
            throw py::type_error ("preset must be a preset's name as a string.");

        const auto name = preset.cast<std::string>();
        std::string names;
        for (const auto& p : quorvane::factoryPresets)
        {
            if (plainName (name) == plainName (p.shortName) || plainName (name) == plainName (p.name))
                return p.amounts;
            names += std::string (names.empty() ? "" : ", ") + p.shortName;
        }

        throw py::value_error ("There is no preset called \"" + name + "\"; the presets are " + names + ".");
    }

    // Writes into amounts in place and only where the dict has an entry, so every other field
    // keeps what the preset or the proposal gave it. It reads Python objects throughout and must
    // be called with the GIL held.
    void applyAmounts (quorvane::RepairAmounts& amounts, const py::object& given)
    {
        if (given.is_none())
            return;

        if (! py::isinstance<py::dict> (given))
            throw py::type_error ("amounts must be a dict of amount names to numbers from 0 to 1.");

        for (const auto& item : given.cast<py::dict>())
        {
            if (! py::isinstance<py::str> (item.first))
                throw py::type_error ("amounts' keys must be amount names as strings.");

            const auto name = item.first.cast<std::string>();
            // The shown name and the member name lead to the same field. A dict that gives both
            // sets it twice, and the later entry in the dict's order stands.
            const quorvane::AmountName* found = nullptr;
            for (const auto& a : quorvane::amountNames)
                if (plainName (name) == plainName (a.shown) || plainName (name) == plainName (a.member))
                    found = &a;

            if (found == nullptr)
                throw py::value_error ("There is no amount called \"" + name + "\"; the amounts are "
                                       + quorvane::amountNamesInWords() + ".");

            // Any real number, NumPy's scalars included (numbers.Real holds them), but a truth value.
            const auto& given = item.second;
            const auto real = py::module_::import ("numbers").attr ("Real");
            // Python's bool is a kind of int and so counts as a Real; without this test True would
            // be taken as 1.0.
            if (py::isinstance<py::bool_> (given) || py::isinstance (given, py::module_::import ("numpy").attr ("bool_"))
                || ! py::isinstance (given, real))
                throw py::type_error ("The amount " + name + " must be a number from 0 to 1.");

            // A whole number too large for a double overflows: out of range, as it is.
            double value = std::numeric_limits<double>::infinity();
            // PyNumber_Float gives a new reference, released below, or null with a Python error
            // set. For 10**400 it fails, value stays infinite, and the range check refuses it.
            if (PyObject* asFloat = PyNumber_Float (given.ptr()))
            {
                value = PyFloat_AsDouble (asFloat);
                Py_DECREF (asFloat);
            }
            else
            {
                // The error has to be cleared here, because the code goes on to make further
                // Python calls and to throw its own exception, neither of which may happen with an
                // old error still pending.
                PyErr_Clear();
            }

            // Written as a negated "inside the range" so that NaN is refused too: both comparisons
            // are false for it, while a test for "below 0 or above 1" would let it through.
            if (! (value >= 0.0 && value <= 1.0))
                throw py::value_error ("The amount " + name + " must be from 0 to 1, not " + std::string (py::str (item.second)) + ".");

            // The field is a pointer to member from the amounts table, so one line serves every
            // amount. A -0.0 gets past the range check, because it compares equal to 0.
            amounts.*(found->field) = (float) value + 0.0f; // -0 as 0
        }
    }

    /** What the analysis finds in the audio: its first two channels, as they play. */
    quorvane::analysis::Findings analyse (const py::array_t<float, py::array::c_style>& input, double rate)
    {
        const auto channels = (int) std::min<py::ssize_t> (2, input.shape (0));
        const auto frames = input.shape (1);
        std::vector<const float*> pointers ((size_t) channels);
        quorvane::analysis::Analyser analyser (rate, channels);
        // The analyser takes its frame count as an int, so a long array is fed in pieces. 150000
        // frames go in as 65536, 65536 and 18928.
        constexpr py::ssize_t piece = 65536;

        for (py::ssize_t start = 0; start < frames; start += piece)
        {
            for (int c = 0; c < channels; ++c)
                pointers[(size_t) c] = input.data() + c * frames + start;
            analyser.add (pointers.data(), (int) std::min (piece, frames - start));
        }

        return analyser.finish();
    }

    // The options are built in layers: the preset's amounts, then the proposal if auto is set,
    // then the amounts given by name. Audio, rate, engine and preset are checked before the
    // analysis, so a mistake there costs no waiting; the named amounts are checked after it,
    // because they are written over its result.
    py::array_t<float> process (const py::handle& audio, double sampleRate, const std::string& engine,
                                const py::object& preset, const py::object& amounts, bool automatic, bool bypass)
    {
        auto input = channelsOf (audio);
        const auto rate = checkedRate (sampleRate);

        quorvane::ExportOptions options;
        if (engine != "classic" && engine != "studio")
            throw py::value_error ("engine must be \"classic\" or \"studio\", not \"" + engine + "\".");

        options.engine = engine == "studio" ? quorvane::Engine::studio : quorvane::Engine::classic;

        if (automatic && options.engine != quorvane::Engine::studio)
            throw py::value_error ("auto=True proposes amounts for the Studio engine: pass engine=\"studio\" as well.");

        options.amounts = presetAmounts (preset);
        options.bypassed = bypass;

        const auto channels = (int) input.shape (0);
        const auto frames = (juce::int64) input.shape (1);
        // A separate array, since input may be the caller's own memory. Its samples are
        // uninitialised until the render writes them.
        py::array_t<float> output ({ (py::ssize_t) channels, (py::ssize_t) frames });

        std::vector<const float*> in ((size_t) channels);
        std::vector<float*> out ((size_t) channels);
        for (int c = 0; c < channels; ++c)
        {
            in[(size_t) c] = input.data() + c * frames;
            out[(size_t) c] = output.mutable_data() + c * frames;
        }

        juce::Result result = juce::Result::ok();
        {
            // The analysis reads the samples through plain pointers and makes no Python objects,
            // so it can run without the GIL. The block must end before applyAmounts, which needs
            // the GIL back.
            py::gil_scoped_release released;

            // The proposal replaces the preset's amounts; amounts given by name still win, as
            // --set after --auto does.
            if (automatic)
                options.amounts = analyse (input, rate).proposal;
        }

        applyAmounts (options.amounts, amounts);

        // With no frames the renderer is not called: result stays ok and an empty array of the
        // right shape is returned.
        if (frames > 0)
        {
            py::gil_scoped_release released;
            result = quorvane::renderInMemory (in.data(), out.data(), channels, frames, rate, options);
        }

        // Thrown only after the GIL is held again, and reaches Python as a RuntimeError.
        if (result.failed())
            throw std::runtime_error (result.getErrorMessage().toStdString());

        // Asks the original object, because input has had two dimensions since channelsOf. A
        // (48000,) array comes back as (48000,), while (1, 48000) keeps both dimensions.
        if (py::reinterpret_borrow<py::array> (audio).ndim() == 1)
            return output.reshape ({ (py::ssize_t) frames });

        return output;
    }

    // Uses the same analyse as process with auto=True, so for the same audio and rate the proposal
    // here is the one process starts from before the amounts given by name.
    py::object suggest (const py::handle& audio, double sampleRate)
    {
        auto input = channelsOf (audio);
        const auto rate = checkedRate (sampleRate);
        quorvane::analysis::Findings findings;
        {
            // Only the analysis runs without the GIL; the call to Python's json module waits until
            // the block has ended.
            py::gil_scoped_release released;
            findings = analyse (input, rate);
        }

        // The same document --suggest prints for a file, without its name.
        return py::module_::import ("json").attr ("loads") (juce::JSON::toString (findings.toVar(), true).toStdString());
    }

    // Both branches are wrapped in py::object because the conditional operator needs one common
    // type.
    py::object figure (double value)
    {
        // The report's convention: a figure that does not exist (the loudness of silence) is None.
        return std::isfinite (value) ? py::object (py::float_ (value)) : py::object (py::none());
    }

    // Measures every channel, where suggest looks at the first two at most.
    py::dict measure (const py::handle& audio, double sampleRate)
    {
        auto input = channelsOf (audio);
        const auto rate = checkedRate (sampleRate);
        const auto channels = (int) input.shape (0);
        const auto frames = input.shape (1);

        // Declared outside the block so that the figures outlive the meter; the dict is built from
        // them once the GIL is held again.
        double loudness = 0.0, range = 0.0, samplePeak = 0.0, truePeak = 0.0;
        {
            py::gil_scoped_release released;
            quorvane::LoudnessMeter meter (channels, rate, quorvane::LoudnessMeter::Scope::everything);
            std::vector<const float*> pointers ((size_t) channels);
            constexpr py::ssize_t piece = 65536;

            // Every frame, however many: cut at the largest int, the figures were those of a part
            // told as the whole.
            for (py::ssize_t start = 0; start < frames; start += piece)
            {
                for (int c = 0; c < channels; ++c)
                    pointers[(size_t) c] = input.data() + (py::ssize_t) c * frames + start;
                meter.add (pointers.data(), (int) std::min (piece, frames - start));
            }

            meter.finish();
            loudness = meter.getIntegratedLoudness();
            range = meter.getLoudnessRange();
            samplePeak = meter.getSamplePeak();
            truePeak = meter.getTruePeak();
        }

        py::dict result;
        result["integrated_loudness"] = figure (loudness);
        result["loudness_range"] = figure (range);
        result["sample_peak"] = figure (samplePeak);
        result["true_peak"] = figure (truePeak);
        return result;
    }
}

// The name given here must match the file name of the built extension, or Python's import does not
// find its entry point.
PYBIND11_MODULE (quorvane, module)
{
    module.doc() = "QuORVANE's repair on NumPy arrays: the samples quorvane-render writes, without files.";

    // Everything after sample_rate must be passed by name, so process(audio, 48000, "studio")
    // raises a TypeError. The None defaults reach presetAmounts and applyAmounts, which take them
    // as "not given".
    module.def ("process", &process, py::arg ("audio"), py::arg ("sample_rate"), py::kw_only(),
                py::arg ("engine") = "classic", py::arg ("preset") = py::none(), py::arg ("amounts") = py::none(),
                py::arg ("auto") = false, py::arg ("bypass") = false,
                R"(Repairs audio and returns it.

audio        a float32 or float64 numpy array of shape (channels, frames); a 1-D array is one
             channel. From 1 to 64 channels. Every sample must be a finite number.
sample_rate  a whole number of hertz from 8000 to 384000.
engine       "classic" (the default) or "studio".
preset       a built-in preset by the renderer's --preset names: bass, drums, full-track, guitar,
             synths, vocals. Without one, the app's default amounts.
amounts      a dict of amounts from 0 to 1 by the renderer's --set names (phaseAlignment,
             transientRestore, bleedCleanup, stereoDrift, hfAirSynth, tapeSaturation,
             roomCoupling; or the member names), applied over the preset.
auto         use the analysis's proposal (needs engine="studio").
bypass       render with the repair switched off.

Returns a float32 array of the same shape, aligned with the input (any latency removed): the
samples quorvane-render writes as 32-bit float at the source's rate for the same settings. The
settings hold from the first sample. The GIL is released while processing, so several threads may
process at once. Bad input raises TypeError or ValueError with the reason.)");

    module.def ("suggest", &suggest, py::arg ("audio"), py::arg ("sample_rate"),
                R"(Analyses audio as quorvane-render --suggest does and returns its document as a dict:
"findings" (top_end_cutoff_hz, bleed_db, smeared_attack_ms, image_spread_db, channel_delay_samples,
channel_delay_ms: None where nothing was found; clipped_samples, dc_offset, a confidence from 0 to 1
for each finding, and "summary", the plain lines such as "Top end cut at 16.0 kHz" or "Nothing to
repair") and "proposal" (the engine, "studio", and the seven amounts by the --set names, each 0
unless its finding calls for it). The first two channels are analysed, as they play. The same
input checks as process.)");

    module.def ("measure", &measure, py::arg ("audio"), py::arg ("sample_rate"),
                R"(Measures audio as quorvane-render's --report does: a dict with integrated_loudness
(LUFS, EBU R128), loudness_range (LU), sample_peak (dBFS) and true_peak (dBTP); None where a figure
does not exist (the loudness of silence). The same input checks as process.)");
}
