#include "PresetLibrary.h"
#include "StateDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dirent.h>
 #include <sys/stat.h>
#endif

namespace vnx
{

juce::File getUserPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (kPresetFolderName);
}

juce::String presetNameForFile (const juce::File& file)
{
    const auto name = file.getFileName();
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::File presetFileForSave (const juce::File& chosen)
{
    return chosen.getSiblingFile (presetNameForFile (chosen) + "." + kPresetExtension);
}

//==============================================================================
namespace
{
struct Entry
{
    std::string key;    // the full path upper-cased, as UTF-8 (byte order = code point order)
    std::string path;
};

std::string upperCaseKey (const std::string& path)
{
    std::string key (path);
    for (auto& c : key)
    {
        if ((unsigned char) c >= 0x80)
            return juce::String::fromUTF8 (path.c_str(), (int) path.size()).toUpperCase().toStdString();
        if (c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
    }
    return key;
}

/** The direct children of folder that are folders (wantFolders) or preset files, hidden ones
    included, links followed, sorted by upper-cased full path. Read with readdir (FindFirstFileW on
    Windows) and plain strings: hosts ask for program names one at a time and every name asks for a fresh scan. */
std::vector<Entry> sortedChildren (const std::string& folder, bool wantFolders)
{
    std::vector<Entry> children;
    static const std::string suffix = std::string (".") + kPresetExtension;

    // kind: 1 folder, 0 anything else, -1 not known from the listing
    auto consider = [&] (const std::string& name, int kind)
    {
        if (name == "." || name == "..")
            return;

        if (! wantFolders && (name.size() < suffix.size() || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0))
            return;

        auto full = folder + "/" + name;
       #ifndef _WIN32
        if (kind < 0)
        {
            struct stat info;
            if (stat (full.c_str(), &info) != 0)
                return;
            kind = S_ISDIR (info.st_mode) ? 1 : 0;
        }
       #endif

        if ((kind == 1) == wantFolders)
            children.push_back ({ upperCaseKey (full), std::move (full) });
    };

   #ifdef _WIN32
    // The wide-character calls: the narrow ones would take the UTF-8 path in the ANSI code page.
    // Links to folders carry the folder attribute, so they are followed like folders.
    const auto pattern = juce::String::fromUTF8 (folder.c_str(), (int) folder.size()).replaceCharacter ('/', '\\') + "\\*";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW (pattern.toWideCharPointer(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
            consider (juce::String (found.cFileName).toStdString(), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0);
        while (FindNextFileW (search, &found));

        FindClose (search);
    }
   #else
    if (auto* dir = opendir (folder.c_str()))
    {
        while (auto* e = readdir (dir))
            consider (e->d_name, (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) ? -1 : (e->d_type == DT_DIR ? 1 : 0));

        closedir (dir);
    }
   #endif

    std::stable_sort (children.begin(), children.end(), [] (const Entry& a, const Entry& b) { return a.key < b.key; });
    return children;
}

void append (juce::Array<juce::File>& result, const std::vector<Entry>& entries, int limit)
{
    for (const auto& e : entries)
        if (result.size() < limit)
            result.add (juce::File (juce::String::fromUTF8 (e.path.c_str(), (int) e.path.size())));
}
} // namespace

juce::Array<juce::File> listPresetFiles (const juce::File& folder, int limit)
{
    juce::Array<juce::File> result;
    if (limit <= 0)
        return result;

    const auto root = folder.getFullPathName().toStdString();
    auto subfolders = sortedChildren (root, true);

    const auto first = std::find_if (subfolders.begin(), subfolders.end(), [&] (const Entry& e)
                                     { return e.path.compare (root.size() + 1, std::string::npos, kFirstFactoryFolder) == 0; });
    if (first != subfolders.end())
        std::rotate (subfolders.begin(), first, first + 1);

    for (const auto& sub : subfolders)
    {
        append (result, sortedChildren (sub.path, false), limit);
        if (result.size() >= limit)
            return result;
    }

    append (result, sortedChildren (root, false), limit);
    return result;
}

//==============================================================================
juce::File PresetMenu::fileForResult (int result) const
{
    const int index = result - kFirstPresetItemId;
    return result >= kFirstPresetItemId && index < files.size() ? files[index] : juce::File();
}

PresetMenu buildPresetMenu (const juce::Array<juce::File>& files, const juce::File& folder,
                            const juce::String& currentName, const juce::String& version)
{
    using Kind = PresetMenuItem::Kind;

    PresetMenu menu;
    menu.files = files;
    menu.items.push_back ({ Kind::item, kSavePresetItemId, "Save preset...", true, false, {} });

    if (! files.isEmpty())
        menu.items.push_back ({ Kind::separator, 0, {}, true, false, {} });

    juce::File runFolder;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& f = files.getReference (i);
        const auto name = presetNameForFile (f);
        PresetMenuItem item { Kind::item, kFirstPresetItemId + i, name, true, name == currentName, {} };
        const auto parent = f.getParentDirectory();

        if (parent == folder)
        {
            runFolder = juce::File();
            menu.items.push_back (std::move (item));
            continue;
        }

        if (runFolder == juce::File() || parent != runFolder)
        {
            runFolder = parent;
            menu.items.push_back ({ Kind::submenu, 0, parent.getFileName(), true, false, {} });
        }

        menu.items.back().subItems.push_back (std::move (item));
    }

    menu.items.push_back ({ Kind::separator, 0, {}, true, false, {} });
    menu.items.push_back ({ Kind::item, kVersionItemId, "VORNEX  V" + version, false, false, {} });
    return menu;
}

//==============================================================================
static bool sameBytes (juce::ZipFile& zip, int entry, const juce::File& file)
{
    const auto* e = zip.getEntry (entry);
    if (e == nullptr || file.isSymbolicLink() || ! file.existsAsFile() || file.getSize() != e->uncompressedSize)
        return false;

    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (entry));
    if (in == nullptr)
        return false;

    juce::MemoryBlock archived, onDisk;
    in->readIntoMemoryBlock (archived);
    return file.loadFileAsData (onDisk) && archived == onDisk;
}

/** Moves item (a file, folder or link, never followed) into keepFolder under a free name. */
static bool moveAside (const juce::File& item, const juce::File& keepFolder, FactoryInstallResult& result)
{
    if (! keepFolder.isDirectory() && ! keepFolder.createDirectory())
        return false;

    // "Name.ext", then "Name (2).ext", "Name (3).ext", ...
    auto target = keepFolder.getChildFile (item.getFileName());
    for (int n = 2; target.exists() || target.isSymbolicLink(); ++n)
        target = keepFolder.getChildFile (item.getFileNameWithoutExtension() + " (" + juce::String (n) + ")" + item.getFileExtension());

    // rename moves files, folders and links alike, without following a link
    if (std::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    result.keptFiles.add (target);
    return true;
}

static juce::File keepFolderFor (const juce::File& factoryFolder)
{
    auto keep = factoryFolder.getSiblingFile (factoryFolder.getFileName() + " (kept)");
    if (keep.exists() && (keep.isSymbolicLink() || ! keep.isDirectory()))
        keep = keep.getNonexistentSibling (false);
    return keep;
}

/** Where a file is written before it is renamed into place: hidden, beside it, and never a
    preset name, so a scan never lists it and a later install knows it for a leftover. */
static juce::File partialFileFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + kPartialSuffix);
}

