#include "VNXProcessor.h"
#include "../editor/VNXEditor.h"

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
#if JUCE_USE_SSE_INTRINSICS
/** Flush-to-zero and denormals-are-zero through the block, as the framework's ScopedNoDenormals
    sets them, and the caller's mode back after. Most hosts run their audio threads with both
    on already, and then the control register is not written at all: its two writes cost more
    than the rest of a block in which nothing sounds. */
class BlockDenormalMode
{
public:
    BlockDenormalMode() noexcept
    {
        if (! alreadyOn)
            _mm_setcsr (before | flushAndTreatAsZero);
    }

    ~BlockDenormalMode()
    {
        if (! alreadyOn)
            _mm_setcsr (before);
    }

    BlockDenormalMode (const BlockDenormalMode&) = delete;
    BlockDenormalMode& operator= (const BlockDenormalMode&) = delete;

private:
    static constexpr unsigned int flushAndTreatAsZero = 0x8040;   // FTZ and DAZ
    const unsigned int before = _mm_getcsr();
    const bool alreadyOn = (before & flushAndTreatAsZero) == flushAndTreatAsZero;
};
#else
using BlockDenormalMode = juce::ScopedNoDenormals;
#endif

/** What the chorus reads for a run of the voices' settled +0 silence, which is not written out. */
constexpr std::array<double, 64> zeroRun {};
}

VNXProcessor::VNXProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", vnx::createParameterLayout())
{
    addListener (&notices);   // first, so it hears last
    random.setSeedRandomly();
    keyboardState.addListener (this);
    prepareEngine (48000.0, 512);
    state.installFactoryPresets();
    startTimer (20);
}

VNXProcessor::~VNXProcessor()
{
    stopTimer();
    keyboardState.removeListener (this);
    removeListener (&notices);
}

bool VNXProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() > 0 && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void VNXProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    prepareEngine (newSampleRate, maximumBlockSize);
    audioPrepared.store (true);
}

void VNXProcessor::prepareEngine (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    preparedBlockSize = juce::jmax (1, maximumBlockSize);

    effects.prepare (sampleRate, preparedBlockSize);
    chorus.prepare (sampleRate);

    // A host may prepare again while notes sound (a rate change without releaseResources):
    // the notes the output holds on end at the top of the next block.
    voices.releaseAllGated (playedNotes);
    voices.prepare (sampleRate);

    noteQueue.clear();
    settledSilence = false;   // the rate and the stages' states start again
    sampleClock = 0;
    voices.resetNoteRefCounts();
    sustainPedal = {};
    perform.preparePerform (sampleRate);
}

void VNXProcessor::handlePerformModeChanges (int numSamples)
{
    const auto changes = perform.handlePerformModeChanges (numSamples);
    if (changes.engineResets > 0 || changes.monoChanged)
        applyModeChanges (changes);
}

void VNXProcessor::applyModeChanges (const vnx::PerformEngine::ModeChanges& changes)
{
    for (int i = 0; i < changes.engineResets; ++i)
        voices.releaseAllGated (playedNotes);
    if (changes.engineResets > 0)
        sustainPedal.forget();      // the keys it held were released with the voices
    if (changes.monoChanged)
        voices.clearMonoStack();
}

void VNXProcessor::updateKeyEstimate (int numSamples)
{
    if (! perform.decayKeyWeights (numSamples))
        return;
    const auto estimate = perform.checkKey();

    if (estimate.changed)
    {
        // The scale goes first: the message thread takes the scale only once it sees a root.
        detectedKeyScale.exchange (estimate.scale);
        detectedKeyRoot.exchange (estimate.root);
    }
}

void VNXProcessor::readHostTempo()
{
    if (auto* head = getPlayHead())
        if (auto position = head->getPosition())
            hostBpm = position->getBpm().orFallback (120.0);
}

void VNXProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    // A block of a settled silence is looked for first: its road sets no denormal mode unless
    // its arithmetic could meet a denormal. (Reading the tempo does no arithmetic.)
    if (n > 0)
    {
        readHostTempo();
        if (settledSilence && midi.data.isEmpty() && keyboardNotes.empty() && ! paramsPending
            && ! paramReader.changedSinceRead() && std::memcmp (&hostBpm, &settledBpm, sizeof (double)) == 0
            && perform.nothingArrived())
            return passSettledSilence (buffer, n);
    }

    const BlockDenormalMode noDenormals;

    if (n <= 0)
    {
        // No audio, but the host's notes and program changes count: they are queued at the
        // start of the next block (a lost note-off would leave its voice held), after the
        // mode changes they may follow. Moved parameters reach the effects with the next block.
        const bool changed = paramReader.readIfChanged (blockParams);
        paramsPending = paramsPending || changed;
        perform.beginBlock (blockParams, sampleClock, hostBpm, changed);
        handlePerformModeChanges (0);
        routeMidi (midi, 1);
        midi.clear();
        settledSilence = false;   // the notes and controllers may have reached the voices
        return;
    }

    // No clearing of the buffer: the chorus writes every sample of the first two channels and
    // the effects clear any further ones.
    if (! keyboardNotes.empty())   // most blocks have no on-screen key to merge
        mergeKeyboardNotes (midi, n);
    const bool paramsChanged = paramReader.readIfChanged (blockParams) || std::exchange (paramsPending, false);
    perform.beginBlock (blockParams, sampleClock, hostBpm, paramsChanged);

    handlePerformModeChanges (n);
    if (! midi.data.isEmpty())   // the raw event data: an inline look
        routeMidi (midi, n);
    perform.runPerformStages (n);
    noteQueue.takeDueEvents (sampleClock, n, blockEvents);

    voices.beginBlock (blockParams, hostBpm, paramsChanged);
    if (paramsChanged)   // a prepare sets the chorus's LFO rate for the new sample rate itself
        chorus.setMode (blockParams.integer (vnx::P::chorus));

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    int nextEvent = 0;
    bool allPositiveZero = true;   // every run of the chorus silent, its output +0

    // The voices render in runs between note events (at most one bus chunk long).
    for (int s = 0; s < n;)
    {
        while (nextEvent < blockEvents.count && blockEvents.events[(size_t) nextEvent].offset <= s)
            voices.dispatchEvent (blockEvents.events[(size_t) nextEvent++], playedNotes);

        int end = std::min (n, s + (int) voiceBusChunk.size());
        if (nextEvent < blockEvents.count)
            end = std::min (end, blockEvents.events[(size_t) nextEvent].offset);
        // A run of the settled silence at +0 (most of an idle block's) is not written out: the
        // chorus reads a run of zeros kept for it instead.
        static_assert (zeroRun.size() == std::tuple_size_v<decltype (voiceBusChunk)>);
        const bool settledAtZero = voices.renderBlockUnlessSettledAtZero (voiceBusChunk.data(), end - s);

        allPositiveZero &= chorus.processBlock (settledAtZero ? zeroRun.data() : voiceBusChunk.data(), left + s,
                                                right != nullptr ? right + s : nullptr, end - s, voices.lastRunWasPositiveZero());
        s = end;
    }

    if (playedNotes.count > 0 || ! midi.data.isEmpty())   // the output MIDI is the played-note log
        writePlayedNotes (midi);
    playedNotes.clear();   // empty between blocks but for the note-offs a new prepare owes
    updateKeyEstimate (n);

    sampleClock += n;
    voices.endBlock();

    effects.processBlock (buffer, n, blockParams, hostBpm, paramsChanged, allPositiveZero);

    settledSilence = leavesSettledSilence();
    settledBpm = hostBpm;
}

bool VNXProcessor::leavesSettledSilence() const noexcept
{
    return settledSilenceRoad && voices.settledAtZero() && noteQueue.size() == 0 && perform.waitsForNothing()
           && chorus.holdsOnlySilence() && effects.passesSilenceUnchanged();
}

