// The pitch wheel: how far it bends, how smoothly the voices follow, and its reset.
#include "RenderHelpers.h"
#include "support/TestSupport.h"
#include "voice/VoicePool.h"

namespace
{
    /** Renders one note through a processor (plain notes, no chorus) after the given MIDI,
        all in the first block; returns the left channel. */
    vnxtest::Rendered renderNote (VNXProcessor& p, std::initializer_list<juce::MidiMessage> before, double seconds = 1.0)
    {
        vnxtest::setParam (p, "key_on", 0.0f);
        vnxtest::setParam (p, "chorus", 0.0f);

        vnxtest::Rendered r;
        juce::AudioBuffer<float> b (2, 512);
        for (int block = 0; block < (int) (seconds * 48000.0 / 512); ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
            {
                for (const auto& m : before)
                    midi.addEvent (m, 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            }
            p.processBlock (b, midi);
            r.left.insert (r.left.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
        }
        return r;
    }

    double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }
}

TEST (PitchBend, WheelBendsEveryVoiceUpToTwoSemitonesOnAnyChannel)
{
    auto plain = vnxtest::makeProcessor();
    const double unbent = vnxtest::measureFrequency (renderNote (*plain, {}), 0.3, 0.95);
    ASSERT_GT (unbent, 200.0);

    struct Case { int channel; int wheel; double cents; };
    const Case cases[] = { { 1, 16383, 200.0 }, { 1, 0, -200.0 }, { 7, 4096, -100.0 }, { 16, 8192, 0.0 } };
    for (const auto& c : cases)
    {
        auto p = vnxtest::makeProcessor();
        const auto r = renderNote (*p, { juce::MidiMessage::pitchWheel (c.channel, c.wheel) });
        EXPECT_NEAR (cents (vnxtest::measureFrequency (r, 0.3, 0.95), unbent), c.cents, 0.01) << c.wheel;
    }

    // A new prepareToPlay centres the wheel again.
    auto p = vnxtest::makeProcessor();
    renderNote (*p, { juce::MidiMessage::pitchWheel (1, 16383) }, 0.1);
    p->releaseResources();
    p->prepareToPlay (48000.0, 512);
    EXPECT_NEAR (cents (vnxtest::measureFrequency (renderNote (*p, {}), 0.3, 0.95), unbent), 0.0, 0.01);
}

TEST (PitchBend, VoicesGlideToTheWheelWithoutSteps)
{
    // A jump of the wheel from the centre to the top: the phase increment of a sounding voice
    // moves by small steps (a jump would move it by 12 % in one sample) and arrives within 50 ms.
    juce::Random random (3);
    vnx::VoicePool pool (random);
    pool.prepare (48000.0);
    pool.beginBlock (vnx::ParamSnapshot::defaults(), 120.0);
    vnx::PlayedNoteLog log;
    pool.dispatchEvent ({ 0, 57, true, vnx::sourcePlain, 100 }, log);

    double out[64];
    for (int i = 0; i < 20; ++i)
        pool.renderBlock (out, 64);
    const double before = pool.voiceStates()[0].phaseInc;

    pool.setPitchBend (2.0);
    double previous = before, largestStep = 0.0;
    for (int s = 0; s < 2400; ++s)
    {
        pool.renderBlock (out, 1);
        largestStep = std::max (largestStep, std::abs (pool.voiceStates()[0].phaseInc / previous - 1.0));
        previous = pool.voiceStates()[0].phaseInc;
    }
    EXPECT_LT (largestStep, 1e-3);
    EXPECT_NEAR (cents (pool.voiceStates()[0].phaseInc, before), 200.0, 0.01);
}
