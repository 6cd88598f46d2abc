#pragma once

// Shared fixture for the preset tests: every test starts with an empty user preset folder
// and leaves none behind.
#include "support/TestSupport.h"

namespace vnxtest
{

class PresetFolderTest : public ::testing::Test
{
protected:
    void SetUp() override    { folder().deleteRecursively(); }
    void TearDown() override { folder().deleteRecursively(); }

    static juce::File folder() { return vnx::getUserPresetFolder(); }

    /** Writes a small preset document with the given root attributes and parameter values. */
    static juce::File writePreset (const juce::String& relativePath,
                                   std::initializer_list<std::pair<const char*, float>> values = {},
                                   const juce::String& rootAttributes = {})
    {
        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS " + rootAttributes + ">\n";
        for (const auto& [id, v] : values)
            text << "  <PARAM id=\"" << id << "\" value=\"" << v << "\"/>\n";
        text << "</PARAMS>\n";

        auto f = folder().getChildFile (relativePath);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    /** A processor whose folder holds exactly what the test put there (no factory install). */
    static std::unique_ptr<VNXProcessor> makeProcessorWithoutFactory()
    {
        folder().createDirectory();
        folder().getChildFile (vnx::kFactoryMarkerName).create();
        return makeProcessor();
    }
};

inline juce::String documentText (VNXProcessor& p)
{
    auto xml = p.createStateXml();
    return xml == nullptr ? juce::String() : xml->toString (juce::XmlElement::TextFormat().singleLine());
}

} // namespace vnxtest
