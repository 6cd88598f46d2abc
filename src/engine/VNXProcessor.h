#pragma once

#include "NoteQueue.h"
#include "Parameters.h"
#include "../voice/VoicePool.h"
#include "../perform/PerformEngine.h"
#include "../fx/Effects.h"
#include "../presets/PluginState.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <mutex>

/** The instrument's audio processor: the block frame and the host-facing API.

    It owns every engine member and wires them: the note queue, the performance engine
    (perform/), the voice pool (voice/), the chorus and effects (fx/) and the state and preset
    operations (presets/). Nothing of it is public but the host's calls and the narrow set the
    editor and the renderer use, listed below with the thread each may be called on.

    The audio thread runs only processBlock. The message thread runs construction, the
    asynchronous update (a detected key, a requested program), presets and the editor.
*/
struct VNXTestAccess;

class VNXProcessor : public juce::AudioProcessor,
                     private juce::Timer,
                     private juce::MidiKeyboardState::Listener
{
public:
    VNXProcessor();
    ~VNXProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "VORNEX"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 128; }
    int getCurrentProgram() override { return state.getCurrentProgram(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override { return state.getProgramName (index); }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override      { state.getStateInformation (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Loads a program even when it is the current one (any thread; loaded like a host's program
        choice): for an explicit choice such as an LV2 preset, which names its program, where
        `setCurrentProgram` leaves the current program alone because hosts repeat it. */
    void reloadProgram (int index) noexcept                      { pendingProgram.exchange (index); }

    //==============================================================================
    // State and presets (presets/). Message thread unless noted; status receives the text
    // the editor shows for one second ("LOADED  NAME", "SAVED  NAME", ...).

    std::unique_ptr<juce::XmlElement> createStateXml()          { return state.createStateXml(); }
    void restoreStateXml (const juce::XmlElement& xml)           { state.restoreStateXml (xml); }
    void loadPresetXml (const juce::XmlElement& xml)             { state.loadPresetXml (xml); }

    bool loadPresetFile (const juce::File& file, juce::String& status)   { return state.loadPresetFile (file, status); }
    bool savePresetFile (const juce::File& chosen, juce::String& status) { return state.savePresetFile (chosen, status); }
    bool stepPreset (int step, juce::String& status)                     { return state.stepPreset (step, status); }

    vnx::PresetMenu buildPresetMenu() const                      { return state.buildPresetMenu(); }
    using MenuAction = vnx::PluginState::MenuAction;
    MenuAction handlePresetMenuResult (const vnx::PresetMenu& menu, int result, juce::String& status)
    {
        return state.handlePresetMenuResult (menu, result, status);
    }

    void installFactoryPresets()                                 { state.installFactoryPresets(); }

    juce::String getPresetName() const                           { return state.getPresetName(); }
    void setPresetName (const juce::String& name)                { state.setPresetName (name); }

    /** The editor zoom, 50..200 %, and the count of deferred program loads (any thread). */
    int getUiScale() const noexcept                              { return state.getUiScale(); }
    void setUiScale (int percent) noexcept                       { state.setUiScale (percent); }
    int programChangeCount() const noexcept                      { return state.programChangeCount(); }

    /** Runs the asynchronous update now (offline rendering has no message loop). */
    void handlePendingUpdatesNow() { handleAsyncUpdate(); }

    /** Seeds the random source (oscillator noise, strum humanising) so a render can be repeated
        exactly; the constructor seeds it randomly. */
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    //==============================================================================
    // What the editor reads and sends. Message thread unless noted.

    /** The parameters: values, gestures and listeners go through the framework's tree. */
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    /** The on-screen keyboard's key state (message thread). Its notes reach the audio thread
        through a lock-free ring and join the next block's MIDI, spread over the block by the
        times they were played; the audio thread never touches the key state itself. */
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }

    /** A strum plate gesture: zone 0..11, or a negative value for release. */
    void pushPlateGesture (int zone) { perform.pushPlateGesture (zone); }

    /** The chord display record, copied under its lock. */
    vnx::ChordDisplay copyChordDisplay() { return perform.copyChordDisplay(); }

    /** Grows whenever something the editor shows may have changed; noteDisplayChange asks
        the editor to look again. Any thread. */
    int displayChangeCount() const noexcept         { return perform.displayChangeCount(); }
    void noteDisplayChange() noexcept               { perform.noteDisplayChange(); }

    /** The modifier keys held now, the last chord key's pitch class and the hold latches of a
        pitch class (bit k: modifier k of the octave), as the audio thread last left them. */
    int momentaryModifiers() const noexcept         { return perform.momentaryModifiers(); }
    int lastChordPitchClass() const noexcept        { return perform.lastChordPitchClass(); }
    int latchesFor (int pitchClass) const noexcept  { return perform.latchesFor (pitchClass); }

    /** Whether a host, or the standalone program's sound device, has called prepareToPlay:
        the standalone calls it only once a device opens. Any thread. */
    bool hasBeenPrepared() const noexcept           { return audioPrepared.load(); }

    /** The note voice 0..5 sounds, -1 when idle, as the audio thread last left it. */
    int voiceDisplayNote (int voice) const noexcept
    {
        return voices.voiceDisplayNotes[(size_t) voice].load (std::memory_order_relaxed);
    }

    /** Grows with every parameter change, change gesture and display update this processor
        tells its listeners of (any thread). Listeners hear in the reverse order of adding and
        this count was added first, so it grows only after every other listener (a plug-in
        wrapper's) has heard: a wrapper that sees it unchanged has heard of nothing new. */
    uint32_t listenerNoticeCount() const noexcept { return notices.count.load (std::memory_order_acquire); }

private:
    //==============================================================================
    // Engine core (engine/)
    struct NoticeCounter final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override   { grow(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override  { grow(); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { grow(); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override   { grow(); }
        void grow() noexcept { count.fetch_add (1, std::memory_order_release); }

        std::atomic<uint32_t> count { 0 };
    } notices;

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    double sampleRate = 48000.0;
    double hostBpm = 120.0;
    int64_t sampleClock = 0;
    juce::Random random;

    std::atomic<bool> audioPrepared { false };   // prepareToPlay has run
    // Audio to message thread: a program a MIDI program change asked for, a detected key.
    std::atomic<int> pendingProgram { -1 };
    // Held (never by the audio thread) while a queued program is taken and loaded and while a
    // state is restored and the queue cleared: a restore on a host's thread then never lands
    // between the two steps of a load and has the load overwrite it.
    std::recursive_mutex programLoadLock;
    std::atomic<int> detectedKeyRoot { -1 };
    std::atomic<int> detectedKeyScale { -1 };

    vnx::NoteQueue noteQueue;
    vnx::SustainPedal sustainPedal;

    /** The plain values of the current block, read at its top when a parameter moved. */
    vnx::ParamSnapshot blockParams = vnx::ParamSnapshot::defaults();
    bool paramsPending = false;   // moved in a block without audio: the next block passes them on

    void prepareEngine (double newSampleRate, int maximumBlockSize);
    void readHostTempo();
    void routeMidi (const juce::MidiBuffer& midi, int numSamples);
    void routeNote (int64_t time, int note, bool isOn, int velocity);
    void routeController (int64_t time, int controller, int value);
    void writePlayedNotes (juce::MidiBuffer& midi) const;
    /** The asynchronous update: applies a requested program or detected key. The audio thread
        only stores the atomics; a timer on the message thread polls them, because posting a
        message from the audio thread takes the message queue's lock and can allocate. */
    void handleAsyncUpdate();
    void timerCallback() override { handleAsyncUpdate(); }

    /** The on-screen keyboard's notes: the key state calls these on the thread that plays it,
        under its own lock, so the ring has a single writer at a time. */
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void mergeKeyboardNotes (juce::MidiBuffer& midi, int numSamples);
    vnx::KeyboardNoteRing keyboardNotes;

    //==============================================================================
    // Performance engine (perform/): the voice side of its mode changes, and the key it detects
    void handlePerformModeChanges (int numSamples);
    void applyModeChanges (const vnx::PerformEngine::ModeChanges& changes);
    void updateKeyEstimate (int numSamples);

    vnx::PerformEngine perform { noteQueue, random };

    //==============================================================================
    // Voice synthesis (voice/)
    vnx::VoicePool voices { random };
    std::array<double, 64> voiceBusChunk {};       // voice bus samples of one run, before the chorus

    //==============================================================================
    // Effects (fx/)
    vnx::ChorusState chorus;
    vnx::EffectsChain effects;

    //==============================================================================
    // State and presets (presets/)
    vnx::PluginState state { *this, parameters, perform };

    //==============================================================================
    // A settled silence: no voice sounds, the chorus and the effects hold only +0, and nothing
    // is queued or waits in the performance engine. A block in it with no note, no moved
    // parameter and the same tempo only moves the clocks on, which passSettledSilence does
    // without the stages' runs; such a block leaves the silence settled.
    bool leavesSettledSilence() const noexcept;
    void passSettledSilence (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    bool settledSilence = false;       // the last block with audio left one (with hostBpm at settledBpm)
    double settledBpm = 0.0;
    bool settledSilenceRoad = true;    // tests switch it off to compare with the full block
    int64_t settledSilenceBlocks = 0;  // blocks that took it (read by tests)

    //==============================================================================
    vnx::ParamReader paramReader { parameters };
    vnx::BlockEventList blockEvents;
    vnx::PlayedNoteLog playedNotes;
    int preparedBlockSize = 0;

    friend struct VNXTestAccess;   // the tests' and benchmarks' view of the internals
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VNXProcessor)
};

namespace vnx
{
/** The processor the framework's creation entry made last on the calling thread, taken (the
    record is cleared). The LV2 entry layer calls it right after the framework's LV2 instantiate
    to reach the processor behind the new handle; one record per thread, so instances made on
    different threads never see each other's. */
juce::AudioProcessor* takeProcessorCreatedOnThisThread() noexcept;
}
