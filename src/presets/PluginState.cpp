// The processor's state and preset operations: the state document and host blob, preset
// files, the factory installation, programs and preset stepping.
#include "PluginState.h"

#if VNX_HAS_ASSETS
 #include "VornexAssets.h"
#endif

namespace
{
// What a preset load leaves alone: how the instrument is being played.
constexpr const char* kPerformanceParamIds[] = {
    "key_root", "key_scale", "key_on", "key_host", "arp", "transpose", "spread", "invert",
    "strum", "smooth", "sync", "mod_oct", "ext_mode", "plate_hold", "plate_mode", "mono"
};
} // namespace

namespace vnx
{

PluginState::PluginState (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& tree, PerformEngine& engine)
    : processor (p), parameters (tree), perform (engine)
{
}

//==============================================================================
juce::String PluginState::getPresetName() const
{
    const juce::ScopedLock sl (presetNameLock);
    return presetName;
}

void PluginState::setPresetName (const juce::String& name)
{
    const juce::ScopedLock sl (presetNameLock);
    presetName = name;
}

vnx::StateFields PluginState::readStateFields() const
{
    vnx::StateFields fields;
    fields.uiScale = uiScale.load();
    fields.presetName = getPresetName();
    fields.latchMask = perform.latches();
    return fields;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginState::createStateXml()
{
    auto xml = parameters.copyState().createXml();
    if (xml != nullptr)
        vnx::writeStateAttributes (*xml, readStateFields());
    return xml;
}

void PluginState::restoreStateXml (const juce::XmlElement& xml)
{
    auto tree = vnx::stateTreeFromXml (xml);

    // A parameter the document does not mention keeps its value (the framework would reset it).
    static const juce::Identifier idKey ("id"), valueKey ("value");
    // One that has no value takes its default, and the tree says so, so that the next document
    // written carries the value too.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            auto child = tree.getChildWithProperty (idKey, ranged->paramID);
            if (! child.isValid())
                tree.appendChild (juce::ValueTree ("PARAM",
                                                   { { idKey, ranged->paramID },
                                                     { valueKey, ranged->convertFrom0to1 (ranged->getValue()) } }),
                                  nullptr);
            else if (! child.hasProperty (valueKey))
                child.setProperty (valueKey, ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
        }

    parameters.replaceState (tree);

    // The framework skips a parameter whose snapped value already equals the stored one, so an
    // on/off parameter a host had set to 0.66 would keep reading 0.66: every parameter is
    // brought to exactly its stored value, and the host hears about each one, changed or not,
    // since its own copy may still hold a value between the steps.
    for (auto* p : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto stored = parameters.state.getChildWithProperty (idKey, ranged->paramID).getProperty (valueKey);
            if (stored.isVoid())
                continue;
            const auto exact = ranged->convertTo0to1 (ranged->getNormalisableRange().snapToLegalValue ((float) (double) stored));
            if (ranged->getValue() != exact)
                ranged->setValueNotifyingHost (exact);
            else
                ranged->sendValueChangedMessageToListeners (exact);
        }
    }

    auto fields = readStateFields();
    const bool latchesRead = vnx::readStateAttributes (xml, fields);

    uiScale.store (fields.uiScale);
    if (xml.hasAttribute ("preset_name"))
        setPresetName (fields.presetName);

    if (latchesRead)
        perform.setLatches (fields.latchMask);

    perform.noteDisplayChange();
}

void PluginState::loadPresetXml (const juce::XmlElement& xml)
{
    std::array<float, std::size (kPerformanceParamIds)> performance {};
    for (size_t i = 0; i < performance.size(); ++i)
        if (auto* p = parameters.getParameter (kPerformanceParamIds[i]))
            performance[i] = p->convertFrom0to1 (p->getValue());

    const auto latches = perform.latches();
    const auto name = getPresetName();

    // The preset's own performance values, latches and name never reach the tree, not even for
    // the moment between the restore and putting them back: an audio block running in between
    // would otherwise see a changed key mode, mono or hold and reset the engine mid-note.
    // The document's own name and latches are overwritten in place, not removed, so its root
    // attributes keep their order in the next document written.
    juce::XmlElement keeping (xml);
    if (keeping.hasAttribute ("latchpk"))
        keeping.setAttribute ("latchpk", vnx::formatLatchList (latches));
    if (keeping.hasAttribute ("preset_name"))
        keeping.setAttribute ("preset_name", name);
    for (size_t i = 0; i < performance.size(); ++i)
    {
        auto* param = keeping.getChildByAttribute ("id", kPerformanceParamIds[i]);
        if (param == nullptr)
        {
            param = keeping.createNewChildElement ("PARAM");
            param->setAttribute ("id", kPerformanceParamIds[i]);
        }
        param->setAttribute ("value", (double) performance[i]);
    }

    restoreStateXml (keeping);

    setPresetName (name);
    perform.setLatches (latches);

    for (size_t i = 0; i < performance.size(); ++i)
        if (auto* p = parameters.getParameter (kPerformanceParamIds[i]))
            p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (performance[i])));

    perform.noteDisplayChange();
}

