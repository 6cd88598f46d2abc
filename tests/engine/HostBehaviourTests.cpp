// What hosts and validators do to a plug-in: blocks of 0 samples or several times the prepared
// size, rate changes without releaseResources, mono and stereo outputs, automation every 32
// samples, state set from another thread while the editor is open. The real processor must
// stay bounded, finite and allocation-free on the audio path, keep its MIDI output balanced,
// fall silent when the keys are up, and lose no setting.
#include "support/AllocationCounter.h"
#include "support/BlockingCallCounter.h"
#include "support/TestSupport.h"
#include "editor/VNXEditor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

using vnx::kNumParams;
using vnx::kParamSpecs;

namespace
{

//==============================================================================
/** What a device downstream of the MIDI output sees: which notes are on. Records the first
    few malformed events. */
struct MidiLedger
{
    std::array<int, 128> sounding {};
    std::vector<std::string> faults;

    void take (const juce::MidiBuffer& midi, int numSamples)
    {
        for (const auto m : midi)
        {
            const auto& msg = m.getMessage();
            const int note = msg.getNoteNumber();
            const int velocity = msg.getRawDataSize() >= 3 ? msg.getRawData()[2] : -1;

            if (m.samplePosition < 0 || m.samplePosition >= juce::jmax (1, numSamples))
                fault ("event at offset " + std::to_string (m.samplePosition) + " of " + std::to_string (numSamples));
            else if (! msg.isNoteOnOrOff() || msg.getChannel() != 1)
                fault ("unexpected " + msg.getDescription().toStdString());
            else if (msg.isNoteOn())
            {
                if (velocity < 1 || velocity > 127)
                    fault ("note-on velocity " + std::to_string (velocity));
                ++sounding[(size_t) note];
            }
            else if (velocity < 0 || velocity > 127)
                fault ("note-off velocity " + std::to_string (velocity));
            else if (sounding[(size_t) note] == 0)
                fault ("note-off " + std::to_string (note) + " without a note-on");
            else
                --sounding[(size_t) note];
        }
    }

    std::set<int> on() const
    {
        std::set<int> notes;
        for (int n = 0; n < 128; ++n)
            if (sounding[(size_t) n] > 0)
                notes.insert (n);
        return notes;
    }

    void fault (const std::string& text)
    {
        if (faults.size() < 5)
            faults.push_back (text);
    }
};

std::string describe (const std::set<int>& notes)
{
    std::ostringstream s;
    for (int n : notes)
        s << n << ' ';
    return s.str();
}

//==============================================================================
/** Plays a processor as a host does: a timeline cut into blocks by a size pattern, MIDI on
    the timeline, and at every 32-sample boundary one parameter automated to a random value
    between blocks, plus random keys, modifier keys, plate gestures and program changes. Each
    block's audio and MIDI output are checked as they come. */
class Host
{
public:
    /** Block size pattern entries: samples, or -k for k times the prepared size. */
    Host (VNXProcessor& p, unsigned seed, std::vector<int> blockPattern, bool splitAt32)
        : processor (p), rng (seed), pattern (std::move (blockPattern)), split (splitAt32)
    {
    }

    void prepare (double rate, int maximumBlockSize, int channels)
    {
        using Set = juce::AudioChannelSet;
        if (processor.getTotalNumOutputChannels() != channels)
        {
            ASSERT_TRUE (processor.setBusesLayout ({ {}, { channels == 1 ? Set::mono() : Set::stereo() } }));
        }

        sampleRate = rate;
        prepared = maximumBlockSize;
        processor.setRateAndBufferSizeDetails (rate, maximumBlockSize);
        processor.prepareToPlay (rate, maximumBlockSize);   // no releaseResources before it
        storage.setSize (channels, 4 * maximumBlockSize + 1024, false, true, true);
        renderedSincePrepare = 0;
    }

    /** Renders `seconds` of the timeline. */
    void play (double seconds)
    {
        const auto end = now + (int64_t) (seconds * sampleRate);
        while (now < end && ! ::testing::Test::HasFatalFailure() && problems.empty())
        {
            const int entry = pattern[patternIndex++ % pattern.size()];
            const int n = (int) std::min<int64_t> (entry < 0 ? -entry * prepared : entry, end - now);

            if (n == 0 || ! split)
            {
                processSlice (n);
                continue;
            }

            for (int done = 0; done < n;)
            {
                const int piece = (int) std::min<int64_t> (n - done, 32 - (now % 32));
                processSlice (piece, done);
                done += piece;
            }
        }
    }

