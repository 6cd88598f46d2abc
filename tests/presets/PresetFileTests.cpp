// Preset files on disk: the factory installation, loading and saving.
#include "PresetTestSupport.h"
#include <map>

using namespace vnxtest;

namespace
{
// Looks at the top level of dir alone, so files in subfolders never add to a count taken with it.
// The wildcard accepts every extension, so a stray file that is not a preset breaks the exact
// counts below.
juce::Array<juce::File> filesIn (const juce::File& dir)
{
    return dir.findChildFiles (juce::File::findFiles, false, "*");
}

/** Every file below dir with its content, keyed by relative path. */
std::map<juce::String, juce::String> snapshot (const juce::File& dir)
{
    // An ordered map lets two snapshots be compared with ==, whatever order the directory scan
    // returned.
    std::map<juce::String, juce::String> m;
    // The value joins content and modification time, so a file rewritten with the same bytes still
    // counts as changed once its timestamp moves.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, true, "*"))
        m[f.getRelativePathFrom (dir)] = f.loadFileAsString() + "@" + juce::String (f.getLastModificationTime().toMilliseconds());
    return m;
}
} // namespace

// The inherited SetUp and TearDown delete the whole user preset folder around each test. Every
// test works on that one folder, so two runs sharing it at the same time would delete each other's
// files.
class PresetFileTest : public PresetFolderTest {};

// Constructing a processor is what installs the library, and the marker file records that this was
// done. The first construction finds no folder at all; the second finds the marker and has to
// leave the user's edits alone.
TEST_F (PresetFileTest, FirstConstructionInstallsTheLibraryAndTheSecondTouchesNothing)
{
    makeProcessor();

    const auto vornex = folder().getChildFile ("Vornex Factory");
    const auto bank106 = folder().getChildFile ("106 Factory");
    // 171 and 128 add up to the 299 entries that ProgramTests expects in the full preset list, so
    // a change to the library has to be made in both places.
    EXPECT_EQ (filesIn (vornex).size(), 171);
    EXPECT_EQ (filesIn (bank106).size(), 128);
    const auto marker = folder().getChildFile (".factory_v7");
    EXPECT_TRUE (marker.existsAsFile());
    // The marker works by being there, not by what it holds: makeProcessorWithoutFactory
    // suppresses the installation by creating the same file empty.
    EXPECT_EQ (marker.getSize(), 0);
    // The three entries are the two banks and the marker. Folders are counted too, so a leftover
    // working folder would fail here.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 3);

    // a user deletes one factory preset and adds one of their own: nothing is put back or moved
    vornex.getChildFile ("Init.vnxpreset").deleteFile();
    writePreset ("Vornex Factory/My Own.vnxpreset");
    // Taken after both edits, so an equal snapshot means that Init stayed deleted, My Own stayed
    // in place and no other file was rewritten.
    const auto before = snapshot (folder());

    makeProcessor();
    EXPECT_EQ (snapshot (folder()), before);
}

