// Loading the BUILT bundles through the framework's hosting, as a host does.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace vnx::host
{

inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VNX_VST3_PATH);
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, block, error);
}

#if ! JUCE_WINDOWS
inline std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double rate = 48000.0, int block = 512)
{
    juce::LV2PluginFormat format;
    const auto bundle = juce::File (VNX_LV2_PATH);
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& id : format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false))
        format.findAllTypesForFile (found, id);

    juce::String error;
    for (auto* d : found)
        if (d->fileOrIdentifier == "urn:hollowtide:vornex")
            return format.createInstanceFromDescription (*d, rate, block, error);
    return nullptr;
}
#endif

/** A parameter by our id: VST3 hosts see a 31-bit hash of it, the framework's LV2 host
    "sym:" and the symbol of its control port, which is our id. */
inline juce::AudioProcessorParameter* findOurParameter (juce::AudioPluginInstance& plugin, const char* id, bool vst3)
{
    const auto hostId = vst3 ? juce::String ((int) ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu))
                             : "sym:" + juce::String (id);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hostId)
                return p;
    return nullptr;
}

/** The plug-in's own parameter values inside the framework's LV2 host state: the wrapper's
    state string (the framework's base64 of "VC2!", a size, then the state document). */
inline std::map<juce::String, double> pluginStateValues (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto ttl = hostState.toString();
    const auto key = ttl.fromFirstOccurrenceOf ("StateString>", false, false);
    const auto text = key.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);

    juce::MemoryBlock blob;
    std::map<juce::String, double> values;
    if (! blob.fromBase64Encoding (text) || blob.getSize() <= 8)
        return values;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 8));
    if (xml != nullptr)
        for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
            values[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    return values;
}

} // namespace vnx::host
