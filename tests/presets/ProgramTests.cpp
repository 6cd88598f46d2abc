// The preset list, host programs, Program Change, preset stepping and the preset menu.
#include "PresetTestSupport.h"
#include "editor/VNXEditor.h"

#include <atomic>
#include <limits>
#include <thread>

using namespace vnxtest;

namespace
{
// Keeps the order of listPresetFiles and only shortens the paths, so that order can be compared as
// text.
juce::StringArray relativeList (const juce::File& folder)
{
    juce::StringArray out;
    for (const auto& f : vnx::listPresetFiles (folder))
        out.add (f.getRelativePathFrom (folder));
    return out;
}

// Plays the part of the audio thread: one stereo block of 256 samples, processed on the calling
// thread.
void runBlock (VNXProcessor& p, std::initializer_list<juce::MidiMessage> messages)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Each message goes one sample after the previous one, so the block delivers them in the order
    // of the list.
    int offset = 0;
    for (const auto& m : messages)
        midi.addEvent (m, offset++);
    p.processBlock (buffer, midi);
}

// The parsed document is used without a check, so the text passed in must be well-formed XML.
juce::MemoryBlock blobOfText (const juce::String& xmlText)
{
    juce::MemoryBlock b;
    vnx::xmlToStateBlob (*juce::parseXML (xmlText), b);
    return b;
}

// Counts only notifications that carry the programChanged flag; other changes reported to the host
// leave the count alone.
struct HostListener : juce::AudioProcessorListener
{
    int programChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { programChanges += d.programChanged ? 1 : 0; }
};
} // namespace

// Program changes run in two steps here. setCurrentProgram, or a MIDI Program Change inside
// runBlock, only leaves an index pending; handlePendingUpdatesNow then loads the file, standing in
// for the message thread. An index is a position in listPresetFiles, so adding or removing a file
// shifts the programs behind it.
class ProgramTest : public PresetFolderTest {};

TEST_F (ProgramTest, ListOrderPutsVornexFactoryFirstAndSkipsDeeperFolders)
{
    // Written in mixed order on purpose. Of these twelve files ten are listed: the .txt has the
    // wrong extension and Alpha/Deeper is one level too deep. The test relies on a file system
    // that tells "vornex factory" from "Vornex Factory".
    for (const auto* path : { "Top.vnxpreset", "Alpha/Pad.vnxpreset", "Alpha/Pad 2.vnxpreset", "Alpha/b.vnxpreset",
                              "Alpha/Not A Preset.txt", "vornex factory/Odd.vnxpreset", "Vornex Factory/Zed.vnxpreset",
                              "Vornex Factory/init.vnxpreset", "106 Factory/Brass.vnxpreset", ".hidden/H.vnxpreset",
                              "Alpha/Deeper/Lost.vnxpreset", "Another.vnxpreset" })
        writePreset (path);

    // Only the exact spelling "Vornex Factory" goes first; the lower-case folder sorts among the
    // others, and top-level files come last. Case is ignored within a folder, so "b" precedes
    // "Pad". "Pad 2" before "Pad" fits a comparison of whole file names, where the space sorts
    // before the dot of the extension.
    const juce::StringArray expected { "Vornex Factory/init.vnxpreset", "Vornex Factory/Zed.vnxpreset",
                                       ".hidden/H.vnxpreset", "106 Factory/Brass.vnxpreset",
                                       "Alpha/b.vnxpreset", "Alpha/Pad 2.vnxpreset", "Alpha/Pad.vnxpreset",
                                       "vornex factory/Odd.vnxpreset",
                                       "Another.vnxpreset", "Top.vnxpreset" };
    EXPECT_EQ (relativeList (folder()), expected);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE (vnx::listPresetFiles (folder().getChildFile ("Nowhere")).isEmpty());
}

