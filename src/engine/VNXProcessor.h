#pragma once

#include "NoteQueue.h"
#include "Parameters.h"
#include "../voice/VoicePool.h"
#include "../fx/Effects.h"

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
                     private juce::AsyncUpdater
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

    /** Loads a preset file on the message thread. Returns false and changes nothing when the
        file cannot be used; status receives the text to show whoever asked. */
    bool loadPresetFile (const juce::File& file, juce::String& status);

    /** Runs a pending asynchronous update now (offline rendering has no message loop). */
    void handlePendingUpdatesNow() { handleUpdateNowIfNeeded(); }

    /** A strum plate gesture from the editor: zone 0..11, or a negative value for release. */
    void pushPlateGesture (int zone);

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
    // Voice synthesis
    vnx::VoicePool voices { random };

    //==============================================================================
    // Effects
    vnx::ChorusState chorus;
    vnx::EffectsChain effects;

private:
    //==============================================================================
    // Engine core (engine/)
    void prepareEngine (double newSampleRate, int maximumBlockSize);
    void readHostTempo();
    void routeMidi (const juce::MidiBuffer& midi, int numSamples);
    void writePlayedNotes (juce::MidiBuffer& midi) const;
    void handleAsyncUpdate() override;

    //==============================================================================
    // Performance engine (perform/)
    void handlePerformModeChanges (int numSamples);
    void countNoteForKeyFollowing (int note);
    void routeChordKey (int64_t time, int note, bool isNoteOn, int velocity);
    void runPerformStages (int numSamples);
    void updateKeyEstimate (int numSamples);

    //==============================================================================
    // State and presets (presets/)
    void loadProgram (int index);

    //==============================================================================
    vnx::ParamReader paramReader { parameters };
    vnx::BlockEventList blockEvents;
    vnx::PlayedNoteLog playedNotes;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VNXProcessor)
};
