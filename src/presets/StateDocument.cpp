#include "StateDocument.h"

#include <climits>
#include <cstring>
#include <limits>
#include <set>
#include <vector>
#include <cmath>

namespace vnx
{

int parseCInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    // C isspace in the "C" locale
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    long long value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (int) (p.getAndAdvance() - '0');
        if (value > (long long) INT_MAX + 1)
            value = (long long) INT_MAX + 1;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
}

juce::String formatLatchList (const std::array<int, 12>& masks)
{
    juce::String text;
    for (size_t i = 0; i < masks.size(); ++i)
    {
        if (i > 0)
            text << ',';
        text << masks[i];
    }
    return text;
}

bool parseLatchList (const juce::String& text, std::array<int, 12>& masks)
{
    if (text.isEmpty())
        return false;

    std::array<int, 12> parsed {};
    size_t field = 0;
    auto fieldStart = text.getCharPointer();

    for (auto p = fieldStart;; ++p)
    {
        const auto c = *p;
        if (c != ',' && c != 0)
            continue;

        if (field >= parsed.size())
            return false;

        parsed[field++] = parseCInt (juce::String (fieldStart, p));

        if (c == 0)
            break;
        fieldStart = p + 1;
    }

    if (field != parsed.size())
        return false;

    masks = parsed;
    return true;
}

void writeStateAttributes (juce::XmlElement& root, const StateFields& fields)
{
    root.setAttribute ("ui_scale", fields.uiScale);
    root.setAttribute ("preset_name", fields.presetName);
    root.setAttribute ("latchpk", formatLatchList (fields.latchMask));
}

bool readStateAttributes (const juce::XmlElement& root, StateFields& fields)
{
    const int scale = root.hasAttribute ("ui_scale") ? parseCInt (root.getStringAttribute ("ui_scale"))
                                                     : fields.uiScale;
    fields.uiScale = juce::jlimit (kMinUiScale, kMaxUiScale, scale);

    if (root.hasAttribute ("preset_name"))
        fields.presetName = root.getStringAttribute ("preset_name");

    return parseLatchList (root.getStringAttribute ("latchpk"), fields.latchMask);
}

/** An attribute given twice in a document reads as its first value (as a parameter would see
    it), so the next document written says the same. */
static void dropRepeatedProperties (juce::ValueTree tree)
{
    std::set<juce::Identifier> seen;
    bool repeated = false;
    for (int i = 0; i < tree.getNumProperties() && ! repeated; ++i)
        repeated = ! seen.insert (tree.getPropertyName (i)).second;

    if (repeated)
    {
        std::vector<std::pair<juce::Identifier, juce::var>> unique;
        seen.clear();
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (seen.insert (tree.getPropertyName (i)).second)
                unique.emplace_back (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));

        tree.removeAllProperties (nullptr);
        for (const auto& [name, value] : unique)
            tree.setProperty (name, value, nullptr);
    }

    for (auto child : tree)
        dropRepeatedProperties (child);
}

juce::ValueTree stateTreeFromXml (const juce::XmlElement& root)
{
    auto tree = juce::ValueTree::fromXml (root);
    dropRepeatedProperties (tree);

    if (! tree.isValid() || ! tree.hasType (kStateRootTag))
    {
        juce::ValueTree renamed (kStateRootTag);
        if (tree.isValid())
            renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = renamed;
    }

    // "nan" parses as a number; a parameter must never take it, so it reads as "no value".
    static const juce::Identifier valueId ("value");
    for (auto child : tree)
        if (child.hasProperty (valueId) && ! std::isfinite ((double) child.getProperty (valueId)))
            child.removeProperty (valueId, nullptr);

    return tree;
}

/** Well-formed UTF-8 up to the first zero byte: no stray continuation bytes, no overlong
    forms, no surrogates, nothing past U+10FFFF. The framework's text classes accept some of
    these and then disagree with themselves about where a character ends. */
