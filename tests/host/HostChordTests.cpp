// A chord played through the BUILT VST3, as a host plays it: one key in the default key mode
// (D minor) sounds the D minor chord, and the notes the voices played come back as MIDI output.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

TEST (HostVST3, OneKeyPlaysItsChordAndReportsThePlayedNotes)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VNX_VST3_PATH);
    ASSERT_FALSE (found.isEmpty()) << "could not scan " << VNX_VST3_PATH;

    constexpr int blockSize = 256;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<int> noteOns;
    std::multiset<int> noteOffs;
    float heldPeak = 0.0f;
    constexpr int releaseBlock = 100;   // about half a second held

    for (int block = 0; block < 2 * releaseBlock; ++block)
    {
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
        if (block == releaseBlock)
            midi.addEvent (juce::MidiMessage::noteOff (1, 62), 0);

        buffer.clear();
        plugin->processBlock (buffer, midi);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "block " << block;
        if (block < releaseBlock)
            heldPeak = std::max (heldPeak, buffer.getMagnitude (0, blockSize));

        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOn())
            {
                EXPECT_EQ (m.getChannel(), 1);
                EXPECT_LT (block, releaseBlock) << "a note started after the key was released";
                noteOns.push_back (m.getNoteNumber());
            }
            else if (m.isNoteOff())
            {
                EXPECT_GE (block, releaseBlock) << "a note ended while the key was held";
                noteOffs.insert (m.getNoteNumber());
            }
        }
    }

    // D F A strummed upwards, the default spread adding the fifth an octave up: the notes the
    // offline renderer logs for the same key.
    EXPECT_EQ (noteOns, (std::vector<int> { 62, 65, 69, 81 }));
    EXPECT_EQ (noteOffs, std::multiset<int> (noteOns.begin(), noteOns.end()));
    EXPECT_GT (heldPeak, 0.01f);
    plugin->releaseResources();
}
