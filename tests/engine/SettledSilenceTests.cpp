// Blocks of a settled silence (nothing sounding, queued or waiting, nothing moved) take a short
// road through the processor that only moves the clocks on. A processor taking it must give
// the samples of one that runs every block in full: through the silence settling after a
// chord, and whatever ends the silence (a tempo change, a prepare at a new rate, the chorus
// switched to another mode, which moves its LFO otherwise, a plate gesture, a note in a block
// without audio), and the key weights must decay alike, also where they meet the denormal
// range. Each of those must arrive while the road is being taken, and the road must be taken
// again after each.
#include "support/TestSupport.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    struct SettableHead final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            return info;
        }
    };

    constexpr int64_t seconds (double s) { return (int64_t) (s * 48000.0); }

    enum class Act { chordOn, chordOff, switchChorus, slowTempo, prepareAt44k, plateOn, plateOff, tinyKeyWeights, noteInEmptyBlock, noteOff };
    struct Step { int64_t at; Act act; bool arrivesInSettledSilence; };

    // The delay line needs about five seconds of zeros to hold only zeros again after sound.
    constexpr Step kSteps[] {
        { seconds (0.0),  Act::chordOn,          false },
        { seconds (0.1),  Act::chordOff,         false },
        { seconds (6.0),  Act::slowTempo,        true },
        { seconds (6.5),  Act::prepareAt44k,     true },
        { seconds (7.0),  Act::switchChorus,     true },
        { seconds (7.5),  Act::plateOn,          true },
        { seconds (7.6),  Act::plateOff,         false },
        { seconds (12.8), Act::tinyKeyWeights,   true },
        { seconds (13.0), Act::noteInEmptyBlock, true },
        { seconds (13.1), Act::noteOff,          false },
    };
    constexpr int64_t kLength = seconds (13.5);
}

TEST (SettledSilence, BlocksGiveTheSamplesOfFullBlocks)
{
    struct Case { int channels; std::vector<int> blocks; float chorus; };
    const Case cases[] { { 2, { 64 }, 1.0f }, { 2, { 100, 37 }, 2.0f }, { 1, { 64 }, 0.0f }, { 2, { 1024 }, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("channels " + std::to_string (c.channels) + " first block " + std::to_string (c.blocks[0])
                      + " chorus " + std::to_string ((int) c.chorus));
        const int maxBlock = *std::max_element (c.blocks.begin(), c.blocks.end());
        std::array<std::unique_ptr<VNXProcessor>, 2> pair;   // [0] takes the road, [1] never does
        std::array<SettableHead, 2> heads;
        for (size_t i = 0; i < 2; ++i)
        {
            auto& p = pair[i];
            p = std::make_unique<VNXProcessor>();
            const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            ASSERT_TRUE (p->setBusesLayout ({ {}, { set } }));
            p->setPlayHead (&heads[i]);
            p->setRateAndBufferSizeDetails (48000.0, maxBlock);
            p->prepareToPlay (48000.0, maxBlock);
            p->setRandomSeed (5);
            vnxtest::setParam (*p, "chorus", c.chorus);
            vnxtest::setParam (*p, "env_r", 10.0f);
            vnxtest::setParam (*p, "del_mix", 60.0f);
            vnxtest::setParam (*p, "del_fb", 0.0f);
            vnxtest::setParam (*p, "key_host", 1.0f);
        }
        VNXTestAccess::settledSilenceRoad (*pair[1]) = false;

        size_t next = 0, blockIndex = 0;
        int64_t lastRoadBlocks = 0;
        bool lastBlockTookRoad = false, soundAfterPlate = false;
        for (int64_t done = 0; done < kLength;)
        {
            const int n = c.blocks[blockIndex++ % c.blocks.size()];
            std::array<juce::MidiBuffer, 2> midi;

            while (next < std::size (kSteps) && kSteps[next].at < done + n)
            {
                const auto& step = kSteps[next++];
                if (step.arrivesInSettledSilence)
                {
                    EXPECT_TRUE (lastBlockTookRoad) << "step " << next - 1 << " came before the silence settled";
                }
                const int offset = (int) std::max<int64_t> (0, step.at - done);
                for (size_t i = 0; i < 2; ++i)
                {
                    auto& p = *pair[i];
                    switch (step.act)
                    {
                        case Act::chordOn:      midi[i].addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), offset); break;
                        case Act::chordOff:     midi[i].addEvent (juce::MidiMessage::noteOff (1, 60), offset); break;
                        case Act::switchChorus: vnxtest::setParam (p, "chorus", c.chorus == 2.0f ? 1.0f : 2.0f); break;
                        case Act::slowTempo:    heads[i].bpm = 90.0; break;
                        case Act::prepareAt44k: p.setRateAndBufferSizeDetails (44100.0, maxBlock); p.prepareToPlay (44100.0, maxBlock); break;
                        case Act::plateOn:      p.pushPlateGesture (3); break;
                        case Act::plateOff:     p.pushPlateGesture (-2); break;
                        case Act::noteOff:      midi[i].addEvent (juce::MidiMessage::noteOff (1, 64), offset); break;
                        case Act::tinyKeyWeights:
                            // Weights near and in the denormal range, whose decay the block's
                            // denormal mode decides.
                            VNXTestAccess::keyWeights (VNXTestAccess::perform (p)) = { 0x1p-126f, 0x1p-125f, 0x1p-110f, 0x1p-101f, 0x1p-99f, 1.0f,
                                                                                      0.0f, 0x1p-127f, 0x1p-130f, 0.5f, 0x1p-126f, 0x1p-90f };
                            break;
                        case Act::noteInEmptyBlock:
                        {
                            juce::AudioBuffer<float> none (c.channels, 0);
                            juce::MidiBuffer note;
                            note.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
                            p.processBlock (none, note);
                            break;
                        }
                    }
                }
            }

            std::array<juce::AudioBuffer<float>, 2> out { juce::AudioBuffer<float> (c.channels, n), juce::AudioBuffer<float> (c.channels, n) };
            for (size_t i = 0; i < 2; ++i)
                pair[i]->processBlock (out[i], midi[i]);

            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (std::memcmp (out[0].getReadPointer (ch), out[1].getReadPointer (ch), (size_t) n * sizeof (float)), 0)
                    << "channel " << ch << " at sample " << done;
            // Looked at every block: a denormal weight left by one block reads as 0 in the next
            // block's mode.
            ASSERT_EQ (std::memcmp (VNXTestAccess::keyWeights (VNXTestAccess::perform (*pair[0])).data(),
                                    VNXTestAccess::keyWeights (VNXTestAccess::perform (*pair[1])).data(), 12 * sizeof (float)), 0)
                << "the key weights decayed otherwise at sample " << done;

            const auto roadBlocks = VNXTestAccess::settledSilenceBlocks (*pair[0]);
            lastBlockTookRoad = roadBlocks > lastRoadBlocks;
            lastRoadBlocks = roadBlocks;
            if (done >= kSteps[5].at && done < kSteps[6].at)
                soundAfterPlate = soundAfterPlate || out[0].getMagnitude (0, 0, n) > 1.0e-4f;
            done += n;
        }

        EXPECT_TRUE (soundAfterPlate) << "the plate gesture did not sound";
        EXPECT_EQ (VNXTestAccess::settledSilenceBlocks (*pair[1]), 0);
        for (auto& p : pair)
            p->setPlayHead (nullptr);
    }
}

