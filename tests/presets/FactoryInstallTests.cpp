// The factory install against a disk that fills up, a library an earlier install left
// damaged, and two processes installing at the same moment.
#include "PresetTestSupport.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VornexAssets { const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes); }

using namespace vnxtest;

namespace
{
struct Archive
{
    const void* data = nullptr;
    size_t size = 0;
    std::unique_ptr<juce::ZipFile> zip;

    Archive()
    {
        int n = 0;
        data = VornexAssets::getNamedResource ("factory_presets_zip", n);
        size = (size_t) n;
        zip = std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (data, size, false), true);
    }

    juce::String bytesOf (int entry) const
    {
        std::unique_ptr<juce::InputStream> in (zip->createStreamForEntry (entry));
        return in->readEntireStreamAsString();
    }
};

/** Every archive entry, and whether the file at its place holds exactly its bytes. */
int intactEntries (const juce::File& folder, const Archive& archive)
{
    int intact = 0;
    for (int i = 0; i < archive.zip->getNumEntries(); ++i)
    {
        const auto f = folder.getChildFile (archive.zip->getEntry (i)->filename);
        intact += (f.existsAsFile() && f.loadFileAsString() == archive.bytesOf (i)) ? 1 : 0;
    }
    return intact;
}

juce::Array<juce::File> leftovers (const juce::File& folder)
{
    auto found = folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + vnx::kPartialSuffix);
    for (const auto& d : folder.findChildFiles (juce::File::findDirectories, false, "*(kept)"))
        found.add (d);
    return found;
}

/** Every file larger than limit bytes fails to write past it, as on a disk that is full. */
struct FileSizeLimit
{
    rlimit before {};
    explicit FileSizeLimit (rlim_t limit)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = limit;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit (RLIMIT_FSIZE, &before); std::signal (SIGXFSZ, SIG_DFL); }
};
} // namespace

class FactoryInstallTest : public PresetFolderTest {};

TEST_F (FactoryInstallTest, AFullDiskLeavesNoBrokenFileAndNoMarkerAndTheNextStartFinishes)
{
    const Archive archive;
    const int total = archive.zip->getNumEntries();
    ASSERT_EQ (total, 299);

    vnx::FactoryInstallResult first;
    {
        const FileSizeLimit full (1914);   // about half of the presets fit
        first = vnx::installFactoryLibrary (folder(), archive.data, archive.size);
    }

    EXPECT_FALSE (first.complete);
    EXPECT_FALSE (folder().getChildFile (vnx::kFactoryMarkerName).exists());
    EXPECT_GT (first.entriesWritten, 0);
    EXPECT_LT (first.entriesWritten, total);
    EXPECT_EQ (intactEntries (folder(), archive), first.entriesWritten);   // every file there is whole
    EXPECT_EQ (vnx::listPresetFiles (folder()).size(), first.entriesWritten);
    EXPECT_TRUE (leftovers (folder()).isEmpty());

    // space again: the next start completes the library, and nothing is taken for the user's
    const auto second = vnx::installFactoryLibrary (folder(), archive.data, archive.size);
    EXPECT_TRUE (second.complete);
    EXPECT_EQ (second.entriesWritten, total - first.entriesWritten);
    EXPECT_TRUE (second.keptFiles.isEmpty());
    EXPECT_EQ (intactEntries (folder(), archive), total);
    EXPECT_TRUE (folder().getChildFile (vnx::kFactoryMarkerName).existsAsFile());
    EXPECT_TRUE (leftovers (folder()).isEmpty());
}

TEST_F (FactoryInstallTest, ALaterStartRepairsDamagedFactoryFilesAndNothingElse)
{
    const Archive archive;
    ASSERT_TRUE (vnx::installFactoryLibrary (folder(), archive.data, archive.size).complete);

    // what an earlier install on a full disk or a crash left, beside what the user did
    const auto vornex = folder().getChildFile ("Vornex Factory");
    const auto factory106 = folder().getChildFile ("106 Factory");
    auto files = vornex.findChildFiles (juce::File::findFiles, false, "*.vnxpreset");
    files.sort();
    files[0].replaceWithText ({});                                    // empty
    files[1].replaceWithText ("<PARAMS><PARAM id=\"vcf_freq\" val");    // cut off
    files[2].replaceWithData ("\0\0\0\0", 4);                         // zeros
    files[3].replaceWithText ("<PARAMS><PARAM id=\"vcf_freq\" value=\"3\"/></PARAMS>");   // the user's change
    files[4].deleteFile();                                            // the user's deletion
    writePreset ("106 Factory/Mine.vnxpreset");                       // the user's own
    writePreset ("106 Factory/Empty Idea.vnxpreset").replaceWithText ({});
    factory106.getChildFile (".Old.vnxpreset" + juce::String (vnx::kPartialSuffix)).replaceWithText ("<PAR");
    const auto changedTime = files[3].getLastModificationTime();

    const auto result = vnx::installFactoryLibrary (folder(), archive.data, archive.size);

    EXPECT_TRUE (result.complete);
    EXPECT_EQ (result.entriesRepaired, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE (vnx::xmlFromPresetFile (files[i]), nullptr) << files[i].getFileName();
    EXPECT_EQ (intactEntries (folder(), archive), 299 - 2);
    EXPECT_TRUE (files[3].loadFileAsString().contains ("value=\"3\""));
    EXPECT_EQ (files[3].getLastModificationTime(), changedTime);
    EXPECT_FALSE (files[4].exists());
    EXPECT_TRUE (factory106.getChildFile ("Mine.vnxpreset").existsAsFile());
    EXPECT_EQ (factory106.getChildFile ("Empty Idea.vnxpreset").getSize(), 0);   // not the archive's
    EXPECT_TRUE (leftovers (folder()).isEmpty());

    // and an intact library is left alone: nothing written, nothing repaired
    const auto again = vnx::installFactoryLibrary (folder(), archive.data, archive.size);
    EXPECT_FALSE (again.ran);
    EXPECT_EQ (again.entriesRepaired, 0);
}

TEST_F (FactoryInstallTest, TwoProcessesStartingAtOnceInstallOnceBetweenThem)
{
    const Archive archive;

    for (int round = 0; round < 3; ++round)
    {
        folder().deleteRecursively();

        // both children block on the pipe until the parent closes it, then install together
        int gate[2];
        ASSERT_EQ (pipe (gate), 0);
        pid_t children[2];
        for (auto& child : children)
        {
            child = fork();
            ASSERT_GE (child, 0);
            if (child == 0)
            {
                close (gate[1]);
                char c;
                (void) ! read (gate[0], &c, 1);
                const auto r = vnx::installFactoryLibrary (folder(), archive.data, archive.size);
                _exit (! r.complete ? 1 : (r.ran ? 10 : 20));
            }
        }
        close (gate[0]);
        close (gate[1]);

        int ran = 0;
        for (auto child : children)
        {
            int status = 0;
            ASSERT_EQ (waitpid (child, &status, 0), child);
            ASSERT_TRUE (WIFEXITED (status));
            const int code = WEXITSTATUS (status);
            EXPECT_TRUE (code == 10 || code == 20) << "round " << round << ", exit " << code;
            ran += code == 10 ? 1 : 0;
        }

        EXPECT_EQ (ran, 1) << "round " << round;
        EXPECT_EQ (intactEntries (folder(), archive), 299) << "round " << round;
        EXPECT_TRUE (leftovers (folder()).isEmpty()) << "round " << round;
        EXPECT_EQ (folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 3) << "round " << round;
    }
}
