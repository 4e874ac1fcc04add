/*
 * Connects the processor's settings to the host's parameters, to the programs and to the app's
 * undo list. Code that writes the setting members directly, as program changes by the host and
 * undo do, finishes with announceSettings. Edits by the user run between beginUserChange and
 * endUserChange, which compare the settings before and after. The amounts have one fixed order,
 * shared by the table, the programs, amountMembers and the captured settings; a change to it has
 * to be made in all of them together.
 */
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/FactoryPresets.h"

namespace
{
    struct AmountInfo
    {
        const char* id;
        const char* name;
        // Serves both as the parameter's default and as the amount in program 0.
        float defaultValue;
    };

    // In the member order; the IDs are the state blob's attribute names and never change.
    constexpr AmountInfo amountInfos[QuorvaneAudioProcessor::numAmounts] {
        { "repairAmount",     "PHASE ALIGNMENT",   0.5f },
        { "transientRestore", "TRANSIENT RESTORE", 0.3f },
        { "bleedCleanup",     "BLEED CLEANUP",     0.4f },
        { "stereoMicroDrift", "STEREO DRIFT",      0.2f },
        { "hfAirSynth",       "HF AIR SYNTH",      0.3f },
        { "tapeNonLinearity", "TAPE SATURATION",   0.2f },
        { "roomCoupling",     "ROOM COUPLING",     0.2f },
    };

    constexpr int numFactoryPresets = (int) std::size (quorvane::factoryPresets);

    // Program 0 and any index out of range give the defaults. Factory presets count from 1, so
    // program 1 reads factoryPresets[0].
    std::array<float, QuorvaneAudioProcessor::numAmounts> programAmounts (int index)
    {
        if (index >= 1 && index <= numFactoryPresets)
        {
            const auto& a = quorvane::factoryPresets[index - 1].amounts;
            return { a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                     a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling };
        }

        std::array<float, QuorvaneAudioProcessor::numAmounts> defaults {};

        for (size_t i = 0; i < defaults.size(); ++i)
            defaults[i] = amountInfos[i].defaultValue;

        return defaults;
    }
}

//==============================================================================
/** One step of the app's undo list: the settings before and after a change by the user. */
class QuorvaneAudioProcessor::SettingsChange final : public juce::UndoableAction
{
public:
    SettingsChange (QuorvaneAudioProcessor& p, const Settings& before, const Settings& after)
        : processor (p), settingsBefore (before), settingsAfter (after) {}

    // UndoManager calls this as soon as the change is recorded, when the settings already stand at
    // settingsAfter, and again on each redo. The first run therefore writes the same values once
    // more.
    bool perform() override  { processor.restoreSettings (settingsAfter); return true; }
    bool undo() override     { processor.restoreSettings (settingsBefore); return true; }
    int getSizeInUnits() override { return (int) sizeof (Settings); }

private:
    // Held by reference, so the processor has to exist for as long as the undo list keeps this
    // step.
    QuorvaneAudioProcessor& processor;
    const Settings settingsBefore, settingsAfter;
};

// By their bits 0.0 and -0.0 differ, while a NaN equals the same NaN.
bool QuorvaneAudioProcessor::Settings::operator== (const Settings& other) const noexcept
{
    // Compared bit for bit: an amount nudged by one ulp is still a change.
    return isBypassed == other.isBypassed && program == other.program && engine == other.engine
        && std::memcmp (amounts.data(), other.amounts.data(), sizeof (amounts)) == 0;
}

//==============================================================================
void QuorvaneAudioProcessor::createHostParameters()
{
    const auto members = amountMembers();

    // An LV2 host's bypass is its "enabled" port, not one of the plug-in's properties; listed,
    // it would show up twice. Elsewhere it leads the list, in the member order.
    const bool isLv2 = wrapperType == wrapperType_LV2;
    auto bypass = std::make_unique<quorvane::BypassParameter> (isBypassed, isLv2);
    // Taken before ownership moves on, since the unique_ptr is empty afterwards.
    bypassParameter = bypass.get();

    // Listed, the bypass gets index 0, the seven amounts 1 to 7 and the engine 8. On LV2 the
    // amounts start at 0 and the engine is 7.
    if (isLv2)
        unlistedBypassParameter = std::move (bypass);
    else
        addParameter (bypass.release());

    for (size_t i = 0; i < members.size(); ++i)
    {
        auto parameter = std::make_unique<quorvane::AmountParameter> (amountInfos[i].id, amountInfos[i].name,
                                                                      *members[i], amountInfos[i].defaultValue);
        amountParameters[i] = parameter.get();
        addParameter (parameter.release());
    }

    // Last, so that every parameter a saved session knows keeps its place.
    auto engineChoice = std::make_unique<quorvane::EngineParameter> (engine, [this] { engineSettingChanged(); });
    engineParameter = engineChoice.get();
    addParameter (engineChoice.release());
}