TEST_F (ProgramTest, HostSeesTheFirstVornexFactoryPresetsAsPrograms)
{
    auto p = makeProcessor();
    const auto list = vnx::listPresetFiles (folder());
    ASSERT_EQ (list.size(), 299);

    EXPECT_EQ (p->getNumPrograms(), 128);
    // The host is offered 128 programs. Vornex Factory holds 171 presets and is listed first, so
    // the 106 bank is not reached.
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (list[i].getParentDirectory().getFileName(), "Vornex Factory");
        EXPECT_EQ (p->getProgramName (i), vnx::presetNameForFile (list[i]));
    }
    // Names are not limited to those 128: the last list index, 298, still has one, and 299 is the
    // first without. The extreme values check that no index arithmetic goes wrong at either end.
    EXPECT_EQ (p->getProgramName (298), vnx::presetNameForFile (list[298]));
    EXPECT_EQ (p->getProgramName (299), "-");
    EXPECT_EQ (p->getProgramName (std::numeric_limits<int>::max()), "-");
    EXPECT_EQ (p->getProgramName (-1), "-");
    EXPECT_EQ (p->getProgramName (std::numeric_limits<int>::min()), "-");

    // The processor is still alive here, so the dashes show that names are looked up on disk and
    // not kept from construction.
    folder().deleteRecursively();
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (p->getProgramName (i), "-");
}

TEST_F (ProgramTest, ProgramChangesLoadOnTheMessageThreadAndOnlyTheLastOneCounts)
{
    // Without the factory library the list holds just the files below, so Bank/A to Bank/E are
    // programs 0 to 4.
    auto p = makeProcessorWithoutFactory();
    writePreset ("Bank/A.vnxpreset", { { "vcf_freq", 10 } });
    writePreset ("Bank/B.vnxpreset", { { "vcf_freq", 20 } });
    writePreset ("Bank/C.vnxpreset", { { "vcf_freq", 30 } });
    writePreset ("Bank/D.vnxpreset", { { "vcf_freq", 40 }, { "transpose", 6 } });
    folder().getChildFile ("Bank/E.vnxpreset").replaceWithText ("not xml");
    HostListener host;
    p->addListener (&host);

    // two in one block, on different channels: only the second loads
    runBlock (*p, { juce::MidiMessage::programChange (1, 1), juce::MidiMessage::programChange (10, 2) });
    // 90 is the value a new processor starts with, so the audio block has loaded nothing by
    // itself.
    EXPECT_EQ (getParam (*p, "vcf_freq"), 90.0f);          // nothing until the message thread runs
    p->handlePendingUpdatesNow();
    // Programs count from zero: 2 is the third file, C, with 30. Had program 1 won, this would be
    // 20.
    EXPECT_EQ (getParam (*p, "vcf_freq"), 30.0f);
    EXPECT_EQ (p->getPresetName(), "C");
    EXPECT_EQ (p->getCurrentProgram(), 2);
    // One and not two, because the second request replaced the first before anything was loaded.
    EXPECT_EQ (p->programChangeCount(), 1);
    EXPECT_EQ (host.programChanges, 1);

    // the host's own selection, keeping the performance settings
    p->setCurrentProgram (3);
    p->handlePendingUpdatesNow();
    EXPECT_EQ (getParam (*p, "vcf_freq"), 40.0f);
    // D.vnxpreset carries transpose 6, but transpose is a performance setting and stays where the
    // player had it.
    EXPECT_EQ (getParam (*p, "transpose"), 0.0f);
    EXPECT_EQ (p->programChangeCount(), 2);

    // selecting the current program does nothing, even with another one pending
    VNXTestAccess::pendingProgram (*p) = 0;
    p->setCurrentProgram (3);
    // Program 3 is already current, so the call returns without touching the slot. The planted 0
    // would otherwise have been replaced.
    EXPECT_EQ (VNXTestAccess::pendingProgram (*p).load(), 0);
    // Takes the planted request back; -1 is not a position in the list.
    VNXTestAccess::pendingProgram (*p) = -1;

    // a file that does not parse still becomes the current name; the sound stays
    p->setCurrentProgram (4);
    p->handlePendingUpdatesNow();
    EXPECT_EQ (p->getPresetName(), "E");
    EXPECT_EQ (getParam (*p, "vcf_freq"), 40.0f);
    // The counter follows programs taken up, not sounds loaded, so it moves for the broken file
    // too, and the host is told.
    EXPECT_EQ (p->programChangeCount(), 3);
    EXPECT_EQ (host.programChanges, 3);

    // an index with no preset behind it (past the end, or negative from a host) changes
    // nothing, not even the current program
    runBlock (*p, { juce::MidiMessage::programChange (1, 100) });
    p->handlePendingUpdatesNow();
    // The list ends at index 4, so 5 is the first value past it. Each value is handled on its own,
    // or a later request would hide an earlier one.
    for (int program : { 5, -3, 100, std::numeric_limits<int>::max() })
    {
        p->setCurrentProgram (program);
        p->handlePendingUpdatesNow();
    }
    EXPECT_EQ (p->getCurrentProgram(), 4);
    EXPECT_EQ (p->getPresetName(), "E");
    EXPECT_EQ (p->programChangeCount(), 3);
    EXPECT_EQ (host.programChanges, 3);

    // The listener is a local declared after the processor and is destroyed before it, so it has
    // to be taken off the processor first.
    p->removeListener (&host);
}

