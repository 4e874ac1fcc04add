/*
 * Presents settings owned elsewhere to the host as parameters. Each parameter holds a reference to
 * a relaxed atomic, so getValue reports what the setting holds at that moment and a host's
 * setValue writes straight into it; the settings must therefore outlive the parameters. Each
 * setValue drops a NaN before anything else. A change written directly to a setting reaches the
 * host's listeners only when announceCurrentValue is called afterwards, which reads the setting
 * back through getValue.
 */
#include "engine/HostParameters.h"

#include <cmath>

namespace quorvane
{

namespace
{
    // The oldest parameter layout: IDs stay as they are, so automation in saved projects finds them.
    constexpr int parameterVersion = 1;
}

AmountParameter::AmountParameter (const juce::String& parameterID, const juce::String& parameterName,
                                  RelaxedAtomic<float>& amountToShow, float defaultAmount)
    : juce::RangedAudioParameter (juce::ParameterID { parameterID, parameterVersion }, parameterName),
      amount (amountToShow),
      defaultValue (defaultAmount)
{
}

float AmountParameter::getValue() const
{
    // Loaded once, so the NaN test and the clamp judge the same number even if another thread
    // writes in between.
    const auto value = amount.load();

    // A NaN fails every comparison and would pass through the clamp below, so the default is shown
    // instead; the setting itself is left alone.
    if (std::isnan (value))
        return defaultValue;

    return juce::jlimit (0.0f, 1.0f, value);
}

void AmountParameter::setValue (float newValue)
{
    // A misbehaving host may send anything; the chain must only ever see an amount the host
    // could have been shown, and a NaN would poison its filters for good.
    if (std::isnan (newValue))
        return;

    amount = juce::jlimit (0.0f, 1.0f, newValue);
}

float AmountParameter::getDefaultValue() const
{
    return defaultValue;
}

// The limit cuts characters after rounding: 0.756 becomes 0.76, and a limit of 3 leaves 0.7. A
// negative limit counts as 0 and gives empty text.
juce::String AmountParameter::getText (float value, int maximumStringLength) const
{
    // As the editor's text boxes show it.
    return juce::String (value, 2).substring (0, juce::jmax (0, maximumStringLength));
}

float AmountParameter::getValueForText (const juce::String& text) const
{
    // Text without a leading number reads as 0, and "50" ends up as 1, since no percentage is
    // understood.
    return juce::jlimit (0.0f, 1.0f, text.trim().getFloatValue());
}

const juce::NormalisableRange<float>& AmountParameter::getNormalisableRange() const
{
    // The range runs linearly from 0 to 1, so the normalised value and the amount are the same
    // number and need no conversion.
    return range;
}

void AmountParameter::announceCurrentValue()
{
    sendValueChangedMessageToListeners (getValue());
}

//==============================================================================
BypassParameter::BypassParameter (RelaxedAtomic<bool>& flagToShow, bool hostRewritesEveryBlock)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { "isBypassed", parameterVersion }, "Bypass"),
      flag (flagToShow),
      followsChangesOnly (hostRewritesEveryBlock)
{
}

float BypassParameter::getValue() const        { return flag ? 1.0f : 0.0f; }
float BypassParameter::getDefaultValue() const { return 0.0f; }
bool BypassParameter::isBoolean() const        { return true; }
int BypassParameter::getNumSteps() const       { return 2; }
bool BypassParameter::isDiscrete() const       { return true; }

void BypassParameter::setValue (float newValue)
{
    if (std::isnan (newValue))
        return;

    if (followsChangesOnly)
    {
        // With the flag set by setFromPlugin and the host still repeating 0, each 0 equals
        // lastHostValue and the bypass stands; a move to 1 and back to 0 then clears it.
        if (newValue == lastHostValue)
            return;

        lastHostValue = newValue;
    }

    flag = newValue >= 0.5f;
}

juce::String BypassParameter::getText (float value, int maximumStringLength) const
{
    return juce::String (value >= 0.5f ? "On" : "Off").substring (0, juce::jmax (0, maximumStringLength));
}

float BypassParameter::getValueForText (const juce::String& text) const
{
    const auto trimmed = text.trim();

    if (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("yes") || trimmed.equalsIgnoreCase ("true"))
        return 1.0f;

    if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("no") || trimmed.equalsIgnoreCase ("false"))
        return 0.0f;

    // Other text is read as a number: "1" is on, "0.4" is off, and unreadable text counts as 0, so
    // off.
    return trimmed.getFloatValue() >= 0.5f ? 1.0f : 0.0f;
}

juce::StringArray BypassParameter::getAllValueStrings() const
{
    return { "Off", "On" };
}

void BypassParameter::setFromPlugin (bool shouldBeBypassed)
{
    // Written directly, not through setValue, so lastHostValue still holds what the host last
    // sent. The flag must change first, because the announcement reads it.
    flag = shouldBeBypassed;
    announceCurrentValue();
}

void BypassParameter::announceCurrentValue()
{
    sendValueChangedMessageToListeners (getValue());
}

//==============================================================================
EngineParameter::EngineParameter (RelaxedAtomic<Engine>& engineToShow, std::function<void()> onChangeToCall)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { "engine", parameterVersion }, "ENGINE"),
      engine (engineToShow),
      onChange (std::move (onChangeToCall))
{
}

float EngineParameter::valueFor (Engine e) noexcept  { return e == Engine::studio ? 1.0f : 0.0f; }

float EngineParameter::getValue() const         { return valueFor (engine); }
float EngineParameter::getDefaultValue() const  { return 0.0f; }
int EngineParameter::getNumSteps() const        { return 2; }
bool EngineParameter::isDiscrete() const        { return true; }
bool EngineParameter::isAutomatable() const     { return false; }

void EngineParameter::setValue (float newValue)
{
    if (std::isnan (newValue))
        return;

    // Hosts may send the value again with every block, from the audio thread: only a change is
    // answered, since the answer posts to the message thread.
    const auto chosen = newValue >= 0.5f ? Engine::studio : Engine::classic;

    if (chosen == engine.load())
        return;

    engine = chosen;

    // Calling an empty std::function would throw, so the callback is optional.
    if (onChange != nullptr)
        onChange();
}

juce::String EngineParameter::getText (float value, int maximumStringLength) const
{
    return juce::String (value >= 0.5f ? "Studio" : "Classic").substring (0, juce::jmax (0, maximumStringLength));
}

float EngineParameter::getValueForText (const juce::String& text) const
{
    const auto trimmed = text.trim();

    if (trimmed.equalsIgnoreCase ("studio"))
        return 1.0f;

    if (trimmed.equalsIgnoreCase ("classic"))
        return 0.0f;

    return trimmed.getFloatValue() >= 0.5f ? 1.0f : 0.0f;
}

juce::StringArray EngineParameter::getAllValueStrings() const
{
    // The order follows the values: index 0 is the text for 0, index 1 for 1.
    return { "Classic", "Studio" };
}

void EngineParameter::announceCurrentValue()
{
    // This tells listeners without going through setValue, so it does not itself run onChange.
    sendValueChangedMessageToListeners (getValue());
}

} // namespace quorvane