    /** Ends the performance: every key up, the plate released, hold and arpeggio off, the
        release at its default, no echo feedback and the smallest room, so the tail is short
        (a 1.9 s echo at the default feedback needs over ten seconds to fall to -80 dB). */
    void releaseEverything()
    {
        // After every event already on the timeline, so no key goes down after its release;
        // no program loads a long tail after it.
        performing = false;
        pending.erase (std::remove_if (pending.begin(), pending.end(),
                                       [] (const Timed& e) { return e.message.isProgramChange(); }),
                       pending.end());
        for (int note : down)
            pending.push_back ({ nextBoundary, juce::MidiMessage::noteOff (1, note) });
        down.clear();
        processor.pushPlateGesture (-1);
        processor.getKeyboardState().allNotesOff (1);

        for (const auto* id : { "arp", "plate_hold", "env_r", "del_fb", "rev_size" })
        {
            auto* param = processor.getParameterTree().getParameter (id);
            param->setValueNotifyingHost (std::strcmp (id, "env_r") == 0 ? param->getDefaultValue() : 0.0f);
        }
    }

    /** Peak of the output since the last call. */
    float takePeak() { return std::exchange (peak, 0.0f); }

    VNXProcessor& processor;
    MidiLedger ledger;
    std::vector<std::string> problems;     // bounds and finiteness, first few
    int64_t allocations = 0;               // inside processBlock, from the first block
    int64_t blockingCalls = 0;             // locks, waits and file opens inside processBlock
    std::string lastBlockingCall;
    bool countAllocations = true;

private:
    struct Timed
    {
        int64_t time;
        juce::MidiMessage message;
    };

    void processSlice (int n, int startInBuffer = 0)
    {
        if (n > 0)
            for (; nextBoundary < now + n; nextBoundary += 32)
                if (performing)
                    perform (nextBoundary);

        // A zero-length block carries the events due at its position. Each block gets a
        // fresh MIDI buffer with the room a plug-in wrapper reserves, so nothing the processor
        // needs can hide in a buffer an earlier block grew.
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        for (auto it = pending.begin(); it != pending.end();)
        {
            if (it->time < now + std::max (n, 1))
            {
                midi.addEvent (it->message, (int) (it->time - now));
                it = pending.erase (it);
            }
            else
            {
                ++it;
            }
        }

        const int channels = storage.getNumChannels();
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, startInBuffer, n);

        const auto before = vnxtest::allocationsCountedOnThisThread();
        const auto blockingBefore = vnxtest::blockingCallsCountedOnThisThread();
        vnxtest::countAllocationsOnThisThread (countAllocations);
        vnxtest::countBlockingCallsOnThisThread (countAllocations);
        processor.processBlock (block, midi);
        vnxtest::countBlockingCallsOnThisThread (false);
        vnxtest::countAllocationsOnThisThread (false);
        allocations += vnxtest::allocationsCountedOnThisThread() - before;
        if (vnxtest::blockingCallsCountedOnThisThread() != blockingBefore)
        {
            blockingCalls += vnxtest::blockingCallsCountedOnThisThread() - blockingBefore;
            lastBlockingCall = vnxtest::lastBlockingCallOnThisThread();
        }

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = block.getSample (c, i);
                if (! std::isfinite (x) || std::abs (x) > 1.2f)
                {
                    problems.push_back ("sample " + std::to_string (x) + " at " + std::to_string (now + i)
                                        + " channel " + std::to_string (c) + " block " + std::to_string (n));
                    return;
                }
                peak = std::max (peak, std::abs (x));
            }