static bool isStrictUtf8 (const char* text, size_t size) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;

    while (i < size && b[i] != 0)
    {
        const unsigned c = b[i];
        size_t extra = 0;
        unsigned lo = 0x80, hi = 0xbf;

        if (c < 0x80)                   { ++i; continue; }
        if (c >= 0xc2 && c <= 0xdf)     extra = 1;
        else if (c == 0xe0)             { extra = 2; lo = 0xa0; }
        else if (c == 0xed)             { extra = 2; hi = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef) extra = 2;
        else if (c == 0xf0)             { extra = 3; lo = 0x90; }
        else if (c == 0xf4)             { extra = 3; hi = 0x8f; }
        else if (c >= 0xf1 && c <= 0xf3) extra = 3;
        else                            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if (i + k >= size)
                return false;
            const unsigned n = b[i + k];
            if (n < (k == 1 ? lo : 0x80u) || n > (k == 1 ? hi : 0xbfu))
                return false;
        }

        i += extra + 1;
    }

    return true;
}

/** Every numeric character reference is "&#" digits ";" or "&#x" hex digits ";" naming a
    character from U+0001 to U+10FFFF that is not a surrogate. The framework's reader steps past
    the end of the text on a cut-off "&#x", and turns out-of-range numbers into characters it
    cannot write back. */
static bool numericReferencesAreSound (const juce::String& text) noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '&' || p[1] != '#')
            continue;

        p += 2;
        const bool hex = (*p == 'x' || *p == 'X');
        if (hex)
            ++p;

        juce::int64 code = 0;
        int digits = 0;
        for (;; ++p, ++digits)
        {
            const auto c = *p;
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                  : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
            if (value < 0 || digits > 8)
                break;
            code = code * (hex ? 16 : 10) + value;
        }

        if (digits == 0 || *p != ';' || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }

    return true;
}

namespace
{
/** Walks document text the way the framework's reader does, without recursing, and measures
    how deeply its elements nest. The reader recurses once per level, so a deep document would
    overflow a host thread's stack; the walk refuses it first. Wherever this walk and the reader
    could part ways on where a tag or an attribute value ends (a comment inside a tag, a quote
    where no value can start, a name that is not plain ASCII, an entity a DTD would define) the
    text is refused as well: the reader then never sees markup the walk did not count. */
class NestingWalk
{
public:
    explicit NestingWalk (const char* text) noexcept : p (text) {}

    /** Measures the document element; false when the text is refused. */
    bool run (int maxDepth) noexcept
    {
        deep = false;
        if (! skipSpaceAndComments (true) || *p != '<' || ! isNameChar (p[1]))
            return false;

        for (;;)
        {
            if (*p == 0)
                return false;                           // unmatched tags

            if (*p == '&')
            {
                if (! skipEntity())
                    return false;
                continue;
            }

            if (*p != '<')
            {
                ++p;                                    // text
                continue;
            }

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (p[1] == '/')
            {
                if (! skipPast (">"))
                    return false;
                if (--depth == 0)
                    return true;                        // the document element is complete
            }
            else if (isNameChar (p[1]))
            {
                bool opens = false;
                if (! readTag (opens))
                    return false;
                if (depth + 1 > maxDepth)
                {
                    deep = true;                        // an empty element is a level too
                    return false;
                }
                if (opens)
                    ++depth;
                if (! opens && depth == 0)
                    return true;                        // an empty document element
            }
            else
            {
                return false;                           // "<!x", "<?" or "< " inside an element
            }
        }
    }

    /** After run refused: because of the nesting, not the form. */
    bool tooDeep() const noexcept { return deep; }

private:
    const char* p;
    int depth = 0;
    bool deep = false;

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWith (const char* s) const noexcept
    {
        return std::strncmp (p, s, std::strlen (s)) == 0;
    }

    bool startsWithIgnoreCase (const char* s) const noexcept
    {
        return juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_UTF8 (p), juce::CharPointer_ASCII (s), (int) std::strlen (s)) == 0;
    }

