// Host state: the parameter tree as XML inside the framework's binary envelope.
#include "../engine/VNXProcessor.h"

void VNXProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VNXProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

const juce::String VNXProcessor::getProgramName (int index)
{
    return index < 0 ? juce::String() : juce::String ("-");
}

void VNXProcessor::loadProgram (int index)
{
    currentProgram.store (index);
}

bool VNXProcessor::loadPresetFile (const juce::File& file, juce::String& status)
{
    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
    {
        status = "NOT A PRESET";
        return false;
    }

    for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
        if (auto* p = parameters.getParameter (e->getStringAttribute ("id")))
            if (e->hasAttribute ("value"))
                p->setValueNotifyingHost (p->convertTo0to1 ((float) e->getDoubleAttribute ("value")));

    presetName = file.getFileNameWithoutExtension();
    status = "LOADED  " + presetName.toUpperCase();
    return true;
}
