// Host state blobs: the envelope reader refuses exactly what it must, and whatever it accepts
// restores to a state that survives a round trip.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    auto xml = vnx::xmlFromStateBlob (data, (int) size);

    // the envelope rules: more than 8 bytes, the magic, a length from 1 to 2^31 - 1
    const bool envelopeOk = size > 8
                         && juce::ByteOrder::littleEndianInt (data) == 0x21324356
                         && (int) juce::ByteOrder::littleEndianInt (data + 4) > 0;
    if (! envelopeOk)
        vnxfuzz::require (xml == nullptr, "a bad envelope is refused");

    if (xml != nullptr)
        vnxfuzz::checkAccepted (*xml);

    return 0;
}
