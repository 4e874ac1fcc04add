#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"

void QuorvaneAudioProcessorEditor::setUpSuggest()
{
    addAndMakeVisible (suggestPanel.suggestButton);

    // Added hidden; it comes to the front over the controls when it has something to show.
    addChildComponent (suggestPanel);
    suggestPanel.setDarkTheme (isDarkTheme);
    suggestPanel.onApplied = [this] { showProcessorSettings(); };
}

void QuorvaneAudioProcessorEditor::layOutSuggest()
{
    // Beside the engine box, whose choice it proposes along with the amounts: the bottom row's
    // free room. The panel lies over the waveform box and the top of the knobs while shown.
    suggestPanel.suggestButton.setBounds (176, getHeight() - 28, 132, 24);
    suggestPanel.setBounds (waveformArea.getX() - SuggestPanel::shadowMargin, waveformArea.getY() - SuggestPanel::shadowMargin,
                            SuggestPanel::preferredWidth, SuggestPanel::preferredHeight);
}
