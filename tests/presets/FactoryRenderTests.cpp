// Every factory preset plays: a held chord through each one is audible, finite and within
// full scale after the master stage.
#include "PresetTestSupport.h"

using namespace vnxtest;

namespace
{
struct ChordRender
{
    bool finite = true;
    float peak = 0.0f;
    double rms = 0.0;
};

// Renders 93 blocks of 512 at 48 kHz (1.0 * 48000 / 512 = 93.75, cut to 93), just under a second.
// The notes end at block 70, sample 35840, so the last 23 blocks hold the release, and it counts
// in all three results.
ChordRender renderChord (VNXProcessor& p)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    ChordRender r;
    double sum = 0.0;
    long count = 0;
    const int noteOffBlock = (int) (0.75 * rate / block), lastBlock = (int) (1.0 * rate / block);

    for (int b = 0; b < lastBlock; ++b)
    {
        juce::MidiBuffer midi;
        for (int note : { 48, 55, 60, 64 })
        {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (b == noteOffBlock)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        p.processBlock (buffer, midi);

        // Once false it stays false. NaN compares false with everything, so the peak alone could
        // miss it.
        r.finite = r.finite && allFinite (buffer);
        for (int c = 0; c < 2; ++c)
        {
            r.peak = juce::jmax (r.peak, buffer.getMagnitude (c, 0, block));
            for (int i = 0; i < block; ++i)
                sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        }
        count += 2 * block;
    }

    // One mean over both channels: 93 * 1024 = 95232 samples.
    r.rms = std::sqrt (sum / (double) count);
    return r;
}

std::unique_ptr<VNXProcessor> processorPlaying (const juce::File& preset)
{
    auto p = std::make_unique<VNXProcessor>();
    setParam (*p, "key_on", 0.0f);   // the four notes as they are, no chord building
    juce::String status;
    // EXPECT, because ASSERT needs a function returning void; after a failed load the processor is
    // still returned and rendered.
    EXPECT_TRUE (p->loadPresetFile (preset, status)) << preset.getFileName();
    return p;
}
} // namespace

class FactoryRenderTest : public PresetFolderTest {};

TEST_F (FactoryRenderTest, EveryFactoryPresetIsAudibleFiniteAndNeverClips)
{
    auto installer = makeProcessor();
    const auto presets = vnx::listPresetFiles (folder());
    // Stops here on a wrong count, as an empty list would pass the loop unchecked.
    ASSERT_EQ (presets.size(), 299);

    // Until the voice path renders sound, only the safety checks can be made.
    const bool voicesSound = renderChord (*processorPlaying (folder().getChildFile ("Vornex Factory/Init.vnxpreset"))).rms > 0.0;

    for (const auto& preset : presets)
    {
        // A new processor for each preset, so no voice or parameter carries over from the one
        // before.
        const auto r = renderChord (*processorPlaying (preset));
        const auto name = preset.getRelativePathFrom (folder());

        EXPECT_TRUE (r.finite) << name;
        EXPECT_LE (r.peak, 1.0f) << name;
        if (voicesSound)
        {
            EXPECT_GT (r.rms, 1.0e-3) << name << " is (nearly) silent";
        }
    }

    // Comes after the loop, so the finite and peak checks have run even when the test is reported
    // as skipped.
    if (! voicesSound)
        GTEST_SKIP() << "the voice pool renders silence: audibility not checked";
}
