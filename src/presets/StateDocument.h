#pragma once

// The state document: the XML that carries an instrument setting, both as host state and as
// preset file content. Everything here depends only on juce_core and juce_data_structures so
// that the parsers can be exercised on their own (unit tests, fuzz targets).
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <memory>

namespace vnx
{

/** Root element (and parameter tree type) of every state document. */
inline constexpr const char* kStateRootTag = "PARAMS";

/** How deeply a state document's elements may nest: the document element, its PARAM
    children and a few levels of foreign content a later version might add. */
inline constexpr int kMaxStateNesting = 8;

/** True when text is one XML document element nested at most maxDepth levels, written in the
    plain form state documents use; every parser here refuses anything else before the
    framework's recursive reader sees it. */
bool nestingIsWithin (const juce::String& text, int maxDepth) noexcept;

/** The three processor values a document carries besides the parameters. */
struct StateFields
{
    int uiScale = 100;
    juce::String presetName { "INIT" };
    std::array<int, 12> latchMask {};
};

inline constexpr int kMinUiScale = 50;
inline constexpr int kMaxUiScale = 200;

/** C atoi: leading white space, optional sign, leading digits; 0 when there are none.
    Saturates at the int range instead of overflowing. */
int parseCInt (const juce::String& text) noexcept;

/** "0,0,...,0": the twelve entries in pitch-class order. */
juce::String formatLatchList (const std::array<int, 12>& masks);

/** Splits at every comma; only exactly twelve fields are stored (empty fields read as 0).
    Returns false and leaves masks untouched otherwise. */
bool parseLatchList (const juce::String& text, std::array<int, 12>& masks);

/** Sets ui_scale, preset_name and latchpk on a document root in that order: attributes the
    root already carries keep their place, missing ones are appended. */
void writeStateAttributes (juce::XmlElement& root, const StateFields& fields);

/** Applies the root's ui_scale (atoi, clamped 50..200, current value when absent),
    preset_name (kept when absent) and latchpk (only with exactly twelve fields). Returns true
    when the latch masks were replaced. */
bool readStateAttributes (const juce::XmlElement& root, StateFields& fields);

/** The value tree a document installs as the parameter state. Its type is always PARAMS,
    whatever the root tag was; all root attributes and children survive, except that a PARAM
    value that is not a finite number is dropped so the parameter falls back to its default. */
juce::ValueTree stateTreeFromXml (const juce::XmlElement& root);

/** Unwraps the host state envelope: "VC2!", a 32-bit little-endian text length, the XML text,
    a zero byte. Returns nothing for 8 bytes or fewer, a wrong magic, a length of 0 or with its
    top bit set, or text that is not XML; a length past the end uses the bytes present. Where
    problem is given, a refusal says why there in a few words ("not XML", ...). */
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String* problem = nullptr);

/** Parses preset file content (UTF-8, or UTF-16 with a byte-order mark). Returns nothing when
    it is not XML. */
std::unique_ptr<juce::XmlElement> xmlFromPresetBytes (const void* data, size_t size, juce::String* problem = nullptr);

/** The largest preset file or state file read: a preset is a few kilobytes. */
inline constexpr size_t kMaxDocumentBytes = 1 << 20;

enum class FileRead { ok, missing, unreadable, tooLarge };

/** Reads at most maxBytes of a file, stopping as soon as there are more (a device such as
    /dev/zero never ends); dest is empty unless the result is ok. */
FileRead readBoundedFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& dest);

/** Reads and parses a preset file; nothing when it is missing, unreadable, larger than
    kMaxDocumentBytes or not XML. */
std::unique_ptr<juce::XmlElement> xmlFromPresetFile (const juce::File& file, juce::String* problem = nullptr);

/** Wraps a document in the host state envelope (single-line XML text). */
void xmlToStateBlob (const juce::XmlElement& xml, juce::MemoryBlock& dest);

} // namespace vnx
