/*
 * Hosts the built plug-in bundles through JUCE's VST3 and LV2 formats and gives the tests a way
 * into the settings that each host wraps in its saved state. To set them, the host's state is
 * fetched, the plug-in's blob inside it is swapped for a new one and the whole is handed back;
 * reading takes the same path as far as the blob. The format objects are shared between loads and
 * must be released after the last instance. Where a bundle, a plug-in or a state cannot be read, a
 * test failure is added and an empty, default or unchanged value returned.
 */
#include "PluginHost.h"

#include <cstring>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "ReferenceChain.h"

namespace quorvane::host
{

namespace
{
    // Root tag of the plug-in's XML state: written when settings are applied and demanded when
    // they are read back.
    const char* const stateTag = "QUORVANE_STATE";

    /** The formats live as long as the test run: the LV2 world is loaded once, and the VST3
        module stays mapped for the instances made from it. */
    struct Formats
    {
        juce::VST3PluginFormat vst3;
        juce::LV2PluginFormat lv2;
    };

    std::unique_ptr<Formats>& formatsHolder()
    {
        // Handed out by reference so that releaseFormats() can destroy the formats at a chosen
        // moment instead of leaving them to static destruction.
        static std::unique_ptr<Formats> holder;
        return holder;
    }

    Formats& formats()
    {
        auto& holder = formatsHolder();

        if (holder == nullptr)
            holder = std::make_unique<Formats>();

        return *holder;
    }

    juce::AudioPluginFormat& formatFor (PluginKind kind)
    {
        if (kind == PluginKind::vst3)
            return formats().vst3;

        return formats().lv2;
    }

    /** What the host is asked to load: the VST3 bundle's path, or the LV2 plug-in's URI found
        by searching the folder that holds the bundle. */
    juce::String identifierFor (PluginKind kind)
    {
        const auto bundle = bundleFor (kind);

        if (kind == PluginKind::vst3)
            return bundle.getFullPathName();

        // Searched once: the LV2 world keeps what it found.
        static const auto uri = [&bundle]
        {
            // Not recursive: only the folder right above the bundle is searched. It may hold other
            // plug-ins, so the first URI with the plug-in's prefix is taken. No match gives an
            // empty string, and that too is kept for the rest of the run.
            const auto uris = formats().lv2.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);

            for (const auto& candidate : uris)
                if (candidate.startsWith ("https://quorvane.audio/"))
                    return candidate;

            return juce::String();
        }();

        return uri;
    }

    /** JUCE's VST3 wrapper appends its own data after the plug-in's blob, so the blob's length
        comes from its own header. */
    size_t lengthOfLeadingBlob (const juce::MemoryBlock& data)
    {
        // JUCE's XML blob has 8 bytes of header before the text and one zero byte after it, so
        // fewer than 9 bytes cannot be one.
        if (data.getSize() < 9)
            return 0;

        std::uint32_t xmlLength = 0;
        // The text's length sits in bytes 4 to 7, little-endian; memcpy reads it without relying
        // on alignment.
        std::memcpy (&xmlLength, static_cast<const char*> (data.getData()) + 4, sizeof (xmlLength));
        xmlLength = juce::ByteOrder::swapIfBigEndian (xmlLength);
        // With 300 bytes of text the blob is 309 long. The length is widened before 9 is added, so
        // the sum cannot wrap in 32 bits, and the result is capped at the data's size.
        return juce::jmin ((size_t) xmlLength + 9, data.getSize());
    }

    /** The position and length of the string literal that holds the plug-in's state in the
        Turtle text the LV2 host saves. */
    juce::Range<int> stateLiteralIn (const juce::String& turtle)
    {
        // A text search, not a Turtle parser: the first quote after the key opens the literal. In
        // StateString "ABC" that quote is at 12, so the range runs from 13 to 16 and leaves both
        // quotes out.
        const auto key = turtle.indexOf ("StateString");

        if (key < 0)
            return {};

        const auto quote = turtle.indexOfChar (key, '"');

        if (quote < 0)
            return {};

        // Turtle also has strings in triple quotes, whose content starts 3 characters on. Base-64
        // text holds no quotes, so the first closing mark found is the real end.
        const auto isLong = turtle.substring (quote, quote + 3) == "\"\"\"";
        const auto start = quote + (isLong ? 3 : 1);
        const auto end = turtle.indexOf (start, isLong ? "\"\"\"" : "\"");

        return end < 0 ? juce::Range<int>() : juce::Range<int> (start, end);
    }

