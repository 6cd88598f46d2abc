#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VNXProcessor;

/** The 800 x 600 editor. */
class VNXEditor : public juce::AudioProcessorEditor
{
public:
    explicit VNXEditor (VNXProcessor&);
    void paint (juce::Graphics&) override;

private:
    VNXProcessor& processor;
};
