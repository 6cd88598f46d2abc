// Knob mappings cost their exp, pow and log calls only when a knob moves: a block of a held
// chord with nothing changing calls no transcendental function of the maths library.
#include "support/LibmCallCounter.h"
#include "support/TestSupport.h"

#include <cmath>

TEST (BlockMath, NoLibmCallPerBlockWhileNoKnobMoves)
{
    if (! vnxtest::libmCallsCanBeCounted())
        GTEST_SKIP() << "the maths functions are not replaced in this build";

    struct Setting { const char* id; float value; };
    struct Case { const char* what; int blockSize; std::vector<Setting> settings; };
    const Case cases[] = {
        { "default patch", 64, {} },
        { "16-sample blocks", 16, {} },
        { "1024-sample blocks", 1024, {} },
        { "everything on", 64, { { "vcf_res", 127 }, { "vcf_lfo", 60 }, { "dco_lfo", 40 }, { "dco_noise", 60 }, { "chorus", 2 },
                                 { "del_mix", 100 }, { "rev_mix", 100 }, { "vca_mode", 1 }, { "hpf", 0 } } },
    };

    for (const auto& c : cases)
    {
        auto p = vnxtest::makeProcessor (48000.0, c.blockSize);
        vnxtest::setParam (*p, "key_on", 0.0f);
        for (const auto& s : c.settings)
            vnxtest::setParam (*p, s.id, s.value);

        juce::AudioBuffer<float> buffer (2, c.blockSize);
        juce::MidiBuffer midi;
        for (const int note : { 48, 55, 60, 64, 67, 72 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        p->processBlock (buffer, midi);
        midi.clear();

        // Steady blocks, then the same with one knob moving every block: the counter must see
        // those mappings, or the first half would prove nothing.
        for (const bool moving : { false, true })
        {
            const auto before = vnxtest::libmCallsCountedOnThisThread();
            for (int block = 0; block < 40; ++block)
            {
                if (moving)
                    vnxtest::setParam (*p, block % 2 == 0 ? "env_a" : "master", (float) (20 + block));
                vnxtest::countLibmCallsOnThisThread (true);
                p->processBlock (buffer, midi);
                vnxtest::countLibmCallsOnThisThread (false);
            }
            const auto calls = vnxtest::libmCallsCountedOnThisThread() - before;
            if (moving)
                EXPECT_GT (calls, 0) << c.what;
            else
                EXPECT_EQ (calls, 0) << c.what << ": last call " << vnxtest::lastLibmCallOnThisThread();
        }
        EXPECT_TRUE (vnxtest::allFinite (buffer)) << c.what;
    }
}