    juce::MemoryBlock decodeJuceBase64 (const juce::String& text)
    {
        juce::MemoryBlock block;

        // This is JUCE's own form, with the byte count and a dot before the characters, so plain
        // base-64 text is refused.
        if (! block.fromBase64Encoding (text))
            ADD_FAILURE() << "the state text is not base-64: " << text.substring (0, 80);

        return block;
    }
}

void releaseFormats()
{
    // Only for when no instance is left, as the VST3 module and the LV2 world go with the formats.
    formatsHolder().reset();
}

juce::String nameOf (PluginKind kind)
{
    return kind == PluginKind::vst3 ? "VST3" : "LV2";
}

juce::File bundleFor (PluginKind kind)
{
    const auto variable = kind == PluginKind::vst3 ? "QUORVANE_VST3_BUNDLE" : "QUORVANE_LV2_BUNDLE";
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});

    // An unset, empty or relative path gives an empty File, which loadPlugin() then reports as a
    // missing bundle.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    return juce::File (path);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (PluginKind kind, double sampleRate, int blockSize)
{
    const auto bundle = bundleFor (kind);

    if (! bundle.isDirectory())
    {
        ADD_FAILURE() << "no " << nameOf (kind) << " bundle at '" << bundle.getFullPathName()
                      << "' (set QUORVANE_VST3_BUNDLE and QUORVANE_LV2_BUNDLE)";
        return {};
    }

    auto& format = formatFor (kind);
    const auto identifier = identifierFor (kind);

    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, identifier);

    if (descriptions.isEmpty())
    {
        ADD_FAILURE() << "the " << nameOf (kind) << " host finds no plug-in in " << bundle.getFullPathName();
        return {};
    }

    juce::String error;
    // The first description found is the one loaded. The caller owns the instance; a null comes
    // back with the test failure already added.
    auto instance = format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr)
        ADD_FAILURE() << "the " << nameOf (kind) << " host cannot instantiate the plug-in: " << error;

    return instance;
}

juce::StringArray programNamesOf (PluginKind kind, juce::AudioPluginInstance& instance)
{
    juce::StringArray names;

    // LV2 programs come through JUCE's program calls; for VST3 the plug-in's program lists are
    // read directly from its own interface.
    if (kind == PluginKind::lv2)
    {
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            names.add (instance.getProgramName (i));

        return names;
    }

    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override    { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    instance.getExtensions (visitor);

    if (visitor.component == nullptr)
    {
        ADD_FAILURE() << "the hosted VST3 shows no component";
        return names;
    }

    Steinberg::Vst::IUnitInfo* units = nullptr;

    // A plug-in without unit info gives no names, which is not a failure here. On success
    // queryInterface() has added a reference that release() gives back below, so nothing in the
    // loop may return early.
    if (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
        || units == nullptr)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};

        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};

            if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }

    units->release();
    return names;
}

bool isLoadedFrom (const juce::File& bundle)
{
    juce::StringArray maps;
    // Linux lists the files mapped into this process here, one mapping a line with the path last.
    // If it cannot be read there are no lines, and the answer is false.
    maps.addLines (juce::File ("/proc/self/maps").loadFileAsString());
    // The slash at the end keeps a bundle from matching a neighbour whose name merely starts the
    // same, such as x.vst3 and x.vst3.old.
    const auto folder = bundle.getFullPathName() + "/";

    for (const auto& line : maps)
        if (line.contains (folder) && line.endsWith (".so"))
            return true;

    return false;
}