static bool isPartialFile (const juce::File& f)
{
    return f.getFileName().startsWithChar ('.') && f.getFileName().endsWith (kPartialSuffix);
}

/** Writes bytes to target completely or not at all: a temporary file beside it, read back and
    compared, then renamed over it. A full disk leaves the target as it was. */
static bool writeCompletely (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto temp = partialFileFor (target);
    temp.deleteFile();

    bool ok = false;
    {
        juce::FileOutputStream out (temp);
        if (out.openedOk())
        {
            ok = out.write (bytes.getData(), bytes.getSize());
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }

    juce::MemoryBlock written;
    ok = ok && temp.getSize() == (juce::int64) bytes.getSize() && temp.loadFileAsData (written) && written == bytes;
    ok = ok && std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        temp.deleteFile();
    return ok;
}

static juce::MemoryBlock entryBytes (juce::ZipFile& zip, int entry)
{
    juce::MemoryBlock bytes;
    if (std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (entry)); in != nullptr)
        in->readIntoMemoryBlock (bytes);
    return bytes;
}

/** A file an earlier install left empty or unreadable: not the archive's bytes, and not a
    preset document either (a file the user changed still parses). */
static bool isDamagedInstall (const juce::File& file, const juce::MemoryBlock& archived)
{
    if (file.isSymbolicLink() || ! file.existsAsFile())
        return false;

    juce::MemoryBlock onDisk;
    if (! file.loadFileAsData (onDisk))
        return true;
    if (onDisk == archived)
        return false;
    return onDisk.isEmpty() || xmlFromPresetBytes (onDisk.getData(), onDisk.getSize()) == nullptr;
}

/** Entries grouped by the top-level folder they install into: folder, then name, then index. */
static std::map<juce::String, std::map<juce::String, int>> entriesByFolder (juce::ZipFile& zip)
{
    std::map<juce::String, std::map<juce::String, int>> grouped;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto path = zip.getEntry (i)->filename.replaceCharacter ('\\', '/');
        const int slash = path.indexOfChar ('/');
        if (slash > 0)
            grouped[path.substring (0, slash)][path.substring (slash + 1)] = i;
    }
    return grouped;
}