void VNXProcessor::passSettledSilence (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // What the full block would do here: no mode change, MIDI, stage or event to handle; the
    // voices' runs are the settled +0 and their knobs stand; the chorus's runs move its
    // position and LFO and give +0, which the effects pass through as they are. Only the key
    // weights' decay and the clock remain. Nothing here meets a denormal (the LFO's phase steps
    // are far above that range) but the weights' decay, which runs in the block's denormal
    // mode where it might.
    ++settledSilenceBlocks;
    perform.beginBlock (blockParams, sampleClock, hostBpm, false);
    blockEvents.count = 0;
    voices.passSettledBlock();
    chorus.passSilence (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr, n);
    if (perform.keyFollowingIsDenormalFree (n))
    {
        updateKeyEstimate (n);
    }
    else
    {
        const BlockDenormalMode noDenormals;
        updateKeyEstimate (n);
    }
    sampleClock += n;
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
}

void VNXProcessor::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    keyboardNotes.push (vnx::packKeyboardNote ({ note, juce::MidiMessage::floatValueToMidiByte (velocity), channel, true,
                                                 juce::Time::getMillisecondCounter() }));
}

void VNXProcessor::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float)
{
    keyboardNotes.push (vnx::packKeyboardNote ({ note, 0, channel, false, juce::Time::getMillisecondCounter() }));
}

void VNXProcessor::mergeKeyboardNotes (juce::MidiBuffer& midi, int numSamples)
{
    std::array<vnx::KeyboardNote, vnx::KeyboardNoteRing::size> notes;
    std::array<int64_t, vnx::KeyboardNoteRing::size> played {};   // milliseconds after the first
    int count = 0;

    keyboardNotes.drain ([&] (int entry)
    {
        notes[(size_t) count] = vnx::unpackKeyboardNote (entry);
        if (count > 0)
            played[(size_t) count] = played[(size_t) count - 1]
                + ((notes[(size_t) count].milliseconds - notes[(size_t) count - 1].milliseconds) & vnx::kKeyboardNoteTimeMask);
        ++count;
    });

    if (count == 0)
        return;

    // As a keyboard state that nobody reads forgets what is older than half a second before its
    // last note, so does this; the rest is spread over the block by the times it was played.
    const int64_t last = played[(size_t) count - 1];
    int first = 0;
    while (played[(size_t) first] < last - 500)
        ++first;

    const double scale = numSamples / (double) (last + 1 - played[(size_t) first]);

    for (int i = first; i < count; ++i)
    {
        const auto& k = notes[(size_t) i];
        const auto message = k.on ? juce::MidiMessage::noteOn (k.channel, k.note, (juce::uint8) k.velocity)
                                  : juce::MidiMessage::noteOff (k.channel, k.note);
        const int position = juce::jlimit (0, numSamples - 1, juce::roundToInt ((double) (played[(size_t) i] - played[(size_t) first]) * scale));
        midi.addEvent (message, position);
    }
}

void VNXProcessor::writePlayedNotes (juce::MidiBuffer& midi) const
{
    midi.clear();

    for (int i = 0; i < playedNotes.count; ++i)
    {
        const auto& p = playedNotes.entries[(size_t) i];
        const auto message = p.noteOn
            ? juce::MidiMessage::noteOn (1, p.note, (juce::uint8) juce::jlimit (1, 127, p.velocity))
            : juce::MidiMessage::noteOff (1, p.note, (juce::uint8) 0);
        midi.addEvent (message, p.offset);
    }
}

void VNXProcessor::routeMidi (const juce::MidiBuffer& midi, int numSamples)
{
    for (const auto metadata : midi)
    {
        const auto& m = metadata.getMessage();
        const int64_t t = sampleClock + juce::jlimit (0, numSamples - 1, metadata.samplePosition);

        if (m.isProgramChange())
            pendingProgram.exchange (m.getProgramChangeNumber());
        else if (m.isController())
            routeController (t, m.getControllerNumber(), m.getControllerValue());
        else if (m.isPitchWheel())                      // any channel bends every voice
            voices.setPitchBend (vnx::pitchWheelSemitones (m.getPitchWheelValue()));
        else if (m.isNoteOn())                          // velocity 0 counts as a note-off
            routeNote (t, m.getNoteNumber(), true, (int) m.getVelocity());
        else if (m.isNoteOff())
            routeNote (t, m.getNoteNumber(), false, 64);
    }
}