// Forces an installation onto a folder that already has content, by deleting only the marker. Each
// user file carries its own vcf_freq value, 11 to 77, so the checks can tell which file ended up
// where.
TEST_F (PresetFileTest, ReinstallingNeverDestroysAUsersFile)
{
    makeProcessor();
    const auto vornex = folder().getChildFile ("Vornex Factory");
    const auto factoryInit = vornex.getChildFile ("Init.vnxpreset").loadFileAsString();

    // the user saves into the factory folder (a new name, and over a factory preset), keeps
    // their own "Pads" and "My Sounds" folders and a preset at the top
    writePreset ("Vornex Factory/My Pad.vnxpreset", { { "vcf_freq", 11 } });
    // This name exists in the library as well, so afterwards there must be two files: the fresh
    // Init in the factory folder and this one, with 22, in the kept folder.
    writePreset ("Vornex Factory/Init.vnxpreset", { { "vcf_freq", 22 } });
    // A folder inside a factory folder checks that the relative path survives the move: it must
    // reappear as Sub/Deep.vnxpreset under "106 Factory (kept)".
    writePreset ("106 Factory/Sub/Deep.vnxpreset", { { "vcf_freq", 33 } });
    writePreset ("Pads/Lush.vnxpreset", { { "vcf_freq", 44 } });
    writePreset ("My Sounds/Lead.vnxpreset", { { "vcf_freq", 55 } });
    writePreset ("Top.vnxpreset", { { "vcf_freq", 66 } });
    const auto untouched = snapshot (folder().getChildFile ("Pads"));
    const auto untouchedMine = snapshot (folder().getChildFile ("My Sounds"));

    // With the marker still present the next construction would install nothing, and the checks
    // below would see the user's files in their old places.
    folder().getChildFile (".factory_v7").deleteFile();
    makeProcessor();

    // the factory folders are fresh again
    EXPECT_EQ (filesIn (vornex).size(), 171);
    EXPECT_EQ (vornex.getChildFile ("Init.vnxpreset").loadFileAsString(), factoryInit);
    EXPECT_FALSE (vornex.getChildFile ("My Pad.vnxpreset").exists());
    // Counts folders as well as files, so 128 also proves that the user's Sub folder is gone from
    // the bank.
    EXPECT_EQ (folder().getChildFile ("106 Factory").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 128);

    // ... and every file the user made is still there, moved aside where it was in the way
    const auto kept = folder().getChildFile ("Vornex Factory (kept)");
    // The quotes belong to the searched text, so 11 cannot match inside a longer number such as
    // 110.
    EXPECT_TRUE (kept.getChildFile ("My Pad.vnxpreset").loadFileAsString().contains ("\"11\""));
    EXPECT_TRUE (kept.getChildFile ("Init.vnxpreset").loadFileAsString().contains ("\"22\""));
    EXPECT_TRUE (folder().getChildFile ("106 Factory (kept)/Sub/Deep.vnxpreset").loadFileAsString().contains ("\"33\""));
    EXPECT_EQ (snapshot (folder().getChildFile ("Pads")), untouched);
    EXPECT_EQ (snapshot (folder().getChildFile ("My Sounds")), untouchedMine);
    EXPECT_TRUE (folder().getChildFile ("Top.vnxpreset").existsAsFile());

    // a third install with the same clash keeps both earlier and later copies
    writePreset ("Vornex Factory/My Pad.vnxpreset", { { "vcf_freq", 77 } });
    folder().getChildFile (".factory_v7").deleteFile();
    makeProcessor();
    EXPECT_TRUE (kept.getChildFile ("My Pad.vnxpreset").loadFileAsString().contains ("\"11\""));
    // My Pad.vnxpreset with 11 is already in the kept folder, so the newcomer gets " (2)" before
    // its extension instead of replacing it.
    EXPECT_TRUE (kept.getChildFile ("My Pad (2).vnxpreset").loadFileAsString().contains ("\"77\""));
}