std::array<quorvane::RelaxedAtomic<float>*, QuorvaneAudioProcessor::numAmounts> QuorvaneAudioProcessor::amountMembers() noexcept
{
    return { &repairAmount, &transientRestore, &bleedCleanup, &stereoMicroDrift,
             &hfAirSynth, &tapeNonLinearity, &roomCoupling };
}

// Answers on LV2 too, where the bypass is missing from the parameter list.
juce::AudioProcessorParameter* QuorvaneAudioProcessor::getBypassParameter() const
{
    return bypassParameter;
}

quorvane::AmountParameter& QuorvaneAudioProcessor::getAmountParameter (int index) const noexcept
{
    // Checked in debug builds only, so callers must keep the index within range.
    jassert (index >= 0 && index < numAmounts);
    return *amountParameters[(size_t) index];
}

//==============================================================================
int QuorvaneAudioProcessor::getNumPrograms()     { return 1 + numFactoryPresets; }
int QuorvaneAudioProcessor::getCurrentProgram()  { return currentProgram; }

const juce::String QuorvaneAudioProcessor::getProgramName (int index)
{
    if (index == 0)
        return "Default";

    if (index >= 1 && index <= numFactoryPresets)
        return quorvane::factoryPresets[index - 1].name;

    return {};
}

// Sets a program without gestures or an undo step, unlike chooseProgramByUser. An index out of
// range changes nothing.
void QuorvaneAudioProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    // As the editor's preset box applies it: the amounts only, the bypass stays.
    const auto amounts = programAmounts (index);
    const auto members = amountMembers();

    for (size_t i = 0; i < members.size(); ++i)
        *members[i] = amounts[i];

    // Set before announcing, so a listener that asks for the program during the call gets the new
    // one.
    currentProgram = index;
    announceSettings();
}

// Looks at the amounts alone, bit for bit; a different bypass or engine does not count as a
// modification.
bool QuorvaneAudioProcessor::isCurrentProgramModified() const noexcept
{
    const auto expected = programAmounts (currentProgram);
    const auto actual = getRepairAmounts();
    const float held[] = { actual.repairAmount, actual.transientRestore, actual.bleedCleanup, actual.stereoMicroDrift,
                           actual.hfAirSynth, actual.tapeNonLinearity, actual.roomCoupling };

    return std::memcmp (expected.data(), held, sizeof (held)) != 0;
}

//==============================================================================
void QuorvaneAudioProcessor::settingsReplaced()
{
    // A current program that still matches is kept, even if an earlier one has the same amounts.
    // Otherwise the first match is taken; with none, the number stays and the program counts as
    // modified.
    if (isCurrentProgramModified())
    {
        const auto held = captureSettings().amounts;

        for (int index = 0; index < getNumPrograms(); ++index)
        {
            if (programAmounts (index) == held)
            {
                currentProgram = index;
                break;
            }
        }
    }

    announceSettings();
}