TEST_F (ProgramTest, RestoredStateIsNeverOverwrittenByTheHostRepeatingItsProgram)
{
    // The three files are programs 0, 1 and 2. They are written once and serve all cases, since
    // SetUp runs per test and making a processor leaves them in place.
    writePreset ("Bank/A.vnxpreset", { { "vcf_freq", 10 } });
    writePreset ("Bank/B.vnxpreset", { { "vcf_freq", 88 }, { "rev_mix", 35 } });
    writePreset ("Bank/C.vnxpreset", { { "vcf_freq", 30 } });

    // The session chose program 1 ("B") and then turned two knobs. Hosts repeat the stored
    // program number around the restore, before or after it; documents written before the
    // program was stored name it only by its preset name.
    const juce::String edited = "<PARAM id=\"vcf_freq\" value=\"33\"/><PARAM id=\"rev_mix\" value=\"77\"/>";
    struct Case { const char* what; juce::String root; int repeated; bool repeatBeforeRestore, editorOpen; };
    // Without a program attribute the index has to be found through preset_name: "B" leads to 1.
    // No file is called "INIT", so that name leads to program 0.
    const Case cases[] = {
        { "stored program, repeated after",  "program=\"1\" preset_name=\"B\"",    1, false, false },
        { "stored program, repeated before", "program=\"1\" preset_name=\"B\"",    1, true,  false },
        { "stored program, editor open",     "program=\"1\" preset_name=\"B\"",    1, false, true },
        { "older document, named preset",    "preset_name=\"B\"",                    1, false, false },
        { "no host preset chosen",           "program=\"0\" preset_name=\"INIT\"", 0, false, true },
        { "older document, no host preset",  "preset_name=\"INIT\"",                 0, true,  false },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessorWithoutFactory();
        std::unique_ptr<VNXEditor> editor;
        if (c.editorOpen)
            editor = std::make_unique<VNXEditor> (*p);
        // This request is still waiting when the state arrives, so the restore has to cancel it as
        // well as set the parameters.
        if (c.repeatBeforeRestore)
            p->setCurrentProgram (c.repeated);

        const auto blob = blobOfText ("<PARAMS " + c.root + ">" + edited + "</PARAMS>");
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        if (! c.repeatBeforeRestore)
            p->setCurrentProgram (c.repeated);
        // Would carry out any request that survived. Loading B would show as 88 and 35 in place of
        // 33 and 77.
        p->handlePendingUpdatesNow();
        // The editor's timer is driven by hand, so that whatever it does with the restored state
        // happens before the checks.
        if (editor != nullptr)
            for (int tick = 0; tick < 3; ++tick)
                editor->timerCallback();

        EXPECT_EQ (getParam (*p, "vcf_freq"), 33.0f) << c.what;
        EXPECT_EQ (getParam (*p, "rev_mix"), 77.0f) << c.what;
        EXPECT_EQ (p->getCurrentProgram(), c.repeated) << c.what;

        // the program survives the next save, and a new choice still loads
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        // A second processor that never received a setCurrentProgram call, so its program can only
        // come from the saved blob.
        auto q = makeProcessorWithoutFactory();
        q->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (q->getCurrentProgram(), c.repeated) << c.what;
        // Ignoring a repeated program must not turn into ignoring all of them. No case uses 2, so
        // this is always a real change.
        p->setCurrentProgram (2);
        p->handlePendingUpdatesNow();
        EXPECT_EQ (getParam (*p, "vcf_freq"), 30.0f) << c.what;
        // The editor was built on *p and must be gone before the processor is.
        editor.reset();
    }
}

