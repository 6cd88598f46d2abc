#include "StateDocument.h"

#include <climits>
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

juce::ValueTree stateTreeFromXml (const juce::XmlElement& root)
{
    auto tree = juce::ValueTree::fromXml (root);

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

std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // Copy the text with a terminating zero so that a truncated multi-byte sequence at the
    // end cannot make the UTF-8 decoder read past the host's buffer.
    const auto textBytes = (size_t) juce::jmin (sizeInBytes - 8, length);
    juce::MemoryBlock text (textBytes + 1, true);
    text.copyFrom (juce::addBytesToPointer (data, 8), 0, textBytes);

    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) textBytes));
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
