#include "support/TestSupport.h"

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using vnxtest::makeProcessor;

TEST (ProcessorFrame, HostFacingAnswers)
{
    VNXProcessor p;
    EXPECT_EQ (p.getName(), "VORNEX");
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 128);
    EXPECT_TRUE (p.hasEditor());

    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (p.checkBusesLayoutSupported ({ {}, { Set::mono() } }));
    EXPECT_TRUE (p.checkBusesLayoutSupported ({ {}, { Set::stereo() } }));
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ {}, { Set::create5point1() } }));
}

TEST (ProcessorFrame, OddBlocksNeverCrashOrProduceNaN)
{
    // Hosts call with 0 samples, before prepareToPlay, with more samples than announced and
    // after rate changes without releaseResources.
    VNXProcessor p;
    juce::MidiBuffer midi;

    for (int n : { 0, 1, 7, 512, 3000 })
    {
        juce::AudioBuffer<float> b (2, n);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (b, midi);
        EXPECT_TRUE (vnxtest::allFinite (b)) << n;
    }

    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        p.prepareToPlay (rate, 64);
        juce::AudioBuffer<float> b (2, 256);
        midi.clear();
        p.processBlock (b, midi);
        EXPECT_TRUE (vnxtest::allFinite (b)) << rate;
    }
}

TEST (ProcessorFrame, ProgramChangeOnAnyChannelIsRequestedAndNeverEchoed)
{
    auto p = makeProcessor (48000.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (10, 5), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 4);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 1000), 5);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 50), 6);
    p->processBlock (b, midi);

    EXPECT_EQ (VNXTestAccess::pendingProgram (*p).load(), 5);
    EXPECT_TRUE (midi.isEmpty());
    p->handlePendingUpdatesNow();
    EXPECT_EQ (VNXTestAccess::pendingProgram (*p).load(), -1);
}

TEST (ProcessorFrame, DetectedKeyReachesTheParametersWhole)
{
    // An update that runs while the audio thread has stored the scale but not yet the root
    // leaves the scale for the next update instead of dropping it.
    auto p = makeProcessor (48000.0, 64);
    VNXTestAccess::detectedKeyScale (*p).exchange (0);
    p->handlePendingUpdatesNow();
    EXPECT_EQ (vnxtest::getParam (*p, "key_root"), 2.0f);
    EXPECT_EQ (vnxtest::getParam (*p, "key_scale"), 1.0f);

    const int shown = p->displayChangeCount();
    VNXTestAccess::detectedKeyRoot (*p).exchange (0);
    p->handlePendingUpdatesNow();
    EXPECT_EQ (vnxtest::getParam (*p, "key_root"), 0.0f);
    EXPECT_EQ (vnxtest::getParam (*p, "key_scale"), 0.0f);
    EXPECT_EQ (VNXTestAccess::detectedKeyRoot (*p).load(), -1);
    EXPECT_EQ (VNXTestAccess::detectedKeyScale (*p).load(), -1);
    EXPECT_GT (p->displayChangeCount(), shown);
}

TEST (ProcessorFrame, OnScreenKeysPlayAndEndWithoutTouchingTheHostsNotes)
{
    // Plain notes: the host holds 60 on channel 1; a key of the editor's keyboard is pressed
    // and released (the editor ends its keys with allNotesOff on channel 1). The screen key
    // sounds and ends; the host's note keeps sounding until the host ends it.
    auto p = makeProcessor (48000.0, 256);
    vnxtest::setParam (*p, "key_on", 0.0f);
    juce::AudioBuffer<float> b (2, 256);

    std::vector<std::pair<bool, int>> played;
    auto block = [&] (juce::MidiBuffer midi)
    {
        p->processBlock (b, midi);
        for (const auto m : midi)
            played.push_back ({ m.getMessage().isNoteOn(), m.getMessage().getNoteNumber() });
    };

    juce::MidiBuffer hostNote;
    hostNote.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block (hostNote);
    p->getKeyboardState().noteOn (1, 72, 0.9f);
    block ({});
    p->getKeyboardState().allNotesOff (1);
    block ({});
    block ({});

    EXPECT_EQ (played, (std::vector<std::pair<bool, int>> { { true, 60 }, { true, 72 }, { false, 72 } }));
}

// A block reads the parameters only when one of them moved; every way a parameter can move
// must count as moved, and a move seen in a block without audio must still reach the effects.
TEST (ProcessorFrame, EveryWayOfMovingAParameterReachesTheNextBlock)
{
    const auto render = [] (VNXProcessor& p, int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> b (2, samples);
        p.processBlock (b, midi);
        return b;
    };

    struct Case { const char* what; std::function<void (VNXProcessor&)> move; };
    const Case cases[] {
        { "the host, notified", [] (VNXProcessor& p) { vnxtest::setParam (p, "master", 40.0f); } },
        { "the host's automation, as the VST3 wrapper passes it on", [] (VNXProcessor& p) {
              auto* m = p.getParameterTree().getParameter ("master");
              m->setValue (m->convertTo0to1 (41.0f));
              m->sendValueChangedMessageToListeners (m->convertTo0to1 (41.0f)); } },
        { "another thread", [] (VNXProcessor& p) { std::thread ([&p] { vnxtest::setParam (p, "vcf_freq", 12.0f); }).join(); } },
        { "a state restore", [] (VNXProcessor& p) {
              VNXProcessor other;
              vnxtest::setParam (other, "rev_mix", 90.0f);
              vnxtest::setParam (other, "vcf_res", 3.0f);
              juce::MemoryBlock state;
              other.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize()); } },
        { "a program", [] (VNXProcessor& p) { p.setCurrentProgram (5); p.handlePendingUpdatesNow(); } },
    };

    auto p = makeProcessor (48000.0, 64);
    render (*p, 64);
    for (const auto& c : cases)
    {
        const auto before = VNXTestAccess::blockParams (*p).values;
        c.move (*p);
        render (*p, 64);
        const auto now = vnx::ParamReader (p->getParameterTree()).read().values;
        EXPECT_NE (now, before) << c.what << " moved nothing";
        EXPECT_EQ (VNXTestAccess::blockParams (*p).values, now) << c.what;
    }

    // The same chord and knob move in two processors, one with a block without audio between
    // the move and the next block: the same samples.
    std::unique_ptr<VNXProcessor> pair[2] { makeProcessor (48000.0, 64), makeProcessor (48000.0, 64) };
    std::vector<juce::AudioBuffer<float>> out[2];
    for (int i = 0; i < 2; ++i)
    {
        auto& q = *pair[i];
        q.setRandomSeed (7);
        juce::MidiBuffer chord;
        chord.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
        render (q, 64, chord);
        for (int b = 0; b < 20; ++b)
            render (q, 64);
        vnxtest::setParam (q, "master", 30.0f);
        vnxtest::setParam (q, "del_mix", 100.0f);
        if (i == 1)
            render (q, 0);
        for (int b = 0; b < 8; ++b)
            out[i].push_back (render (q, 64));
    }
    for (size_t b = 0; b < out[0].size(); ++b)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (out[0][b].getReadPointer (ch), out[1][b].getReadPointer (ch), 64 * sizeof (float)), 0)
                << "block " << b << " channel " << ch;
}