//==============================================================================
juce::MemoryBlock pluginBlobFromHostState (PluginKind kind, const juce::MemoryBlock& hostState)
{
    if (kind == PluginKind::vst3)
    {
        // The VST3 host keeps the component's stream, base-64 encoded, in an XML blob of its own;
        // the stream begins with the plug-in's blob.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        {
            ADD_FAILURE() << "the VST3 host state holds no component state";
            return {};
        }

        const auto component = decodeJuceBase64 (xml->getChildByName ("IComponent")->getAllSubText());
        return { component.getData(), lengthOfLeadingBlob (component) };
    }

    const auto turtle = hostState.toString();
    const auto literal = stateLiteralIn (turtle);

    if (literal.isEmpty())
    {
        ADD_FAILURE() << "the LV2 host state holds no state string:\n" << turtle;
        return {};
    }

    return decodeJuceBase64 (turtle.substring (literal.getStart(), literal.getEnd()));
}

juce::MemoryBlock withPluginBlob (PluginKind kind, const juce::MemoryBlock& hostState, const juce::MemoryBlock& blob)
{
    if (kind == PluginKind::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        {
            ADD_FAILURE() << "the VST3 host state holds no component state";
            return hostState;
        }

        auto* componentElement = xml->getChildByName ("IComponent");
        const auto component = decodeJuceBase64 (componentElement->getAllSubText());
        const auto oldLength = lengthOfLeadingBlob (component);

        // The new blob takes the old one's place and the wrapper's own data is carried over: from
        // 500 bytes with an old blob of 309, the last 191 are kept, and a new blob of 320 makes
        // 511.
        juce::MemoryBlock newComponent (blob);
        newComponent.append (static_cast<const char*> (component.getData()) + oldLength, component.getSize() - oldLength);

        componentElement->deleteAllChildElements();
        componentElement->addTextElement (newComponent.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    const auto turtle = hostState.toString();
    const auto literal = stateLiteralIn (turtle);

    if (literal.isEmpty())
    {
        ADD_FAILURE() << "the LV2 host state holds no state string";
        return hostState;
    }

    // The range leaves out the quotes, so they stay around the new text, and the rest of the
    // Turtle is untouched.
    const auto text = turtle.replaceSection (literal.getStart(), literal.getLength(), blob.toBase64Encoding());
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

PluginSettings settingsFromBlob (const juce::MemoryBlock& blob)
{
    PluginSettings settings;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr || ! xml->hasTagName (stateTag))
    {
        ADD_FAILURE() << "not the plug-in's state: " << blob.toString().substring (0, 120);
        return settings;
    }

    auto read = [&xml] (const char* name, float& amount)
    {
        if (! xml->hasAttribute (name))
            ADD_FAILURE() << "the state has no " << name;

        // A missing attribute sets the amount to 0, the default of getDoubleAttribute(), after the
        // failure is noted.
        amount = (float) xml->getDoubleAttribute (name);
    };

    settings.isBypassed = xml->getBoolAttribute ("isBypassed");
    read ("repairAmount", settings.amounts.repairAmount);
    read ("transientRestore", settings.amounts.transientRestore);
    read ("bleedCleanup", settings.amounts.bleedCleanup);
    read ("stereoMicroDrift", settings.amounts.stereoMicroDrift);
    read ("hfAirSynth", settings.amounts.hfAirSynth);
    read ("tapeNonLinearity", settings.amounts.tapeNonLinearity);
    read ("roomCoupling", settings.amounts.roomCoupling);
    // A missing engine attribute reads as Classic without a failure, since
    // applySettingsThroughHostState() writes Classic by leaving it out.
    settings.studio = xml->getStringAttribute ("engine") == "studio";
    return settings;
}

void applySettingsThroughHostState (PluginKind kind, juce::AudioPluginInstance& instance, const PluginSettings& settings)
{
    juce::MemoryBlock hostState;
    // The present state serves as the mould, so what the wrapper keeps beside the plug-in's blob
    // survives the change.
    instance.getStateInformation (hostState);

    juce::XmlElement xml (stateTag);
    xml.setAttribute ("isBypassed", settings.isBypassed ? 1 : 0);
    xml.setAttribute ("repairAmount", (double) settings.amounts.repairAmount);
    xml.setAttribute ("transientRestore", (double) settings.amounts.transientRestore);
    xml.setAttribute ("bleedCleanup", (double) settings.amounts.bleedCleanup);
    xml.setAttribute ("stereoMicroDrift", (double) settings.amounts.stereoMicroDrift);
    xml.setAttribute ("hfAirSynth", (double) settings.amounts.hfAirSynth);
    xml.setAttribute ("tapeNonLinearity", (double) settings.amounts.tapeNonLinearity);
    xml.setAttribute ("roomCoupling", (double) settings.amounts.roomCoupling);

    if (settings.studio)
        xml.setAttribute ("engine", "studio");

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);

    const auto newState = withPluginBlob (kind, hostState, blob);
    instance.setStateInformation (newState.getData(), (int) newState.getSize());
}

PluginSettings readSettingsThroughHostState (PluginKind kind, juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return settingsFromBlob (pluginBlobFromHostState (kind, hostState));
}

//==============================================================================
std::vector<int> changingBlockSizes (std::mt19937& rng, int count, int maxBlockSize)
{
    // The two extremes are always in, even for a count below 2.
    std::vector<int> sizes { 1, maxBlockSize };
    std::uniform_int_distribution<int> anySize (1, maxBlockSize);
    // The sizes at index 3, 6, 9 and so on are drawn from 1 to 64, the others after the first two
    // from the full range.
    std::uniform_int_distribution<int> smallSize (1, 64);

    // Small blocks show up the chain restarting at each block; large ones cover the tables.
    while ((int) sizes.size() < count)
        sizes.push_back (sizes.size() % 3 == 0 ? smallSize (rng) : anySize (rng));

    return sizes;
}

::testing::AssertionResult processesLikeTheChain (juce::AudioPluginInstance& instance, const PluginSettings& settings,
                                                  const std::vector<int>& blockSizes, std::mt19937& rng)
{
    // The expectation uses only the amounts and the bypass, and samples are compared with no
    // delay. So the instance must already hold these settings and run the Classic engine, which
    // has no latency.
    const auto numInputs = instance.getTotalNumInputChannels();
    const auto numOutputs = instance.getTotalNumOutputChannels();
    // Processing is in place, so the buffer needs room for whichever side has more channels; those
    // beyond the inputs start silent.
    const auto numChannels = juce::jmax (numInputs, numOutputs);
    std::uniform_real_distribution<float> sampleValue (-1.5f, 1.5f);
    juce::MidiBuffer midi;
    int blockNumber = 0;

    for (const auto blockSize : blockSizes)
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, c < numInputs ? sampleValue (rng) : 0.0f);

        // Copied before processBlock() overwrites the input. When bypassed, this copy is itself
        // the expectation.
        juce::AudioBuffer<float> expected (buffer);

        if (! settings.isBypassed)
        {
            // The plug-in flushes denormals while it processes; so must its yardstick.
            const juce::ScopedNoDenormals noDenormals;
            test::referenceRepairChain (expected.getArrayOfWritePointers(), numOutputs, blockSize, settings.amounts);
        }

        instance.processBlock (buffer, midi);

        // Compares bits rather than values, so 0.0 and -0.0 count as different.
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (std::memcmp (buffer.getReadPointer (c) + i, expected.getReadPointer (c) + i, sizeof (float)) != 0)
                    return ::testing::AssertionFailure()
                           << "block " << blockNumber << " of " << blockSize << " samples, channel " << c
                           << ", sample " << i << ": expected " << expected.getSample (c, i)
                           << ", the hosted plug-in gave " << buffer.getSample (c, i);

        ++blockNumber;
    }

    return ::testing::AssertionSuccess();
}

void pumpMessages (int milliseconds)
{
    // Blocks for the given time and has to be called on the message thread, whose loop it runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace quorvane::host