    bool skipPast (const char* s) noexcept
    {
        const auto* end = std::strstr (p, s);
        if (end == nullptr)
            return false;
        p = end + std::strlen (s);
        return true;
    }

    /** White space, comments and (before the document element only) processing instructions. */
    bool skipSpaceAndComments (bool prolog) noexcept
    {
        for (;;)
        {
            while (isSpace (*p))
                ++p;

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (prolog && startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    /** The five predefined entities and numeric references; anything else only a DTD could
        define, and the reader would then skip to the next semicolon wherever it is. */
    bool skipEntity() noexcept
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoreCase (name))
            {
                p += std::strlen (name);
                return true;
            }
        }

        if (*p != '#')
            return false;

        for (++p; *p != ';'; ++p)
            if (! isNameChar (*p))
                return false;
        ++p;
        return true;
    }

    /** From "<" and a name to the end of the tag: "/>" or ">" (opens is set). Attributes are
        name, "=", and a quoted value, separated by plain white space. */
    bool readTag (bool& opens) noexcept
    {
        ++p;
        while (isNameChar (*p))
            ++p;

        for (;;)
        {
            while (isSpace (*p))
                ++p;

            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                opens = true;
                return true;
            }

            if (! isNameChar (*p))
                return false;

            while (isNameChar (*p))
                ++p;
            while (isSpace (*p))
                ++p;
            if (*p++ != '=')
                return false;
            while (isSpace (*p))
                ++p;

            const char quote = *p++;
            if (quote != '"' && quote != '\'')
                return false;

            while (*p != quote)
            {
                if (*p == 0)
                    return false;
                if (*p == '&')
                {
                    if (! skipEntity())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            ++p;
        }
    }
};
} // namespace

bool nestingIsWithin (const juce::String& text, int maxDepth) noexcept
{
    return NestingWalk (text.toRawUTF8()).run (maxDepth);
}

/** Parses document text. Malformed character references, a document type declaration, or a
    processing instruction after the root element has begun are refused: state documents never carry them, and the framework's
    reader loops forever on a processing instruction followed by text inside an element (and
    would expand entities a DTD defines). */
static std::unique_ptr<juce::XmlElement> parseDocumentText (const juce::String& text, juce::String* problem)
{
    auto refuse = [problem] (const juce::String& why) -> std::unique_ptr<juce::XmlElement>
    {
        if (problem != nullptr)
            *problem = why;
        return {};
    };

    if (! isStrictUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return refuse ("not UTF-8 text");
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return refuse ("it has a document type declaration");
    if (! numericReferencesAreSound (text))
        return refuse ("it has a malformed character reference");

    int root = 0;
    for (;;)
    {
        root = text.indexOfChar (root, '<');
        if (root < 0)
            return refuse ("not XML");
        const auto next = text[root + 1];
        if (next != '?' && next != '!')
            break;
        const int end = text.indexOfChar (root, '>');
        if (end < 0)
            return refuse ("not XML");
        root = end + 1;
    }

    if (text.indexOf (root, "<?") >= 0)
        return refuse ("it has a processing instruction inside the document");

    NestingWalk walk (text.toRawUTF8());
    if (! walk.run (kMaxStateNesting))
        return refuse (walk.tooDeep() ? "nested deeper than " + juce::String (kMaxStateNesting) + " levels"
                                      : juce::String ("not well-formed XML"));

    if (auto xml = juce::parseXML (text))
        return xml;
    return refuse ("not well-formed XML");
}

/** The framework's XML reader walks past the end of a string holding malformed UTF-8, so the
    bytes are checked before they become text; malformed text is not XML and is refused. */
static std::unique_ptr<juce::XmlElement> parseUtf8Xml (const void* data, size_t size, juce::String* problem)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max() - 4)
    {
        if (problem != nullptr)
            *problem = size == 0 ? "empty" : "too large";
        return {};
    }

    // Zero-terminated copy, so that no decoder can read past the caller's buffer.
    juce::MemoryBlock copy (size + 4, true);
    copy.copyFrom (data, 0, size);
    auto* text = static_cast<const char*> (copy.getData());

    if (size >= 3 && (juce::uint8) text[0] == 0xef && (juce::uint8) text[1] == 0xbb && (juce::uint8) text[2] == 0xbf)
    {
        text += 3;
        size -= 3;
    }

    if (! isStrictUtf8 (text, size))
    {
        if (problem != nullptr)
            *problem = "not UTF-8 text";
        return {};
    }

    return parseDocumentText (juce::String::fromUTF8 (text, (int) size), problem);
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String* problem)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    auto refuse = [problem] (const char* why) -> std::unique_ptr<juce::XmlElement>
    {
        if (problem != nullptr)
            *problem = why;
        return {};
    };

    if (data == nullptr || sizeInBytes <= 8)
        return refuse ("too short to be a state");
    if (juce::ByteOrder::littleEndianInt (data) != magic)
        return refuse ("it does not start with the state header");

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return refuse ("its text length is 0 or out of range");

    const auto textBytes = (size_t) juce::jmin (sizeInBytes - 8, length);
    return parseUtf8Xml (juce::addBytesToPointer (data, 8), textBytes, problem);
}