void VNXProcessor::routeController (int64_t time, int controller, int value)
{
    // On any channel: All Sound Off, All Notes Off and the sustain pedal. Other controllers
    // are ignored.
    if (controller == 120 || controller == 123)
    {
        // Every sounding and pending note ends here; All Sound Off also fades the voices out.
        perform.letGoOfEverything();
        sustainPedal.forget();
        noteQueue.releaseAll (time, controller == 120, voices.silenceFadeSamples());
    }
    else if (controller == 64)
    {
        const bool down = value >= 64;
        if (down == sustainPedal.down)
            return;

        sustainPedal.down = down;
        if (down)
            return;

        // Pedal up: the keys it held come up now, in key order.
        for (int note = 0; note < 128; ++note)
        {
            if (sustainPedal.held[(size_t) note])
            {
                sustainPedal.held[(size_t) note] = false;
                routeNote (time, note, false, 64);
            }
        }
    }
}

void VNXProcessor::routeNote (int64_t time, int note, bool isOn, int velocity)
{
    const bool keyMode = blockParams.on (vnx::P::key_on);
    const bool mono = blockParams.on (vnx::P::mono);

    if (isOn)
    {
        sustainPedal.pressed (note);
        perform.countNoteForKeyFollowing (note);
    }
    else if (! (keyMode && ! mono && perform.isModifierKey (note)) && sustainPedal.holdRelease (note))
    {
        // The pedal holds the key (modifier keys shape the chord and are never held).
        return;
    }

    const int source = mono ? vnx::sourceMono : vnx::sourcePlain;

    if (mono || ! keyMode)
    {
        if (isOn)
        {
            noteQueue.queueNoteOn (note, time, source, velocity);
            perform.setLastRootNote (note);
        }
        else
        {
            noteQueue.queueNoteOff (note, time, source);
        }
    }
    else
    {
        perform.routeChordKey (time, note, isOn, velocity);
    }
}

void VNXProcessor::setCurrentProgram (int index)
{
    // Hosts may call this from the audio thread: only the request is stored.
    if (index != state.getCurrentProgram())
        pendingProgram.exchange (index);
}

void VNXProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A program request still queued is dropped with a restore: hosts send the stored program
    // number again around it, and taking that for a new choice would load the preset over the
    // restored session.
    const std::lock_guard<std::recursive_mutex> restoring (programLoadLock);
    if (state.setStateInformation (data, sizeInBytes))
        pendingProgram.exchange (-1);
}

void VNXProcessor::handleAsyncUpdate()
{
    // The audio thread stores the scale before the root, so a scale is taken only with its
    // root: one caught between the two stores waits for the next update.
    const int root = detectedKeyRoot.exchange (-1);

    if (root >= 0 && root < 12)
    {
        const int scale = detectedKeyScale.exchange (-1);

        if (auto* p = parameters.getParameter ("key_root"))
            p->setValueNotifyingHost (p->convertTo0to1 ((float) root));

        if (scale >= 0 && scale < 9)
            if (auto* p = parameters.getParameter ("key_scale"))
                p->setValueNotifyingHost (p->convertTo0to1 ((float) scale));

        perform.noteDisplayChange();
    }

    if (pendingProgram.load() >= 0)
    {
        const std::lock_guard<std::recursive_mutex> loading (programLoadLock);
        const int program = pendingProgram.exchange (-1);
        if (program >= 0)
            state.loadProgram (program);
    }
}

juce::AudioProcessorEditor* VNXProcessor::createEditor()
{
    return new VNXEditor (*this);
}

namespace
{
thread_local juce::AudioProcessor* processorCreatedOnThisThread = nullptr;
}

juce::AudioProcessor* vnx::takeProcessorCreatedOnThisThread() noexcept
{
    return std::exchange (processorCreatedOnThisThread, nullptr);
}

// The framework's plug-in creation entry used by every wrapper.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VNXProcessor();
    processorCreatedOnThisThread = processor;
    return processor;
}
