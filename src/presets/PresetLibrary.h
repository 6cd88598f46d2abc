#pragma once

// Preset files on disk: the user preset folder, preset names, the ordered preset list, the
// preset menu content and the factory installation. Message-thread code only; depends on
// juce_core alone (and the state document parser, to tell a damaged preset file).
#include <juce_core/juce_core.h>

#include <climits>
#include <vector>

namespace vnx
{

inline constexpr const char* kPresetFolderName = "VORNEX Presets";
inline constexpr const char* kPresetExtension = "vnxpreset";
inline constexpr const char* kFactoryMarkerName = ".factory_v7";
inline constexpr const char* kFirstFactoryFolder = "Vornex Factory";

/** Documents/"VORNEX Presets", looked up afresh on every call. */
juce::File getUserPresetFolder();

/** The file name up to its last dot, unless that dot is the first character. */
juce::String presetNameForFile (const juce::File& file);

/** Where a preset chosen as `chosen` is written: its extension replaced by (or, when it has
    none, extended with) vnxpreset. */
juce::File presetFileForSave (const juce::File& chosen);

/** The preset list of a folder: its direct subfolders ("Vornex Factory" first, the others by
    upper-cased full path), each subfolder's preset files, then the folder's own preset files,
    each group sorted by upper-cased full path. At most `limit` entries: scanning stops once
    they are found, so asking for one entry does not read every folder. */
juce::Array<juce::File> listPresetFiles (const juce::File& folder, int limit = INT_MAX);

//==============================================================================
/** The preset menu as plain data; the editor turns it into a popup menu. */
struct PresetMenuItem
{
    enum class Kind { item, separator, submenu };

    Kind kind = Kind::item;
    int itemId = 0;
    juce::String text;
    bool enabled = true;
    bool ticked = false;
    std::vector<PresetMenuItem> subItems;   // submenu entries
};

inline constexpr int kSavePresetItemId = 1;
inline constexpr int kFirstPresetItemId = 100;
inline constexpr int kVersionItemId = 9000;

struct PresetMenu
{
    std::vector<PresetMenuItem> items;
    juce::Array<juce::File> files;          // the list the menu was built from

    /** The preset file a menu result stands for, or an empty File. */
    juce::File fileForResult (int result) const;
};

/** "Save preset...", the list grouped into one submenu per run of entries sharing a subfolder
    (ticked where the name equals currentName exactly), then the disabled version item. */
PresetMenu buildPresetMenu (const juce::Array<juce::File>& files, const juce::File& folder,
                            const juce::String& currentName, const juce::String& version);

//==============================================================================
struct FactoryInstallResult
{
    bool ran = false;                       // false when the marker was already there
    bool complete = true;                   // every file is in place and the marker exists
    int entriesWritten = 0;
    int entriesRepaired = 0;                // damaged files of an earlier install rewritten
    juce::Array<juce::File> keptFiles;      // user files moved aside, at their new place
};

/** Suffix of the hidden temporary file a preset is written to before it is renamed into place. */
inline constexpr const char* kPartialSuffix = ".vnxpart";

/** Installs the factory archive into folder unless its marker exists. Files in the folders the
    archive writes to that it did not put there (or that have since been changed) are moved
    into a sibling folder "<name> (kept)" instead of being overwritten or deleted. Each file is
    written completely (temporary file, read back, renamed) and the marker is created only once
    all of them are; a later call finishes an install that failed. With the marker there, files
    of the archive that are empty or do not parse are rewritten and nothing else is touched.
    Installs into the same folder never overlap, across threads and processes. */
FactoryInstallResult installFactoryLibrary (const juce::File& folder, const void* zipData, size_t zipSize);

} // namespace vnx
