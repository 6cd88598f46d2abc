#pragma once

#include "NoteQueue.h"
#include "Parameters.h"
#include "../voice/VoicePool.h"
#include "../perform/PerformState.h"
#include "../fx/Effects.h"
#include "../presets/PresetLibrary.h"
#include "../presets/StateDocument.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

/** The instrument's audio processor.

    The audio thread runs only processBlock. The message thread runs construction, the
    asynchronous update (a detected key, a requested program), presets and the editor.
    Members are grouped by the subsystem that owns their rules; each group's operations
    live in that subsystem's folder.
*/
class VNXProcessor : public juce::AudioProcessor,
                     private juce::Timer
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
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // State and presets (presets/). Message thread unless noted; status receives the text
    // the editor shows for one second ("LOADED  NAME", "SAVED  NAME", ...).

    /** The state document of the current setting (parameters, ui_scale, preset_name, latchpk). */
    std::unique_ptr<juce::XmlElement> createStateXml();
    /** Applies a whole state document (any thread that may set state). */
    void restoreStateXml (const juce::XmlElement& xml);
    /** Applies a preset document but keeps the performance parameters, latches and name. */
    void loadPresetXml (const juce::XmlElement& xml);

    /** Loads a preset file. Returns false and changes nothing when it does not parse. */
    bool loadPresetFile (const juce::File& file, juce::String& status);
    /** Completion of the save dialog: writes the current state to the chosen file (extension
        made vnxpreset). An empty file (cancelled) or a failed write changes nothing. */
    bool savePresetFile (const juce::File& chosen, juce::String& status);
    /** Loads the previous (-1) or next (+1) preset of the list, wrapping around. */
    bool stepPreset (int step, juce::String& status);

    /** The preset menu content; hand its result back to handlePresetMenuResult. */
    vnx::PresetMenu buildPresetMenu() const;
    enum class MenuAction { none, openSaveDialog, loaded };
    MenuAction handlePresetMenuResult (const vnx::PresetMenu& menu, int result, juce::String& status);

    /** Unpacks the factory library unless its marker exists (run by the constructor). */
    void installFactoryPresets();

    /** presetName guarded for callers off the message thread (host state calls). */
    juce::String getPresetName() const;
    void setPresetName (const juce::String& name);

    /** Seeds the random source (oscillator noise, strum humanising) so a render can be repeated
        exactly; the constructor seeds it randomly. */
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    /** Runs the asynchronous update now (offline rendering has no message loop). */
    void handlePendingUpdatesNow() { handleAsyncUpdate(); }

    /** A strum plate gesture from the editor: zone 0..11, or a negative value for release. */
    void pushPlateGesture (int zone);

    /** The chord display record, copied under its lock (editor side). */
    vnx::ChordDisplay copyChordDisplay();

    //==============================================================================
    // Engine core
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    double sampleRate = 48000.0;
    double hostBpm = 120.0;
    int64_t sampleClock = 0;
    juce::Random random;

    std::atomic<int> displayChangeCounter { 0 };
    std::atomic<int> pendingProgram { -1 };
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> detectedKeyRoot { -1 };
    std::atomic<int> detectedKeyScale { -1 };
    juce::String presetName { "INIT" };

    vnx::NoteQueue noteQueue;
    int lastRootNote = 62;

    /** The plain values of the current block, read once at its top. */
    vnx::ParamSnapshot blockParams = vnx::ParamSnapshot::defaults();

    //==============================================================================
    // Performance engine. Audio thread only, except the atomics, the display record (under
    // displayLock) and plateQueue's writer side.
    std::vector<vnx::HeldChord> heldChords;            // reserved for kMaxHeldChords, in key order
    vnx::ChordDisplay chordDisplay;
    vnx::DisplaySpinLock displayLock;
    std::array<int, 12> heldModifierNotes { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    std::atomic<int> momentaryModifierMask { 0 };
    std::array<std::atomic<int>, 12> latchMask {};
    std::atomic<int> lastPitchClass { 2 };
    std::atomic<bool> revoiceRequested { false };

    bool modifierChordActive = false;
    int modifierChordKey = -1;
    int64_t modifierChordDeadline = -1;

    bool previousPlateHold = false, previousKeyOn = true, previousMono = false;
    int previousPlateMode = -1, previousKeyRoot = -1, previousKeyScale = -1;

    vnx::PlateQueue plateQueue;
    int plateNote = -1;

    bool arpActive = false, previousArpActive = false;
    std::array<int, 128> arpNotes {};
    int arpNoteCount = 0;
    int arpIndex = 0;
    int arpDirection = 1;
    int64_t arpNextTime = -1;

    std::array<float, 12> pitchClassWeights {};
    int64_t lastKeyCheckTime = 0;

    //==============================================================================
    // Voice synthesis
    vnx::VoicePool voices { random };
    std::array<double, 64> voiceBusChunk {};       // voice bus samples of one run, before the chorus

    //==============================================================================
    // Effects
    vnx::ChorusState chorus;
    vnx::EffectsChain effects;

    //==============================================================================
    // State and presets
    std::atomic<int> uiScale { 100 };               // editor zoom, 50..200 %
    std::atomic<int> programChangeCounter { 0 };    // grows after each deferred program load

private:
    //==============================================================================
    // Engine core (engine/)
    void prepareEngine (double newSampleRate, int maximumBlockSize);
    void readHostTempo();
    void routeMidi (const juce::MidiBuffer& midi, int numSamples);
    void writePlayedNotes (juce::MidiBuffer& midi) const;
    /** The asynchronous update: applies a requested program or detected key. The audio thread
        only stores the atomics; a timer on the message thread polls them, because posting a
        message from the audio thread takes the message queue's lock and can allocate. */
    void handleAsyncUpdate();
    void timerCallback() override { handleAsyncUpdate(); }

    //==============================================================================
    // Performance engine (perform/)
    void handlePerformModeChanges (int numSamples);
    void countNoteForKeyFollowing (int note);
    void routeChordKey (int64_t time, int note, bool isNoteOn, int velocity);
    void runPerformStages (int numSamples);
    void updateKeyEstimate (int numSamples);
    void preparePerform();

    vnx::ChordSettings readChordSettings() const noexcept;
    uint32_t modifierMaskFor (int key) const noexcept;
    void playChord (int key, int64_t time, int velocity);
    void releaseChord (int key, int64_t releaseTime = -1);
    void publishChord (const vnx::ChordResult& result, const vnx::ChordSettings& settings);
    void startModifierChord (int64_t time, int64_t deadline);
    void releaseModifierChord();
    void revoiceHeldChords();
    void resetChordEngine();
    void handArpeggioOver();
    void drainPlateQueue();
    void stepArpeggio (int numSamples);

    std::array<vnx::HeldChord, vnx::kMaxHeldChords> revoiceScratch;

    //==============================================================================
    // State and presets (presets/)
    void loadProgram (int index);
    vnx::StateFields readStateFields() const;
    juce::CriticalSection presetNameLock;

    //==============================================================================
    vnx::ParamReader paramReader { parameters };
    vnx::BlockEventList blockEvents;
    vnx::PlayedNoteLog playedNotes;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VNXProcessor)
};
