#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"

VNXEditor::VNXEditor (VNXProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (800, 600);
}

void VNXEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c20));
    g.setColour (juce::Colours::lightgrey);
    g.drawText ("VORNEX", getLocalBounds(), juce::Justification::centred);
}