// A host's program change is loaded later, off the audio thread, while a host may restore a
// session's state from another thread at the same moment (reopening a session as audio runs):
// the restored state must win whichever thread gets there first.
TEST_F (ProgramTest, ARestoreConcurrentWithAQueuedProgramLoadIsNeverOverwritten)
{
    writePreset ("Bank/A.vnxpreset", { { "vcf_freq", 10 } });
    writePreset ("Bank/B.vnxpreset", { { "vcf_freq", 88 }, { "rev_mix", 35 } });
    const auto blob = blobOfText ("<PARAMS program=\"1\" preset_name=\"B\"><PARAM id=\"vcf_freq\" value=\"33\"/>"
                                  "<PARAM id=\"rev_mix\" value=\"77\"/></PARAMS>");

    int overwritten = 0;
    // Which thread gets in first depends on timing, so one pass could miss the bad order. Each
    // round needs a new processor, because the restore settles the queued request.
    for (int round = 0; round < 40; ++round)
    {
        auto p = makeProcessorWithoutFactory();
        p->setCurrentProgram (1);   // the host's program change, queued

        std::atomic<int> ready { 0 };
        // Each thread reports in and spins until both have arrived. Without this the first could
        // finish before the second had started, and the two calls would hardly ever overlap.
        const auto startTogether = [&ready] { ready.fetch_add (1); while (ready.load() < 2) {} };
        std::thread loader ([&] { startTogether(); p->handlePendingUpdatesNow(); });
        std::thread restorer ([&] { startTogether(); p->setStateInformation (blob.getData(), (int) blob.getSize()); });
        // Both threads are joined before the parameters are read, which also keeps ready, captured
        // by reference, alive for as long as they use it.
        loader.join();
        restorer.join();

        // Either order has to end with the restored pair. B's 88 and 35, or a mixture of the two
        // states, counts as overwritten.
        if (getParam (*p, "vcf_freq") != 33.0f || getParam (*p, "rev_mix") != 77.0f)
            ++overwritten;
    }
    EXPECT_EQ (overwritten, 0) << "the queued program loaded over the restored state";
}

TEST_F (ProgramTest, SteppingWrapsAndFindsTheCurrentPresetByExactName)
{
    auto p = makeProcessorWithoutFactory();
    juce::String status;
    // The folder holds only the marker. This failure does set a status text, unlike loading a bad
    // file, which leaves it empty.
    EXPECT_FALSE (p->stepPreset (1, status));
    EXPECT_EQ (status, "NO PRESETS SAVED");

    writePreset ("A/Init.vnxpreset", { { "vcf_freq", 1 } });
    writePreset ("A/Keys.vnxpreset", { { "vcf_freq", 2 } });
    writePreset ("B/Keys.vnxpreset", { { "vcf_freq", 3 } });
    writePreset ("B/Broken.vnxpreset");
    // Still listed, since the list goes by extension and not by content, so stepping has to deal
    // with a file that will not load.
    folder().getChildFile ("B/Broken.vnxpreset").replaceWithText ("<<<");
    writePreset ("Last.vnxpreset", { { "vcf_freq", 4 } });
    // list: A/Init, A/Keys, B/Broken, B/Keys, Last

    struct Case { const char* current; int step; const char* expectedName; float expectedFreq; };
    // Both "Keys" files load under the same name, so the frequency tells them apart: 2 is A/Keys
    // and 3 would be B/Keys.
    const Case cases[] = {
        { "INIT", 1, "Init", 1 },        // "INIT" is not "Init": no match, so +1 goes to the first
        { "INIT", -1, "Last", 4 },       // ... and -1 to the last
        { "Last", 1, "Init", 1 },        // wrap at the end
        { "Init", -1, "Last", 4 },       // wrap at the start
        { "Keys", 1, "Last", 4 },        // the later of two "Keys" is the current one
        { "Init", 1, "Keys", 2 },
        { "Keys", -1, "Keys", 2 },       // B/Keys back over the broken file to A/Keys
    };

    for (const auto& c : cases)
    {
        // Sets the name without loading anything, which is enough because stepping finds its
        // position by name.
        p->setPresetName (c.current);
        ASSERT_TRUE (p->stepPreset (c.step, status)) << c.current << " " << c.step;
        EXPECT_EQ (p->getPresetName(), c.expectedName) << c.current << " " << c.step;
        // In the last case the start is B/Keys at index 3. One step back is the broken file at 2,
        // which is passed over, and A/Keys at 1 gives 2.
        EXPECT_EQ (getParam (*p, "vcf_freq"), c.expectedFreq) << c.current << " " << c.step;
        EXPECT_EQ (status, "LOADED  " + juce::String (c.expectedName).toUpperCase());
    }
}