        ledger.take (midi, n);
        processor.handlePendingUpdatesNow();   // the message thread's turn: programs, detected key
        now += n;
        renderedSincePrepare += n;
    }

    /** One 32-sample slice of the performance. */
    void perform (int64_t boundary)
    {
        auto chance = [this] (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; };
        auto within = [this] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };

        // One parameter per slice, often at an end of its range.
        auto* param = processor.getParameters()[within (0, kNumParams - 1)];
        param->setValueNotifyingHost (chance (0.25) ? (float) within (0, 1) : std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));

        const int64_t at = boundary + within (0, 31);

        if (chance (0.2))
        {
            // Chord keys, plain keys and the modifier keys 48..59, up to six held at a time.
            int note = chance (0.35) ? within (48, 59) : within (36, 84);
            if (down.size() >= 6)
                note = *std::next (down.begin(), within (0, (int) down.size() - 1));

            if (down.erase (note) != 0)
                pending.push_back ({ at, juce::MidiMessage::noteOff (1 + within (0, 15), note) });
            else
            {
                down.insert (note);
                pending.push_back ({ at, juce::MidiMessage::noteOn (1 + within (0, 15), note, (juce::uint8) within (1, 127)) });
            }
        }

        if (chance (0.03))
            processor.pushPlateGesture (chance (0.3) ? -1 : within (0, 11));

        // The editor's keyboard, played between blocks as the message thread would.
        if (chance (0.01))
        {
            auto& keys = processor.getKeyboardState();
            const int note = within (48, 84);
            if (keys.isNoteOn (1, note))
                keys.noteOff (1, note, 0.0f);
            else
                keys.noteOn (1, note, 0.9f);
        }

        if (chance (0.0004))
            pending.push_back ({ at, juce::MidiMessage::programChange (1 + within (0, 15), within (0, 20)) });
    }

    std::mt19937 rng;
    std::vector<int> pattern;
    bool split;
    size_t patternIndex = 0;

    double sampleRate = 48000.0;
    int prepared = 512;
    juce::AudioBuffer<float> storage;
    std::vector<Timed> pending;
    std::set<int> down;
    bool performing = true;

    int64_t now = 0, nextBoundary = 0, renderedSincePrepare = 0;
    float peak = 0.0f;
};

//==============================================================================
struct HostCase
{
    const char* name;
    std::vector<int> blocks;   // samples, or -k for k times the prepared size
    bool splitAt32;
    int channels;
};

std::ostream& operator<< (std::ostream& s, const HostCase& c) { return s << c.name; }

class HostBlocks : public ::testing::TestWithParam<HostCase> {};

// Rate changes without releaseResources, each with its own prepared size.
constexpr std::pair<double, int> kPreparations[] {
    { 44100.0, 512 }, { 22050.0, 128 }, { 192000.0, 256 }, { 96000.0, 64 }, { 48000.0, 480 }
};