//==============================================================================
void PluginState::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = createStateXml())
    {
        // The host's program number for this state, so a host that repeats it on reopening
        // finds it already current (preset files do not carry it).
        xml->setAttribute ("program", currentProgram.load());
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
    }
}

/** The program a restored state document came from: its "program" attribute, or for a document
    written before it was stored, the program whose name the document's preset name is. */
static int programOfState (const juce::XmlElement& xml, int numPrograms)
{
    if (xml.hasAttribute ("program"))
        return juce::jlimit (0, numPrograms - 1, xml.getIntAttribute ("program"));

    const auto name = xml.getStringAttribute ("preset_name");
    if (name.isNotEmpty())
    {
        const auto files = vnx::listPresetFiles (vnx::getUserPresetFolder(), numPrograms);
        for (int i = 0; i < files.size(); ++i)
            if (vnx::presetNameForFile (files.getReference (i)) == name)
                return i;
    }

    return 0;
}

bool PluginState::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = vnx::xmlFromStateBlob (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    const int program = programOfState (*xml, processor.getNumPrograms());
    xml->removeAttribute ("program");   // the host's number, not part of the sound
    restoreStateXml (*xml);

    // The restored state is the session as it was saved: its program becomes current, so a
    // host repeating the stored program number around the restore finds nothing to load.
    currentProgram.exchange (program);
    return true;
}

//==============================================================================
bool PluginState::loadPresetFile (const juce::File& file, juce::String& status)
{
    auto xml = vnx::xmlFromPresetFile (file);
    if (xml == nullptr)
        return false;

    loadPresetXml (*xml);
    setPresetName (vnx::presetNameForFile (file));
    status = "LOADED  " + getPresetName().toUpperCase();
    return true;
}

bool PluginState::savePresetFile (const juce::File& chosen, juce::String& status)
{
    if (chosen == juce::File())
        return false;

    auto xml = createStateXml();
    if (xml == nullptr)
        return false;

    // XmlElement writes a temporary file beside the target and then swaps it in.
    if (! xml->writeTo (vnx::presetFileForSave (chosen)))
        return false;

    setPresetName (vnx::presetNameForFile (chosen));
    status = "SAVED  " + getPresetName().toUpperCase();
    return true;
}

bool PluginState::stepPreset (int step, juce::String& status)
{
    const auto files = vnx::listPresetFiles (vnx::getUserPresetFolder());
    const int n = files.size();

    if (n == 0)
    {
        status = "NO PRESETS SAVED";
        return false;
    }

    const auto name = getPresetName();
    int position = -1;
    for (int i = n; --i >= 0;)
    {
        if (vnx::presetNameForFile (files.getReference (i)) == name)
        {
            position = i;
            break;
        }
    }

    step = step < 0 ? -1 : 1;
    int index = position < 0 ? (step > 0 ? 0 : n - 1) : (position + step + n) % n;

    // A file that no longer parses is passed over, so stepping never gets stuck on it.
    for (int tries = 0; tries < n; ++tries, index = (index + step + n) % n)
        if (loadPresetFile (files.getReference (index), status))
            return true;

    return false;
}

vnx::PresetMenu PluginState::buildPresetMenu() const
{
    const auto folder = vnx::getUserPresetFolder();
    return vnx::buildPresetMenu (vnx::listPresetFiles (folder), folder, getPresetName(), VNX_VERSION_STRING);
}

PluginState::MenuAction PluginState::handlePresetMenuResult (const vnx::PresetMenu& menu, int result, juce::String& status)
{
    if (result == vnx::kSavePresetItemId)
        return MenuAction::openSaveDialog;

    const auto file = menu.fileForResult (result);
    if (file != juce::File() && loadPresetFile (file, status))
        return MenuAction::loaded;

    return MenuAction::none;
}

//==============================================================================
void PluginState::installFactoryPresets()
{
   #if VNX_HAS_ASSETS
    int size = 0;
    if (const auto* data = VornexAssets::getNamedResource ("factory_presets_zip", size))
        vnx::installFactoryLibrary (vnx::getUserPresetFolder(), data, (size_t) size);
   #endif
}

//==============================================================================
const juce::String PluginState::getProgramName (int index)
{
    if (index < 0)
        return "-";

    const auto files = vnx::listPresetFiles (vnx::getUserPresetFolder(), juce::jmin (index, INT_MAX - 1) + 1);
    return index < files.size() ? vnx::presetNameForFile (files.getReference (index)) : juce::String ("-");
}

void PluginState::loadProgram (int index)
{
    const auto files = vnx::listPresetFiles (vnx::getUserPresetFolder(), juce::jmin (index, INT_MAX - 1) + 1);

    // An index with no preset behind it is not a program: the current one stays.
    if (index < 0 || index >= files.size())
        return;

    currentProgram.exchange (index);

    const auto& file = files.getReference (index);
    if (auto xml = vnx::xmlFromPresetFile (file))
        loadPresetXml (*xml);

    setPresetName (vnx::presetNameForFile (file));
    ++programChangeCounter;
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

} // namespace vnx
