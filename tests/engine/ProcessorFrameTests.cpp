#include "support/TestSupport.h"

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