TEST_F (ProgramTest, MenuGroupsRunsOfAFolderTicksTheCurrentNameAndHandlesResults)
{
    using Kind = vnx::PresetMenuItem::Kind;
    auto p = makeProcessorWithoutFactory();

    auto empty = p->buildPresetMenu();
    ASSERT_EQ (empty.items.size(), 3u);
    EXPECT_EQ (empty.items[0].text, "Save preset...");
    EXPECT_EQ (empty.items[1].kind, Kind::separator);

    writePreset ("Bass/Keys.vnxpreset", { { "vcf_freq", 7 } });
    writePreset ("Bass/Sub.vnxpreset");
    writePreset ("Leads/Keys.vnxpreset");
    writePreset ("Top.vnxpreset");
    p->setPresetName ("Keys");

    const auto menu = p->buildPresetMenu();
    // The seven entries are the save command, a separator, Bass, Leads, Top, a second separator
    // and the version line.
    ASSERT_EQ (menu.items.size(), 7u);
    EXPECT_EQ (menu.items[0].itemId, 1);
    EXPECT_TRUE (menu.items[0].enabled);
    EXPECT_EQ (menu.items[1].kind, Kind::separator);

    const auto& bass = menu.items[2];
    EXPECT_EQ (bass.kind, Kind::submenu);
    EXPECT_EQ (bass.text, "Bass");
    ASSERT_EQ (bass.subItems.size(), 2u);
    // Ids are 100 plus the position in the flat preset list, counted on across submenus: Bass/Keys
    // 100, Bass/Sub 101, Leads/Keys 102, Top 103.
    EXPECT_EQ (bass.subItems[0].itemId, 100);
    EXPECT_EQ (bass.subItems[0].text, "Keys");
    EXPECT_TRUE (bass.subItems[0].ticked);
    EXPECT_FALSE (bass.subItems[1].ticked);

    EXPECT_EQ (menu.items[3].text, "Leads");
    ASSERT_EQ (menu.items[3].subItems.size(), 1u);
    EXPECT_EQ (menu.items[3].subItems[0].itemId, 102);
    // Ticks compare names only, so both presets called "Keys" are ticked. Stepping differs: it
    // settles on the later one.
    EXPECT_TRUE (menu.items[3].subItems[0].ticked);

    EXPECT_EQ (menu.items[4].kind, Kind::item);
    EXPECT_EQ (menu.items[4].itemId, 103);
    EXPECT_EQ (menu.items[4].text, "Top");
    EXPECT_EQ (menu.items[5].kind, Kind::separator);
    EXPECT_EQ (menu.items[6].itemId, 9000);
    EXPECT_EQ (menu.items[6].text, "VORNEX  V0.9.12");
    EXPECT_FALSE (menu.items[6].enabled);

    // results work on the list the menu was built from, even after the folder changed
    folder().getChildFile ("Bass/Sub.vnxpreset").deleteFile();
    juce::String status;
    EXPECT_EQ (p->handlePresetMenuResult (menu, 1, status), VNXProcessor::MenuAction::openSaveDialog);
    // 0 is what a JUCE popup menu returns when it is dismissed without a choice.
    EXPECT_EQ (p->handlePresetMenuResult (menu, 0, status), VNXProcessor::MenuAction::none);
    // One past the last preset id, 103, so there is no entry behind it.
    EXPECT_EQ (p->handlePresetMenuResult (menu, 104, status), VNXProcessor::MenuAction::none);
    EXPECT_EQ (p->handlePresetMenuResult (menu, 9000, status), VNXProcessor::MenuAction::none);
    EXPECT_EQ (p->handlePresetMenuResult (menu, 100, status), VNXProcessor::MenuAction::loaded);
    // 7 is stored in Bass/Keys alone; Leads/Keys has the same name but carries no values.
    EXPECT_EQ (getParam (*p, "vcf_freq"), 7.0f);
    EXPECT_EQ (status, "LOADED  KEYS");
}
