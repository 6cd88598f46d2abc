#pragma once

#include "PresetLibrary.h"
#include "StateDocument.h"
#include "../perform/PerformEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vnx
{

/** The instrument's state, preset, program and stepping operations over the processor's
    parameter tree and the performance engine's latches. It keeps what belongs to the setting
    besides the parameters: the preset name, the editor zoom and the current program.

    Message thread unless noted; status receives the text the editor shows for one second
    ("LOADED  NAME", "SAVED  NAME", ...).
*/
class PluginState
{
public:
    PluginState (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, PerformEngine& perform);

    /** The state document of the current setting (parameters, ui_scale, preset_name, latchpk). */
    std::unique_ptr<juce::XmlElement> createStateXml();
    /** Applies a whole state document (any thread that may set state). */
    void restoreStateXml (const juce::XmlElement& xml);
    /** Applies a preset document but keeps the performance parameters, latches and name. */
    void loadPresetXml (const juce::XmlElement& xml);

    /** The host's state blob, written and read (any thread that may set state). */
    /** The host blob: the state document plus the current program number. */
    void getStateInformation (juce::MemoryBlock& destData);
    /** Restores a host blob and makes its program current; false (nothing changed) when the
        blob is not a state document. */
    bool setStateInformation (const void* data, int sizeInBytes);

    /** Loads a preset file. Returns false and changes nothing when it does not parse. */
    bool loadPresetFile (const juce::File& file, juce::String& status);
    /** Completion of the save dialog: writes the current state to the chosen file (extension
        made vnxpreset). An empty file (cancelled) or a failed write changes nothing. */
    bool savePresetFile (const juce::File& chosen, juce::String& status);
    /** Loads the previous (-1) or next (+1) preset of the list, wrapping around. */
    bool stepPreset (int step, juce::String& status);

    /** The preset menu content; hand its result back to handlePresetMenuResult. */
    PresetMenu buildPresetMenu() const;
    enum class MenuAction { none, openSaveDialog, loaded };
    MenuAction handlePresetMenuResult (const PresetMenu& menu, int result, juce::String& status);

    /** Unpacks the factory library unless its marker exists. */
    void installFactoryPresets();

    /** Programs are the user preset list in order. */
    const juce::String getProgramName (int index);
    void loadProgram (int index);
    int getCurrentProgram() const noexcept             { return currentProgram.load(); }

    /** presetName guarded for callers off the message thread (host state calls). */
    juce::String getPresetName() const;
    void setPresetName (const juce::String& name);

    /** The editor zoom, 50..200 % (any thread). */
    int getUiScale() const noexcept                    { return uiScale.load(); }
    void setUiScale (int percent) noexcept             { uiScale.store (percent); }

    /** Grows after each deferred program load (any thread). */
    int programChangeCount() const noexcept            { return programChangeCounter.load(); }

private:
    StateFields readStateFields() const;

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    PerformEngine& perform;

    juce::String presetName { "INIT" };
    juce::CriticalSection presetNameLock;
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> uiScale { 100 };               // editor zoom, 50..200 %
    std::atomic<int> programChangeCounter { 0 };    // grows after each deferred program load

    friend struct ::VNXTestAccess;
};

} // namespace vnx