// The link's target holds an Init.vnxpreset, a name the library also uses. Installing through the
// link would overwrite that file and add the other 170 to a folder outside the preset folder.
TEST_F (PresetFileTest, AFactoryFolderThatIsALinkIsMovedAsideNotWrittenThrough)
{
    const auto elsewhere = folder().getSiblingFile ("Elsewhere");
    // This folder lies beside the preset folder, where SetUp and TearDown do not reach. A failed
    // ASSERT leaves the test before the deletion at its end, so remains of an earlier run are
    // cleared first.
    elsewhere.deleteRecursively();
    elsewhere.getChildFile ("Init.vnxpreset").create();
    elsewhere.getChildFile ("Init.vnxpreset").replaceWithText ("mine");
    // SetUp removed the preset folder, and a link can only be created inside a folder that exists.
    folder().createDirectory();
    // An ASSERT, because without the link the rest would only exercise an ordinary installation.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder().getChildFile ("Vornex Factory"), false));

    makeProcessor();

    EXPECT_EQ (elsewhere.getChildFile ("Init.vnxpreset").loadFileAsString(), "mine");
    EXPECT_EQ (elsewhere.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    EXPECT_FALSE (folder().getChildFile ("Vornex Factory").isSymbolicLink());
    EXPECT_EQ (filesIn (folder().getChildFile ("Vornex Factory")).size(), 171);
    // The link itself is moved as a single entry and is still a link afterwards; its target is
    // neither moved nor copied.
    EXPECT_TRUE (folder().getChildFile ("Vornex Factory (kept)/Vornex Factory").isSymbolicLink());
    elsewhere.deleteRecursively();
}

TEST_F (PresetFileTest, EveryFactoryFileIsAStateDocumentAndInitHasItsValues)
{
    makeProcessor();
    int withOldHeader = 0;
    juce::StringArray names;

    for (const auto& bank : { "Vornex Factory", "106 Factory" })
    {
        for (const auto& f : filesIn (folder().getChildFile (bank)))
        {
            auto xml = juce::parseXML (f);
            ASSERT_NE (xml, nullptr) << f.getFileName();
            EXPECT_EQ (xml->getTagName(), "PARAMS");
            EXPECT_EQ (xml->getStringAttribute ("ui_scale"), "100");
            EXPECT_EQ (xml->getStringAttribute ("latched"), "0");
            EXPECT_EQ (xml->getNumChildElements(), vnx::kNumParams);
            EXPECT_TRUE (f.hasFileExtension ("vnxpreset"));
            // The name list spans both banks. Stepping and menu ticks go by name alone, so a
            // duplicate would make them ambiguous.
            EXPECT_FALSE (names.contains (vnx::presetNameForFile (f))) << f.getFileName();
            names.add (vnx::presetNameForFile (f));

            if (xml->hasAttribute ("preset_name"))
            {
                ++withOldHeader;
                EXPECT_EQ (juce::String (bank), "Vornex Factory");
                EXPECT_EQ (xml->getStringAttribute ("latchpk"), "0,0,0,0,0,0,0,0,0,0,0,0");
                auto* arp = xml->getChildByAttribute ("id", "arp");
                ASSERT_NE (arp, nullptr);
                // This PARAM has an id but no value. Loading such a preset leaves arp as the
                // player set it, while a full state restore would give it the default.
                EXPECT_FALSE (arp->hasAttribute ("value"));
            }
        }
    }
    // Pins the number of files that went through the branch above; with no such file its checks
    // would pass without having run.
    EXPECT_EQ (withOldHeader, 19);

    auto init = juce::parseXML (folder().getChildFile ("Vornex Factory/Init.vnxpreset"));
    ASSERT_NE (init, nullptr);
    // The file also stores performance settings, such as key_root 2 and strum 3, although loading
    // it as a preset does not apply them.
    const std::pair<const char*, double> expected[] = {
        { "lfo_rate", 40 }, { "lfo_delay", 0 }, { "range", 1 }, { "dco_lfo", 0 }, { "dco_pwm", 40 }, { "pwm_src", 1 },
        { "wave_pulse", 0 }, { "wave_saw", 1 }, { "dco_sub", 0 }, { "dco_noise", 0 }, { "hpf", 1 }, { "vcf_freq", 90 },
        { "vcf_res", 20 }, { "vcf_env", 40 }, { "vcf_pol", 0 }, { "vcf_lfo", 0 }, { "vcf_kybd", 64 }, { "vca_mode", 0 },
        { "vca_level", 64 }, { "env_a", 10 }, { "env_d", 60 }, { "env_s", 90 }, { "env_r", 40 }, { "porta", 0 },
        { "chorus", 1 }, { "key_root", 2 }, { "key_scale", 1 }, { "key_on", 1 }, { "key_host", 0 }, { "transpose", 0 },
        { "spread", 2 }, { "invert", 1 }, { "strum", 3 }, { "smooth", 0 }, { "sync", 1 }, { "mod_oct", 1 },
        { "ext_mode", 0 }, { "plate_hold", 1 }, { "plate_mode", 0 }, { "mono", 0 }, { "satch", 0 }, { "del_time", 50 },
        { "del_fb", 40 }, { "del_mix", 0 }, { "rev_time", 50 }, { "rev_size", 60 }, { "rev_mix", 0 }, { "master", 100 },
    };
    for (const auto& [id, v] : expected)
    {
        auto* e = init->getChildByAttribute ("id", id);
        ASSERT_NE (e, nullptr) << id;
        EXPECT_EQ (e->getDoubleAttribute ("value"), v) << id;
    }
}

// Only the last dot splits off an extension, so "a.b.vnxpreset" gives "a.b". A leading dot belongs
// to the name, and a trailing dot is dropped. The files are never created: the name comes from the
// path alone.
TEST_F (PresetFileTest, PresetNamesComeFromFileNames)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Warm Pad.vnxpreset", "Warm Pad" }, { "a.b.vnxpreset", "a.b" }, { ".hidden", ".hidden" },
        { "NoExtension", "NoExtension" }, { "Trailing.", "Trailing" },
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ (vnx::presetNameForFile (folder().getChildFile (file)), name) << file;
}

