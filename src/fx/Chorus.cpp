#include "Chorus.h"

#include <algorithm>

namespace vnx
{

void ChorusState::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    // 20 ms of memory rounded up to a power of two, so the read index wraps with a mask.
    const int wanted = std::max (1, (int) (0.02 * sampleRate));
    int size = 1;
    while (size < wanted)
        size <<= 1;

    buffer.assign ((size_t) size, 0.0f);
    mask = size - 1;
    writeIndex = 0;

    // 6 kHz, or just under Nyquist at very low rates. States and LFO phase carry on.
    const double cutoff = std::min (0.45 * sampleRate, 6000.0);
    const double t = std::tan (3.14159265358979323846 * cutoff / sampleRate);
    for (auto& f : filters)
        f.coefficient = t / (1.0 + t);

    setMode (mode);
}

} // namespace vnx