void QuorvaneAudioProcessor::announceSettings()
{
    for (auto* parameter : amountParameters)
        parameter->announceCurrentValue();

    bypassParameter->announceCurrentValue();
    engineParameter->announceCurrentValue();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void QuorvaneAudioProcessor::beginAmountChange (int index)
{
    // A drag is one begin, any number of setAmountByUser calls and one end, which makes it a
    // single undo step. Without its end the depth never returns to 0, and later changes are not
    // recorded.
    beginUserChange();
    getAmountParameter (index).beginChangeGesture();
}

// The value goes on unconverted, so it is on the host's scale of 0 to 1.
void QuorvaneAudioProcessor::setAmountByUser (int index, float newValue)
{
    getAmountParameter (index).setValueNotifyingHost (newValue);
}

void QuorvaneAudioProcessor::endAmountChange (int index)
{
    getAmountParameter (index).endChangeGesture();
    endUserChange();
}

void QuorvaneAudioProcessor::setBypassedByUser (bool shouldBeBypassed)
{
    beginUserChange();

    // Unlisted, the bypass belongs to no processor and has no gesture to report.
    const bool isListed = bypassParameter->getParameterIndex() >= 0;

    // A parameter's index is -1 until addParameter gives it a place.
    if (isListed)
        bypassParameter->beginChangeGesture();

    bypassParameter->setFromPlugin (shouldBeBypassed);

    if (isListed)
        bypassParameter->endChangeGesture();

    endUserChange();
}

void QuorvaneAudioProcessor::setEngineByUser (quorvane::Engine newEngine)
{
    beginUserChange();
    engineParameter->beginChangeGesture();
    engineParameter->setValueNotifyingHost (quorvane::EngineParameter::valueFor (newEngine));
    engineParameter->endChangeGesture();
    endUserChange();
}

void QuorvaneAudioProcessor::chooseProgramByUser (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    beginUserChange();

    // Every gesture is open before the first amount moves and closes only after the last, so the
    // host can take the moves as one edit.
    for (auto* parameter : amountParameters)
        parameter->beginChangeGesture();

    const auto amounts = programAmounts (index);

    for (size_t i = 0; i < amountParameters.size(); ++i)
        amountParameters[i]->setValueNotifyingHost (amounts[i]);

    for (auto* parameter : amountParameters)
        parameter->endChangeGesture();

    // Must come before endUserChange, so that the settings captured there hold the new program and
    // undo brings back the old number with the old amounts.
    currentProgram = index;
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));

    endUserChange();
}

juce::Result QuorvaneAudioProcessor::loadPresetByUser (const juce::File& file)
{
    beginUserChange();

    for (auto* parameter : amountParameters)
        parameter->beginChangeGesture();

    // A failed load does not return early, because the gestures and the user change still have to
    // be closed. If it changed nothing, the settings compare equal and no undo step is made.
    const auto result = loadPreset (file);

    for (auto* parameter : amountParameters)
        parameter->endChangeGesture();

    endUserChange();
    return result;
}

//==============================================================================
QuorvaneAudioProcessor::Settings QuorvaneAudioProcessor::captureSettings() const
{
    Settings settings;
    settings.isBypassed = isBypassed;
    settings.program = currentProgram;
    settings.engine = engine;

    const auto held = getRepairAmounts();
    // In the order of amountMembers, since restoreSettings writes them back by index.
    settings.amounts = { held.repairAmount, held.transientRestore, held.bleedCleanup, held.stereoMicroDrift,
                         held.hfAirSynth, held.tapeNonLinearity, held.roomCoupling };
    return settings;
}

void QuorvaneAudioProcessor::restoreSettings (const Settings& settings)
{
    // Written as held, so an amount beyond the range comes back unchanged.
    isBypassed = settings.isBypassed;

    const auto members = amountMembers();

    for (size_t i = 0; i < members.size(); ++i)
        *members[i] = settings.amounts[i];

    currentProgram = settings.program;
    engine = settings.engine;
    // The engine was written to its member and not through its parameter, so the latency is
    // updated from here. Otherwise the host could go on compensating for the previous engine.
    engineSettingChanged();
    announceSettings();
}

void QuorvaneAudioProcessor::beginUserChange()
{
    // Only the outermost change takes the snapshot. A nested one raises the depth from 1 to 2 and
    // becomes part of the same undo step.
    if (userChangeDepth++ == 0)
        settingsBeforeChange = captureSettings();
}

void QuorvaneAudioProcessor::endUserChange()
{
    jassert (userChangeDepth > 0);

    // Going from 2 to 1 returns here; going from 1 to 0 carries on. At 0 the first test returns
    // before the decrement, so the depth cannot turn negative and keep the next change from taking
    // its snapshot.
    if (userChangeDepth == 0 || --userChangeDepth > 0)
        return;

    // Tested after the count is lowered, so the depth stays balanced inside a host as well.
    if (wrapperType != wrapperType_Standalone)
        return;

    const auto settingsAfter = captureSettings();

    if (settingsAfter != settingsBeforeChange)
    {
        // Without a new transaction this step would join the previous one, and a single undo would
        // take back both.
        undoManager.beginNewTransaction();
        // UndoManager takes ownership of the action.
        undoManager.perform (new SettingsChange (*this, settingsBeforeChange, settingsAfter));
    }
}
