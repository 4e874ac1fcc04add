/*
 * Runs exports with the processor's current settings in one of three ways: within the call, as a
 * background job for the loaded file, or as a batch over a list of tasks. Each way reads the
 * amounts, the bypass and the engine when it is called, so a knob moved later does not reach an
 * export already set up. The two ways for a single file meet in the member exportFile, which adds
 * the processor's format manager.
 */
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/render/FileExport.h"

juce::Result QuorvaneAudioProcessor::exportCleanFile (const juce::File& destination, int bitDepth, double sampleRate)
{
    quorvane::ExportOptions options;
    options.bitDepth = bitDepth;
    options.sampleRate = sampleRate;
    options.amounts = getRepairAmounts();
    options.bypassed = isBypassed;
    options.engine = engine;

    return exportFile (loadedFile, destination, options);
}

std::unique_ptr<quorvane::BackgroundExport> QuorvaneAudioProcessor::startExport (const juce::File& destination,
                                                                                 quorvane::ExportOptions options)
{
    // These three fields of the caller's options are overwritten; the rest go through as given.
    options.amounts = getRepairAmounts();
    options.bypassed = isBypassed;
    options.engine = engine;

    // The job keeps its own copies of source and destination, so loading another file meanwhile
    // does not change what is exported. It reaches the processor through a bare pointer, so the
    // processor has to outlive the job.
    return std::make_unique<quorvane::BackgroundExport> (std::move (options),
        [this, source = loadedFile, destination] (const quorvane::ExportOptions& o)
        {
            return exportFile (source, destination, o);
        });
}

std::unique_ptr<quorvane::BatchExport> QuorvaneAudioProcessor::startBatchExport (std::vector<quorvane::BatchTask> tasks,
                                                                                 quorvane::ExportOptions options,
                                                                                 bool suggestForEachFile,
                                                                                 bool replaceExisting,
                                                                                 bool presetByStemName)
{
    // Filled field by field: an export option not copied here keeps its default, whatever the
    // caller set.
    quorvane::BatchExport::Settings settings;
    settings.suggestForEachFile = suggestForEachFile;
    settings.options.bitDepth = options.bitDepth;
    settings.options.sampleRate = options.sampleRate;
    settings.options.keepSourceRate = options.keepSourceRate;
    settings.options.finishing.format = options.finishing.format;
    settings.options.amounts = getRepairAmounts();
    settings.options.bypassed = isBypassed;
    settings.options.engine = engine;
    settings.jobs = quorvane::usableCores();
    settings.replaceExisting = replaceExisting;
    settings.presetByStemName = presetByStemName;

    auto batch = std::make_unique<quorvane::BatchExport> (std::move (tasks), std::move (settings));
    batch->start();
    return batch;
}

juce::Result QuorvaneAudioProcessor::exportFile (const juce::File& source, const juce::File& destination,
                                                 const quorvane::ExportOptions& options)
{
    return quorvane::exportFile (formatManager, source, destination, options);
}