TEST_F (PresetFileTest, LoadingTakesTheSoundAndTheFileNameButKeepsThePerformance)
{
    auto p = makeProcessorWithoutFactory();
    // These three differ from what the file carries (9 against 0, 4 against -7, 8 against 1), so a
    // value taken from the file would show.
    setParam (*p, "key_root", 9);
    setParam (*p, "transpose", 4);
    setParam (*p, "strum", 8);
    const auto file = writePreset ("Shelf/Glass Bell.vnxpreset",
                                   { { "vcf_freq", 17 }, { "key_root", 0 }, { "transpose", -7 }, { "strum", 1 } },
                                   "ui_scale=\"140\" preset_name=\"Something Else\"");

    juce::String status;
    ASSERT_TRUE (p->loadPresetFile (file, status));
    // The status line shows the name in capitals, while getPresetName keeps the file's spelling.
    // The preset_name inside the document is ignored.
    EXPECT_EQ (status, "LOADED  GLASS BELL");
    EXPECT_EQ (p->getPresetName(), "Glass Bell");
    EXPECT_EQ (getParam (*p, "vcf_freq"), 17.0f);
    EXPECT_EQ (getParam (*p, "key_root"), 9.0f);
    EXPECT_EQ (getParam (*p, "transpose"), 4.0f);
    EXPECT_EQ (getParam (*p, "strum"), 8.0f);
    EXPECT_EQ (p->getUiScale(), 140);

    // not XML, or missing: nothing changes and nothing is reported
    const auto junk = folder().getChildFile ("Junk.vnxpreset");
    junk.replaceWithText ("this is not a preset <<<");
    // The whole state as one line of text, so a single comparison covers parameters, name, scale
    // and latches.
    const auto before = documentText (*p);
    for (const auto& f : { junk, folder().getChildFile ("Missing.vnxpreset") })
    {
        juce::String s;
        EXPECT_FALSE (p->loadPresetFile (f, s));
        EXPECT_TRUE (s.isEmpty());
        EXPECT_EQ (documentText (*p), before);
    }
}

TEST_F (PresetFileTest, SavingWritesAPresetFileWithTheRightExtension)
{
    auto p = makeProcessorWithoutFactory();
    setParam (*p, "vcf_freq", 21);

    struct Case { const char* typed; const char* written; const char* status; };
    // A foreign extension is replaced, a missing one is added and the right one is not doubled. In
    // ".hidden" the dot starts the name, so the extension is appended.
    const Case cases[] = {
        { "MyPatch.txt", "MyPatch.vnxpreset", "SAVED  MYPATCH" },
        { "Bright Lead", "Bright Lead.vnxpreset", "SAVED  BRIGHT LEAD" },
        { "Pad.vnxpreset", "Pad.vnxpreset", "SAVED  PAD" },
        { ".hidden", ".hidden.vnxpreset", "SAVED  .HIDDEN" },
    };

    for (const auto& c : cases)
    {
        // Set anew for each case, to show the order: the file is written with the old name, and
        // only then does the processor take the name of the file.
        p->setPresetName ("Before");
        juce::String status;
        ASSERT_TRUE (p->savePresetFile (folder().getChildFile (c.typed), status)) << c.typed;
        EXPECT_EQ (status, c.status);

        const auto written = folder().getChildFile (c.written);
        auto xml = juce::parseXML (written);
        ASSERT_NE (xml, nullptr) << c.written;
        EXPECT_EQ (xml->getStringAttribute ("preset_name"), "Before");   // the name as it was
        EXPECT_EQ (xml->getChildByAttribute ("id", "vcf_freq")->getDoubleAttribute ("value"), 21.0);
        EXPECT_TRUE (written.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_EQ (p->getPresetName(), vnx::presetNameForFile (folder().getChildFile (c.typed)));
    }
    EXPECT_FALSE (folder().getChildFile ("MyPatch.txt").exists());

    // saving over an existing file replaces it
    setParam (*p, "vcf_freq", 99);
    juce::String status;
    ASSERT_TRUE (p->savePresetFile (folder().getChildFile ("Pad.vnxpreset"), status));
    EXPECT_EQ (juce::parseXML (folder().getChildFile ("Pad.vnxpreset"))->getChildByAttribute ("id", "vcf_freq")->getDoubleAttribute ("value"), 99.0);

    // cancelled, or a folder that cannot be written: nothing changes
    for (const auto& chosen : { juce::File(), folder().getChildFile ("No Such Folder/X.vnxpreset") })
    {
        p->setPresetName ("Kept");
        juce::String s;
        // Saving does not create the missing parent folder, so the write fails. The name may
        // change only after a successful write.
        EXPECT_FALSE (p->savePresetFile (chosen, s));
        EXPECT_TRUE (s.isEmpty());
        EXPECT_EQ (p->getPresetName(), "Kept");
    }
}
