#include "support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <memory>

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
    EXPECT_EQ (VNXTestAccess::chorus (*p).buffer.size(), 2048u);

    setParam (*p, "chorus", 2.0f);
    setParam (*p, "satch", 127.0f);
    setParam (*p, "del_mix", 127.0f);

    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    p->processBlock (b, midi);

    EXPECT_EQ (VNXTestAccess::chorus (*p).mode, 2);
    EXPECT_GT (VNXTestAccess::chorus (*p).lfoPhase, 0.0);
    EXPECT_GT (VNXTestAccess::effects (*p).smoothing.satchAmount, 0.0f);
    EXPECT_GT (VNXTestAccess::effects (*p).smoothing.delayMix, 0.0f);

    // A new rate re-sizes the chorus but never resets the smoothed amounts.
    const float satch = VNXTestAccess::effects (*p).smoothing.satchAmount;
    p->prepareToPlay (44100.0, 64);
    EXPECT_EQ (VNXTestAccess::chorus (*p).buffer.size(), 1024u);
    EXPECT_EQ (VNXTestAccess::effects (*p).smoothing.satchAmount, satch);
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

namespace
{
/** Renders a held chord through a processor with a fixed random seed; returns the output. */
juce::AudioBuffer<float> renderChord (int channels, float chorus, float revMix)
{
    auto p = std::make_unique<VNXProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p->setBusesLayout ({ {}, { set } }));
    p->setRateAndBufferSizeDetails (48000.0, 128);
    p->prepareToPlay (48000.0, 128);
    p->setRandomSeed (42);

    setParam (*p, "key_on", 0.0f);
    setParam (*p, "chorus", chorus);
    setParam (*p, "rev_mix", revMix);
    setParam (*p, "satch", 64.0f);
    setParam (*p, "del_mix", 127.0f);
    setParam (*p, "del_fb", 100.0f);
    setParam (*p, "sync", 0.0f);
    setParam (*p, "del_time", 10.0f);

    juce::AudioBuffer<float> out (channels, 128 * 150);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += 128)
    {
        juce::AudioBuffer<float> block (channels, 128);
        midi.clear();
        if (start == 0)
            for (int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
        p->processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, start, block, c, 0, 128);
    }
    return out;
}

bool sameChannel (const juce::AudioBuffer<float>& a, int ca, const juce::AudioBuffer<float>& b, int cb)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (ca, i) != b.getSample (cb, i))
            return false;
    return true;
}
} // namespace

TEST (FxProcessor, ChorusOffKeepsBothChannelsIdentical)
{
    // Saturation, delay and master treat equal sides equally (the reverb's rings differ per side).
    const auto off = renderChord (2, 0.0f, 0.0f);
    const auto on = renderChord (2, 1.0f, 0.0f);

    ASSERT_GT (off.getMagnitude (0, 0, off.getNumSamples()), 0.01f);
    EXPECT_TRUE (sameChannel (off, 0, off, 1));
    EXPECT_FALSE (sameChannel (on, 0, on, 1));
}

TEST (FxProcessor, OneChannelBusRendersTheLeftPathWithTheDelayOnItself)
{
    // Without the chorus's difference between sides and without the reverb's stereo rings, the
    // one-channel output is exactly the stereo left channel: saturation and delay see x = y.
    const auto stereo = renderChord (2, 0.0f, 0.0f);
    const auto mono = renderChord (1, 0.0f, 0.0f);
    ASSERT_GT (mono.getMagnitude (0, 0, mono.getNumSamples()), 0.01f);
    EXPECT_TRUE (sameChannel (mono, 0, stereo, 0));

    // With the chorus the stereo delay hears the mid signal, the mono one the left alone.
    const auto stereoChorus = renderChord (2, 2.0f, 0.0f);
    const auto monoChorus = renderChord (1, 2.0f, 0.0f);
    EXPECT_FALSE (sameChannel (monoChorus, 0, stereoChorus, 0));
    EXPECT_TRUE (vnxtest::allFinite (monoChorus));
}

// A block whose chorus ran silent tells the effects so, and they skip their silence check's
// look at the samples: the output must be what the full passes give, bit for bit, through
// sound, its echoes dying away, seconds of silence and sound again, stereo and mono, with and
// without the reverb and the chorus.
TEST (FxProcessor, SilentChorusBlocksGiveTheSamplesOfTheFullPasses)
{
    struct Case { int channels; float reverb; float chorus; int block; };
    const Case cases[] { { 2, 0.0f, 1.0f, 64 }, { 2, 0.0f, 1.0f, 100 }, { 1, 0.0f, 2.0f, 64 }, { 2, 80.0f, 1.0f, 64 }, { 2, 0.0f, 0.0f, 64 } };

    for (const auto& c : cases)
    {
        std::unique_ptr<VNXProcessor> pair[2];
        for (int i = 0; i < 2; ++i)
        {
            auto& p = pair[i];
            p = std::make_unique<VNXProcessor>();
            const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            ASSERT_TRUE (p->setBusesLayout ({ {}, { set } }));
            p->setRateAndBufferSizeDetails (48000.0, c.block);
            p->prepareToPlay (48000.0, c.block);
            p->setRandomSeed (3);
            setParam (*p, "key_on", 0.0f);
            setParam (*p, "del_mix", 90.0f);
            setParam (*p, "del_fb", 0.0f);
            setParam (*p, "rev_mix", c.reverb);
            setParam (*p, "chorus", c.chorus);
            setParam (*p, "env_r", 0.0f);
        }
        VNXTestAccess::effects (*pair[1]).skipSilence = false;

        // A note for a tenth of a second, then 6 s for it and its echo to die and the line to
        // fill with zeros, then another note.
        const int total = 48000 * 13 / 2, secondNote = 48000 * 6;
        int lineFullBlocks = 0, lastZeros = -1;
        for (int done = 0; done < total; done += c.block)
        {
            juce::AudioBuffer<float> out[2] { { c.channels, c.block }, { c.channels, c.block } };
            for (int i = 0; i < 2; ++i)
            {
                juce::MidiBuffer midi;
                if (done == 0 || done == secondNote)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
                if (done == 4800 || done == secondNote + 4800)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
                pair[i]->processBlock (out[i], midi);
            }
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (std::memcmp (out[0].getReadPointer (ch), out[1].getReadPointer (ch), (size_t) c.block * sizeof (float)), 0)
                    << "channels " << c.channels << " reverb " << c.reverb << " chorus " << c.chorus << " block " << c.block
                    << " at sample " << done;

            const int zeros = VNXTestAccess::effects (*pair[0]).zerosInLine();
            lineFullBlocks += zeros == lastZeros && zeros > vnx::EffectsChain::delayCapacity / 2 ? 1 : 0;
            lastZeros = zeros;
        }
        EXPECT_GT (lineFullBlocks, 100) << "the line never held only zeros: no block was silent";
    }
}
