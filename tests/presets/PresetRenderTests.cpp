// Presets and programs through the offline renderer, as a user drives them from the shell.
#include "PresetTestSupport.h"
#include "shells/render/RenderCli.h"

using namespace vnxtest;

namespace
{
std::unique_ptr<juce::XmlElement> stateFile (const juce::File& f)
{
    juce::MemoryBlock blob;
    return f.loadFileAsData (blob) ? vnx::xmlFromStateBlob (blob.getData(), (int) blob.getSize()) : nullptr;
}
} // namespace

class PresetRenderTest : public PresetFolderTest {};

TEST_F (PresetRenderTest, PresetOptionAndProgramChangesReachTheInstrument)
{
    makeProcessor();   // the factory library in place
    const auto work = folder().getChildFile ("render-work");
    work.createDirectory();
    const auto events = work.getChildFile ("events.txt");
    const auto wav = work.getChildFile ("out.wav").getFullPathName();
    const auto stateOut = work.getChildFile ("state.bin");
    const auto init = folder().getChildFile ("Vornex Factory/Init.vnxpreset").getFullPathName();

    // a preset file: its sound, its file name
    events.replaceWithText ("0 on 62 100\n12000 off 62\n");
    ASSERT_EQ (vnx::render::runCommandLine ({ events.getFullPathName(), wav, "--preset", init, "--tail", "0",
                                              "--state-out", stateOut.getFullPathName() }), 0);
    auto state = stateFile (stateOut);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("preset_name"), "Init");
    EXPECT_EQ (state->getChildByAttribute ("id", "vca_level")->getDoubleAttribute ("value"), 64.0);

    // a Program Change in the event list loads that program between blocks
    events.replaceWithText ("0 on 62 100\n4800 pc 5\n12000 off 62\n");
    ASSERT_EQ (vnx::render::runCommandLine ({ events.getFullPathName(), wav, "--tail", "0",
                                              "--state-out", stateOut.getFullPathName() }), 0);
    state = stateFile (stateOut);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("preset_name"), vnx::presetNameForFile (vnx::listPresetFiles (folder())[5]));

    // a file that is not a preset is an error, not a silent default sound
    const auto junk = work.getChildFile ("junk.vnxpreset");
    junk.replaceWithText ("no xml here");
    EXPECT_NE (vnx::render::runCommandLine ({ events.getFullPathName(), wav, "--preset", junk.getFullPathName(), "--tail", "0" }), 0);
}
