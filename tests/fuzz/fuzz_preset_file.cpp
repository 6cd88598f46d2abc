// Preset file content: anything that parses restores to a state that survives a round trip,
// anything else is refused without side effects.
#include "FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    if (auto xml = vnx::xmlFromPresetBytes (data, size))
        vnxfuzz::checkAccepted (*xml);

    // the attribute readers on their own, fed the raw text (as an attribute would hold it:
    // XML text is always well-formed UTF-8)
    const std::string head (reinterpret_cast<const char*> (data), juce::jmin (size, (size_t) 256));
    if (! juce::CharPointer_UTF8::isValidString (head.c_str(), (int) head.size()))
        return 0;
    const auto text = juce::String::fromUTF8 (head.c_str(), (int) head.size());
    std::array<int, 12> masks {};
    masks.fill (-1);
    const auto before = masks;
    if (! vnx::parseLatchList (text, masks))
        vnxfuzz::require (masks == before, "a refused latch list changes nothing");
    const int scale = vnx::parseCInt (text);
    (void) scale;
    return 0;
}
