#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvaneAudioProcessorEditor.h"

QuorvaneAudioProcessor::QuorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    formatManager.registerBasicFormats();

    // Hosts and validators can be run with Studio from the start; unset, a new instance is Classic.
    if (juce::SystemStats::getEnvironmentVariable ("QUORVANE_ENGINE", {}).trim().equalsIgnoreCase ("studio"))
        engine = quorvane::Engine::studio;

    createHostParameters();
    updateLatency();

    backgroundOpen = std::make_unique<quorvane::BackgroundOpen> (formatManager, [this] (const juce::File& file, quorvane::OpenedAudioFile opened)
    {
        const auto result = takeOver (file, std::move (opened));

        if (auto onFinished = std::exchange (backgroundLoadFinished, nullptr))
            onFinished (result);
    });
}

QuorvaneAudioProcessor::~QuorvaneAudioProcessor()
{
    // A file still being read is dropped, and its thread waited for, before anything it reads into goes.
    backgroundOpen.reset();

    // The transport and its resampler refer to the reader source without owning it, and release
    // it when detached: that must happen while the reader source still exists.
    transportSource.setSource (nullptr);
}

//==============================================================================
const juce::String QuorvaneAudioProcessor::getName() const   { return "QuORVANE"; }
double QuorvaneAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool QuorvaneAudioProcessor::acceptsMidi() const             { return false; }
bool QuorvaneAudioProcessor::producesMidi() const            { return false; }
bool QuorvaneAudioProcessor::hasEditor() const               { return true; }
void QuorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* QuorvaneAudioProcessor::createEditor()
{
    return new QuorvaneAudioProcessorEditor (*this);
}

bool QuorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void QuorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The live sample index restarts at every block, so sines up to the block size cover it.
    repairChain.prepare (maximumExpectedSamplesPerBlock);
    prepareDeltaSource (maximumExpectedSamplesPerBlock);
    prepareStudio (sampleRate, maximumExpectedSamplesPerBlock);
    listening.prepare (sampleRate, juce::jmax (1, getTotalNumInputChannels()));
    transportSource.prepareToPlay (maximumExpectedSamplesPerBlock, sampleRate);
    spectrumTap.prepare (sampleRate);
    audioPrepared = true;
}

void QuorvaneAudioProcessor::releaseResources()
{
    audioPrepared = false;
    transportSource.releaseResources();
}

void QuorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    if (wrapperType == wrapperType_Standalone)
    {
        lastBlockMilliseconds = juce::Time::getMillisecondCounter();

        // A seek or a new file: the Studio engine starts afresh from where the file plays, as an
        // export of it from there would.
        if (const auto restarts = playbackRestarts.load (std::memory_order_relaxed); restarts != playbackRestartsSeen)
        {
            playbackRestartsSeen = restarts;

            if (studioRunning)
                restartStudio();
        }

        // The app plays only its loaded file: whatever the device captured is never heard.
        if (! transportSource.isPlaying())
        {
            // AudioTransportSource::stop() blocks its caller until a block has seen the stop; an
            // empty block lets it see that without reading any of the file or moving its position.
            transportSource.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 0));

            buffer.clear();
            return;
        }

        transportSource.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numSamples));
    }
    else
    {
        followHostTransport (buffer);
    }

    // What Suggest hears: the block as it came in (in the app, the file as it plays).
    listening.push (buffer.getArrayOfReadPointers(), juce::jmin (buffer.getNumChannels(), juce::jmax (1, getTotalNumInputChannels())),
                    numSamples);

    // The block as it came and, at whichever return below, as it goes out.
    const quorvane::SpectrumTap::Block tapped (spectrumTap, buffer);

    if (studioInPlay())
    {
        processWithEngines (buffer, isBypassed, isDeltaSolo);
        return;
    }

    if (isBypassed)
    {
        // Nothing is changed, so there is nothing to hear.
        if (isDeltaSolo)
            buffer.clear();
        else
            applyLevelMatch (buffer, true);

        return;
    }

    if (isDeltaSolo)
    {
        applyRepairChainAsDelta (buffer);
        return;
    }

    applyRepairChain (buffer);
    applyLevelMatch (buffer, false);
}

//==============================================================================
void QuorvaneAudioProcessor::setRepairAmounts (float newRepairAmount, float newTransientRestore,
                                               float newBleedCleanup, float newStereoMicroDrift,
                                               float newHfAirSynth, float newTapeNonLinearity,
                                               float newRoomCoupling)
{
    repairAmount = newRepairAmount;
    transientRestore = newTransientRestore;
    bleedCleanup = newBleedCleanup;
    stereoMicroDrift = newStereoMicroDrift;
    hfAirSynth = newHfAirSynth;
    tapeNonLinearity = newTapeNonLinearity;
    roomCoupling = newRoomCoupling;

    settingsReplaced();
}

quorvane::RepairAmounts QuorvaneAudioProcessor::getRepairAmounts() const noexcept
{
    return { repairAmount, transientRestore, bleedCleanup, stereoMicroDrift,
             hfAirSynth, tapeNonLinearity, roomCoupling };
}

float QuorvaneAudioProcessor::getDetectedCutoff() const noexcept
{
    // The engine's own atomic figure; nothing the audio thread keeps to itself is read.
    return engine == quorvane::Engine::studio ? studioEngine.getDetectedCutoff() : 0.0f;
}

void QuorvaneAudioProcessor::applyRepairChain (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    repairChain.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                         buffer.getNumSamples(), getRepairAmounts());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvaneAudioProcessor();
}