TEST_P (HostBlocks, DensePerformanceStaysBoundedAndEndsInSilence)
{
    const auto& c = GetParam();
    VNXProcessor processor;
    Host host (processor, (unsigned) std::hash<std::string>() (c.name), c.blocks, c.splitAt32);

    for (const auto& [rate, block] : kPreparations)
    {
        SCOPED_TRACE (rate);
        host.prepare (rate, block, c.channels);
        host.play (0.4);
        ASSERT_TRUE (host.problems.empty()) << host.problems.front();
        ASSERT_TRUE (host.ledger.faults.empty()) << host.ledger.faults.front();
    }

    EXPECT_EQ (host.allocations, 0) << "heap allocations inside processBlock";
    EXPECT_EQ (host.blockingCalls, 0) << "locks, waits or file opens inside processBlock, the last: " << host.lastBlockingCall;

    // Keys up: within a second every voice is released and every note is off downstream;
    // a few seconds later the output is silent (a 1.9 s echo through full drive takes longest).
    host.releaseEverything();
    host.play (1.0);
    for (const auto& v : VNXTestAccess::voices (processor).voiceStates())
        EXPECT_FALSE (v.gate) << "voice " << v.voiceIndex << " note " << v.note;
    EXPECT_EQ (VNXTestAccess::perform (processor).heldChordCount(), 0);
    EXPECT_TRUE (host.ledger.on().empty()) << "stuck: " << describe (host.ledger.on());

    host.play (3.5);
    host.takePeak();
    host.play (0.5);
    EXPECT_LT (host.takePeak(), 1.0e-4f);
    EXPECT_TRUE (host.problems.empty()) << host.problems.front();
    EXPECT_TRUE (host.ledger.faults.empty()) << host.ledger.faults.front();
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostBlocks, ::testing::Values (
    HostCase { "ZeroLengthBetweenBlocks", { 0, 64, 0, 0, 17 }, false, 2 },
    HostCase { "SingleSamples",           { 1 },               false, 2 },
    HostCase { "ThirtyOne",               { 31 },              false, 1 },
    HostCase { "ThirtyTwo",               { 32 },              false, 2 },
    HostCase { "SixtyFourMono",           { 64 },              false, 1 },
    HostCase { "PreparedSplitAt32",       { -1 },              true,  2 },
    HostCase { "PreparedSplitAt32Mono",   { -1 },              true,  1 },
    HostCase { "TwicePrepared",           { -2 },              false, 2 },
    HostCase { "FourTimesPreparedMono",   { -4 },              false, 1 },
    HostCase { "Varying",                 { -1, 13, -2, 1, 0, 500, -4 }, false, 2 }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// Mode changes and a new prepare end every sounding note, and the MIDI output says so at the
// top of the next block.

struct ModeSwitch
{
    const char* name;
    float keyOn, mono;
    std::vector<int> keys;
    bool plate;
    const char* id;     // the parameter switched, or nullptr for prepareToPlay at another rate
    float to;
};

std::ostream& operator<< (std::ostream& s, const ModeSwitch& c) { return s << c.name; }

class ModeSwitches : public ::testing::TestWithParam<ModeSwitch> {};

TEST_P (ModeSwitches, ReleasedNotesEndInThatBlocksMidiAtOffsetZero)
{
    const auto& c = GetParam();
    auto p = vnxtest::makeProcessor (48000.0, 256);
    vnxtest::setParam (*p, "key_on", c.keyOn);
    vnxtest::setParam (*p, "mono", c.mono);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    MidiLedger ledger;

    for (int block = 0; block < 100; ++block)
    {
        midi.clear();
        if (block == 0)
            for (int key : c.keys)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        if (block == 1 && c.plate)
            p->pushPlateGesture (5);
        p->processBlock (buffer, midi);
        ledger.take (midi, 256);
    }

    const auto sounding = ledger.on();
    ASSERT_FALSE (sounding.empty());

    if (c.id != nullptr)
        vnxtest::setParam (*p, c.id, c.to);
    else
        p->prepareToPlay (96000.0, 256);
    midi.clear();
    p->processBlock (buffer, midi);

    std::set<int> endedAtZero;
    for (const auto m : midi)
        if (m.getMessage().isNoteOff() && m.samplePosition == 0)
            endedAtZero.insert (m.getMessage().getNoteNumber());
    ledger.take (midi, 256);

    EXPECT_EQ (endedAtZero, sounding) << "sounding before: " << describe (sounding);
    EXPECT_TRUE (ledger.on().empty()) << "stuck: " << describe (ledger.on());
    EXPECT_TRUE (ledger.faults.empty()) << ledger.faults.front();
    for (const auto& v : VNXTestAccess::voices (*p).voiceStates())
        EXPECT_FALSE (v.gate) << v.voiceIndex;
}

INSTANTIATE_TEST_SUITE_P (Modes, ModeSwitches, ::testing::Values (
    ModeSwitch { "KeyModeOffEndsChordAndPlateNote", 1, 0, { 62, 69 }, true, "key_on", 0 },
    // Seven plain keys on six voices: the stolen note is still on downstream.
    ModeSwitch { "KeyModeOnEndsPlainNotes", 0, 0, { 48, 52, 55, 59, 62, 65, 69 }, false, "key_on", 1 },
    ModeSwitch { "MonoOnEndsPlainNotes", 0, 0, { 60, 64 }, true, "mono", 1 },
    ModeSwitch { "MonoOffEndsMonoNote", 0, 1, { 60, 67 }, false, "mono", 0 },
    ModeSwitch { "KeyModeOffInMonoEndsMonoNote", 1, 1, { 60 }, false, "key_on", 0 },
    ModeSwitch { "PrepareEndsChordAndPlateNote", 1, 0, { 62 }, true, nullptr, 0 },
    ModeSwitch { "PrepareEndsMonoNote", 0, 1, { 60, 64 }, false, nullptr, 0 }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// State

/** Every parameter to a random value, as a host's automation lane or a randomiser would. */
void scramble (VNXProcessor& p, std::mt19937& rng)
{
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
}

std::array<float, kNumParams> plainValues (VNXProcessor& p)
{
    std::array<float, kNumParams> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = vnxtest::getParam (p, kParamSpecs[i].id);
    return values;
}

#if JUCE_USE_SSE_INTRINSICS
// The processor flushes denormals inside its blocks; the host's own floating-point mode, whatever
// it is, is as it was after every block, sounding or silent.
TEST (HostThread, TheHostsDenormalModeIsAsItWasAfterEveryBlock)
{
    const auto saved = _mm_getcsr();
    for (const unsigned int mode : { 0x0000u, 0x8040u, 0x8000u, 0x0040u })   // neither, FTZ and DAZ, each alone
    {
        auto p = vnxtest::makeProcessor (48000.0, 64);
        vnxtest::setParam (*p, "rev_mix", 127.0f);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        const unsigned int host = (saved & ~0x8040u) | mode;

        for (int b = 0; b < 200; ++b)
        {
            midi.clear();
            if (b == 1)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (b == 20)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            _mm_setcsr (host);
            p->processBlock (buffer, midi);
            const auto after = _mm_getcsr() & ~0x3fu;   // the sticky exception flags aside
            _mm_setcsr (saved);
            ASSERT_EQ (after, host & ~0x3fu) << "mode " << mode << ", block " << b;
        }
    }
}
#endif

TEST (HostState, RoundTripAfterAutomationRestoresEveryParameterExactly)
{
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        VNXProcessor source;
        Host host (source, seed, { 64 }, false);
        host.countAllocations = false;
        host.prepare (48000.0, 64, 2);
        host.play (0.3);

        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        const auto expected = plainValues (source);

        // Into a fresh instance, and back into the same one after everything moved.
        auto fresh = vnxtest::makeProcessor();
        fresh->setStateInformation (blob.getData(), (int) blob.getSize());
        std::mt19937 rng (seed);
        scramble (source, rng);
        source.setStateInformation (blob.getData(), (int) blob.getSize());

        for (auto* target : { fresh.get(), &source })
        {
            const auto restored = plainValues (*target);
            for (size_t i = 0; i < restored.size(); ++i)
                EXPECT_EQ (restored[i], expected[i]) << "seed " << seed << " " << kParamSpecs[i].id;
        }
    }
}

// The editor opens while audio runs; then a host thread sets and reads state while the audio
// thread renders and the message thread paints the editor, plays its keyboard and strum plate.
// Afterwards the processor holds exactly the last state set.
TEST (HostState, StateFromAnotherThreadWhileAudioRunsAndTheEditorPaints)
{
    auto p = vnxtest::makeProcessor (48000.0, 256);

    std::mt19937 rng (7);
    std::vector<juce::MemoryBlock> states (6);
    for (size_t i = 0; i < states.size(); ++i)
    {
        scramble (*p, rng);
        // Neither key following nor latching by the audio thread's keys after the last set.
        vnxtest::setParam (*p, "key_host", 0.0f);
        vnxtest::setParam (*p, "plate_hold", 0.0f);
        p->setPresetName ("STATE " + juce::String ((int) i));
        p->setUiScale (50 + 25 * (int) i);
        for (size_t k = 0; k < 12; ++k)
            vnxtest::latch (*p, k) = (int) (rng() & 0xfff);
        p->getStateInformation (states[i]);
    }
    scramble (*p, rng);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badAudio { 0 }, badReads { 0 };
    size_t lastSet = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 20) % 24), 128);
            p->processBlock (buffer, midi);
            if (! vnxtest::allFinite (buffer) || buffer.getMagnitude (0, 256) > 1.2f)
                ++badAudio;
            ++blocks;
        }
    });

    while (blocks.load() < 20)
        std::this_thread::yield();

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    auto* panel = dynamic_cast<VNXEditor*> (editor.get());
    if (panel == nullptr)
    {
        stop = true;
        audio.join();
        FAIL() << "no editor";
    }

    std::thread hostThread ([&]
    {
        const auto until = juce::Time::getMillisecondCounter() + 1200;
        for (size_t i = 0; juce::Time::getMillisecondCounter() < until; ++i)
        {
            lastSet = i % states.size();
            p->setStateInformation (states[lastSet].getData(), (int) states[lastSet].getSize());

            juce::MemoryBlock read;
            p->getStateInformation (read);
            if (juce::AudioProcessor::getXmlFromBinary (read.getData(), (int) read.getSize()) == nullptr)
                ++badReads;
        }
        stop = true;
    });

    juce::Image frame (juce::Image::RGB, 800, 600, true);
    for (int tick = 0; ! stop.load(); ++tick)
    {
        const int key = 60 + tick % 12;
        p->getKeyboardState().noteOn (1, key, 0.8f);
        p->pushPlateGesture (tick % 3 == 0 ? -1 : tick % 12);
        panel->timerCallback();
        {
            juce::Graphics g (frame);
            panel->paint (g);
        }
        p->getKeyboardState().noteOff (1, key, 0.0f);
    }

    hostThread.join();
    audio.join();

    EXPECT_EQ (badAudio.load(), 0);
    EXPECT_EQ (badReads.load(), 0);

    auto expected = vnxtest::makeProcessor();
    expected->setStateInformation (states[lastSet].getData(), (int) states[lastSet].getSize());
    EXPECT_EQ (plainValues (*p), plainValues (*expected));
    EXPECT_EQ (p->getPresetName(), "STATE " + juce::String ((int) lastSet));
    EXPECT_EQ (p->getUiScale(), 50 + 25 * (int) lastSet);
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ (vnxtest::latch (*p, k).load(), vnxtest::latch (*expected, k).load()) << k;

    editor.reset();
}

} // namespace
