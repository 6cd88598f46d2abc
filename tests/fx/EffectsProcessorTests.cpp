#include "support/TestSupport.h"

#include <algorithm>

using vnxtest::makeProcessor;
using vnxtest::setParam;

namespace
{
/** Every effect at full tilt, with notes held on the plain-note route. */
void worstCasePatch (VNXProcessor& p)
{
    setParam (p, "key_on", 0.0f);
    setParam (p, "vcf_res", 127.0f);
    setParam (p, "chorus", 2.0f);
    for (const char* id : { "satch", "del_mix", "del_fb", "rev_mix", "rev_size", "master" })
        setParam (p, id, 127.0f);
}
} // namespace

TEST (FxProcessor, EffectsFollowTheParametersAndThePreparedRate)
{
    auto p = makeProcessor (96000.0, 64);
    EXPECT_EQ (p->chorus.buffer.size(), 2048u);

    setParam (*p, "chorus", 2.0f);
    setParam (*p, "satch", 127.0f);
    setParam (*p, "del_mix", 127.0f);

    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    p->processBlock (b, midi);

    EXPECT_EQ (p->chorus.mode, 2);
    EXPECT_GT (p->chorus.lfoPhase, 0.0);
    EXPECT_GT (p->effects.smoothing.satchAmount, 0.0f);
    EXPECT_GT (p->effects.smoothing.delayMix, 0.0f);

    // A new rate re-sizes the chorus but never resets the smoothed amounts.
    const float satch = p->effects.smoothing.satchAmount;
    p->prepareToPlay (44100.0, 64);
    EXPECT_EQ (p->chorus.buffer.size(), 1024u);
    EXPECT_EQ (p->effects.smoothing.satchAmount, satch);
}

TEST (FxProcessor, WorstCasePatchStaysFiniteAndBoundedOnEveryBusRateAndBlock)
{
    for (int channels : { 1, 2 })
    {
        for (double rate : { 22050.0, 48000.0, 192000.0 })
        {
            auto p = std::make_unique<VNXProcessor>();
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            ASSERT_TRUE (p->setBusesLayout ({ {}, { set } }));
            p->setRateAndBufferSizeDetails (rate, 64);
            p->prepareToPlay (rate, 64);
            worstCasePatch (*p);

            juce::MidiBuffer midi;
            int block = 0;
            for (int n : { 64, 1, 4096, 64, 700, 64 })
            {
                juce::AudioBuffer<float> b (channels, n);
                midi.clear();
                if (block++ == 0)
                    for (int note : { 48, 52, 55, 59, 62, 65 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
                p->processBlock (b, midi);

                ASSERT_TRUE (vnxtest::allFinite (b)) << channels << " " << rate << " " << n;
                for (int c = 0; c < channels; ++c)
                    ASSERT_LE (b.getMagnitude (c, 0, n), 1.2f);
            }
        }
    }
}