/** With the marker there: rewrites every archive file that is empty or does not parse (a disk
    that filled up, a crash mid-write), leaves missing files missing (the user deleted them) and
    every other file as it is. */
static void repairInstalledLibrary (const juce::File& folder, juce::ZipFile& zip, FactoryInstallResult& result)
{
    for (const auto& [name, entries] : entriesByFolder (zip))
    {
        const auto factoryFolder = folder.getChildFile (name);
        if (factoryFolder.isSymbolicLink() || ! factoryFolder.isDirectory())
            continue;

        for (const auto& leftover : factoryFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + kPartialSuffix,
                                                                  juce::File::FollowSymlinks::no))
            if (isPartialFile (leftover))
                leftover.deleteFile();

        for (const auto& [file, index] : entries)
        {
            const auto target = factoryFolder.getChildFile (file);
            const auto archived = entryBytes (zip, index);
            if (isDamagedInstall (target, archived))
            {
                if (writeCompletely (target, archived))
                    ++result.entriesRepaired;
                else
                    result.complete = false;
            }
        }
    }
}

static bool libraryNeedsRepair (const juce::File& folder, juce::ZipFile& zip)
{
    for (const auto& [name, entries] : entriesByFolder (zip))
        for (const auto& [file, index] : entries)
            if (isDamagedInstall (folder.getChildFile (name).getChildFile (file), entryBytes (zip, index)))
                return true;
    return false;
}

static void installAll (const juce::File& folder, juce::ZipFile& zip, FactoryInstallResult& result)
{
    result.ran = true;
    folder.createDirectory();
    const auto grouped = entriesByFolder (zip);

    // Clear each factory folder down to files identical to what the archive would write.
    // Anything else is the user's: it is moved aside, never deleted or overwritten.
    juce::StringArray protectedEntries;

    for (const auto& [name, entries] : grouped)
    {
        const auto factoryFolder = folder.getChildFile (name);
        const auto keep = keepFolderFor (factoryFolder);

        if (factoryFolder.isSymbolicLink() || (factoryFolder.exists() && ! factoryFolder.isDirectory()))
        {
            if (! moveAside (factoryFolder, keep, result))
                for (const auto& e : entries)
                    protectedEntries.add (name + "/" + e.first);
            continue;
        }

        for (const auto& child : factoryFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                               juce::File::FollowSymlinks::no))
        {
            if (isPartialFile (child) && ! child.isSymbolicLink() && child.existsAsFile())
            {
                child.deleteFile();     // left by an install that was cut short
                continue;
            }

            const auto it = entries.find (child.getFileName());
            if (it != entries.end() && sameBytes (zip, it->second, child))
                continue;

            if (! moveAside (child, keep, result) && it != entries.end())
                protectedEntries.add (name + "/" + it->first);
        }
    }

    for (const auto& [name, entries] : grouped)
    {
        const auto factoryFolder = folder.getChildFile (name);
        if (! factoryFolder.isDirectory() && ! factoryFolder.createDirectory())
        {
            result.complete = false;
            continue;
        }

        for (const auto& [file, index] : entries)
        {
            if (protectedEntries.contains (name + "/" + file))
                continue;

            const auto target = factoryFolder.getChildFile (file);
            if (sameBytes (zip, index, target))
                continue;

            if (writeCompletely (target, entryBytes (zip, index)))
                ++result.entriesWritten;
            else
                result.complete = false;
        }
    }
}

FactoryInstallResult installFactoryLibrary (const juce::File& folder, const void* zipData, size_t zipSize)
{
    FactoryInstallResult result;
    juce::ZipFile zip (new juce::MemoryInputStream (zipData, zipSize, false), true);
    const auto marker = folder.getChildFile (kFactoryMarkerName);

    // the usual start: installed and intact, nothing to lock or write
    if (marker.exists() && ! libraryNeedsRepair (folder, zip))
        return result;

    // One install at a time: other threads of this process, then other processes.
    static std::mutex inProcess;
    const std::lock_guard<std::mutex> threads (inProcess);
    // A process that holds the lock for longer than any install takes has stopped; this start
    // then leaves the library as it is and the next one tries again.
    juce::InterProcessLock processes ("vornex-presets-" + juce::String::toHexString (folder.getFullPathName().hashCode64()));
    if (! processes.enter (20000))
    {
        result.complete = false;
        return result;
    }
    const std::unique_ptr<juce::InterProcessLock, void (*) (juce::InterProcessLock*)> held (&processes, [] (juce::InterProcessLock* l) { l->exit(); });

    // another instance may have finished while this one waited
    if (marker.exists())
        repairInstalledLibrary (folder, zip, result);
    else
        installAll (folder, zip, result);

    // the marker says every file is complete, so it comes last and only then
    if (result.complete && ! marker.exists())
        result.complete = marker.create().wasOk();

    return result;
}

} // namespace vnx