std::unique_ptr<juce::XmlElement> xmlFromPresetBytes (const void* data, size_t size, juce::String* problem)
{
    if (data == nullptr || size < 2)
        return parseUtf8Xml (data, size, problem);

    const auto* b = static_cast<const juce::uint8*> (data);
    const bool utf16 = (b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff);
    if (! utf16)
        return parseUtf8Xml (data, size, problem);

    if (size > (size_t) std::numeric_limits<int>::max() - 4)
    {
        if (problem != nullptr)
            *problem = "too large";
        return {};
    }

    juce::MemoryBlock copy (size + 4, true);   // zero-terminated: the decoder may look ahead
    copy.copyFrom (data, 0, size);
    return parseDocumentText (juce::String::createStringFromData (copy.getData(), (int) size), problem);
}

FileRead readBoundedFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& dest)
{
    dest.reset();
    if (! file.existsAsFile())
        return FileRead::missing;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return FileRead::unreadable;

    // Read in pieces rather than trusting the reported size (a device or a pipe reports none),
    // into a block that doubles as it fills.
    constexpr size_t piece = 65536;
    size_t used = 0;
    for (;;)
    {
        if (used + piece > dest.getSize())
            dest.setSize (juce::jmin (juce::jmax (used + piece, dest.getSize() * 2), maxBytes + piece));

        const auto got = in.read (static_cast<char*> (dest.getData()) + used, (int) piece);
        if (got < 0 || in.getStatus().failed())
        {
            dest.reset();
            return FileRead::unreadable;
        }
        if (got == 0)
        {
            dest.setSize (used);
            return FileRead::ok;
        }
        used += (size_t) got;
        if (used > maxBytes)
        {
            dest.reset();
            return FileRead::tooLarge;
        }
    }
}

std::unique_ptr<juce::XmlElement> xmlFromPresetFile (const juce::File& file, juce::String* problem)
{
    juce::MemoryBlock bytes;
    const auto read = readBoundedFile (file, kMaxDocumentBytes, bytes);
    if (read != FileRead::ok)
    {
        if (problem != nullptr)
            *problem = read == FileRead::missing ? "no such file"
                     : read == FileRead::tooLarge ? "larger than 1 MB"
                                                  : "it cannot be read";
        return {};
    }
    return xmlFromPresetBytes (bytes.getData(), bytes.getSize(), problem);
}

void xmlToStateBlob (const juce::XmlElement& xml, juce::MemoryBlock& dest)
{
    {
        juce::MemoryOutputStream out (dest, false);
        out.writeInt (0x21324356);
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) dest.getSize() - 9);
    dest.copyFrom (&length, 4, 4);
}

} // namespace vnx
