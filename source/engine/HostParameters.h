#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "engine/RelaxedAtomic.h"
#include "engine/dsp/RepairEngine.h"

namespace quorvane
{

/** One repair amount as a host sees it: a view of the processor's own setting, not a copy.

    The chain keeps reading the setting itself, so a host's change reaches it with the next
    block and no lock. A setting stored outside 0 to 1 (a preset file may hold 1.5) is left as it
    is until someone sets it; meanwhile the host is shown the nearest value it can hold. What a
    host sets is kept to 0 to 1, and a NaN is ignored.
*/
class AmountParameter final : public juce::RangedAudioParameter
{
public:
    AmountParameter (const juce::String& parameterID, const juce::String& parameterName,
                     RelaxedAtomic<float>& amount, float defaultValue);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    /** Tells the host the setting changed behind its back (a state or a preset was applied)
        without writing it, so a value beyond the range survives. */
    void announceCurrentValue();

private:
    RelaxedAtomic<float>& amount;
    const float defaultValue;
    const juce::NormalisableRange<float> range { 0.0f, 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmountParameter)
};

/** The bypass flag as the host's own bypass switch.

    An LV2 host's switch is a port the wrapper copies into this parameter before every block,
    whether it moved or not; there only a change of the port may move the flag, or a bypass
    restored from a state or set in the editor would be undone at the next block.
*/
class BypassParameter final : public juce::AudioProcessorParameterWithID
{
public:
    BypassParameter (RelaxedAtomic<bool>& flag, bool hostRewritesEveryBlock);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    bool isBoolean() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::StringArray getAllValueStrings() const override;

    /** Sets the flag from inside the plug-in (editor, state) and tells the host. */
    void setFromPlugin (bool shouldBeBypassed);

    /** Tells the host the flag changed behind its back. */
    void announceCurrentValue();

private:
    RelaxedAtomic<bool>& flag;
    const bool followsChangesOnly;
    float lastHostValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassParameter)
};

/** The engine choice as the host's parameter "ENGINE": Classic or Studio, a view of the
    processor's own setting that hosts show and keep with the session.

    Not automatable: the engines differ in latency, which a host takes in only between runs, from
    its message thread. Whoever changes it (a host, from whatever thread it likes) is heard through
    onChange, called on that thread right after the setting is written; a value that leaves the
    engine as it was (a host sending every value again) is not told.
*/
class EngineParameter final : public juce::AudioProcessorParameterWithID
{
public:
    EngineParameter (RelaxedAtomic<Engine>& engine, std::function<void()> onChange);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isAutomatable() const override;
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::StringArray getAllValueStrings() const override;

    static float valueFor (Engine) noexcept;

    /** Tells the host the setting changed behind its back. */
    void announceCurrentValue();

private:
    RelaxedAtomic<Engine>& engine;
    const std::function<void()> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineParameter)
};

} // namespace quorvane
