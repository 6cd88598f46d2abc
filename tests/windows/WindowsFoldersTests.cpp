// Where the Windows plug-in keeps its files: loading it installs the factory library into the
// user's Documents folder, and the program list is read back from there, whatever the names.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

TEST (HostVST3Windows, FactoryLibraryGoesIntoDocumentsAndFeedsThePrograms)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto presets = documents.getChildFile ("VORNEX Presets");
    presets.deleteRecursively();
    // whatever happens here, the next program in this prefix finds no preset folder and installs
    struct RemoveWhenDone { juce::File folder; ~RemoveWhenDone() { folder.deleteRecursively(); } } removeWhenDone { presets };

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VNX_VST3_PATH);
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    // a Windows path (drive letter, backslashes) ending in the Documents folder
    EXPECT_EQ (documents.getFullPathName()[1], ':') << documents.getFullPathName();
    EXPECT_TRUE (documents.getFullPathName().endsWith ("\\Documents")) << documents.getFullPathName();

    const int factory = presets.getChildFile ("Vornex Factory").getNumberOfChildFiles (juce::File::findFiles, "*.vnxpreset");
    const int classic = presets.getChildFile ("106 Factory").getNumberOfChildFiles (juce::File::findFiles, "*.vnxpreset");
    EXPECT_GT (factory, 0);
    EXPECT_GT (classic, 0);
    EXPECT_EQ (factory + classic, 299);

    // The programs come from the folder scan: the first is the first preset of "Vornex Factory".
    ASSERT_EQ (plugin->getNumPrograms(), 128);
    const auto first = plugin->getProgramName (0);
    const auto firstFile = presets.getChildFile ("Vornex Factory").getChildFile (first + ".vnxpreset");
    EXPECT_TRUE (firstFile.existsAsFile()) << first;

    // Names beyond ASCII (and beyond the ANSI code page) come through the scan unchanged. The
    // factory folders go, the installation marker stays, so nothing is installed again.
    const auto folder = presets.getChildFile (juce::String::fromUTF8 ("Sons d\xe2\x80\x99\xc3\xa9t\xc3\xa9 \xce\xa3"));
    const auto name = juce::String::fromUTF8 ("Cr\xc3\xa8me \xce\xa9");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (firstFile.copyFileTo (folder.getChildFile (name + ".vnxpreset")));
    presets.getChildFile ("Vornex Factory").deleteRecursively();
    presets.getChildFile ("106 Factory").deleteRecursively();

    auto again = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (again, nullptr) << error;
    EXPECT_EQ (again->getProgramName (0), name);
    EXPECT_FALSE (presets.getChildFile ("Vornex Factory").exists());
}
