#pragma once

#include "../engine/NoteQueue.h"
#include "../engine/Parameters.h"

#include <array>
#include <atomic>

namespace vnx
{

/** One entry of the per-block log of played notes, which becomes the MIDI output. */
struct PlayedNote
{
    int offset = 0;
    int note = 0;
    int velocity = 0;
    bool noteOn = false;
};

struct PlayedNoteLog
{
    static constexpr int capacity = 192;
    std::array<PlayedNote, capacity> entries {};
    int count = 0;

    void add (int offset, int note, int velocity, bool noteOn) noexcept
    {
        if (count < capacity)
            entries[(size_t) count++] = { offset, note, velocity, noteOn };
    }

    void clear() noexcept { count = 0; }
};

/** The six-voice pool. Placeholder until the voice path lands: events are accepted and the
    pool renders silence. */
class VoicePool
{
public:
    static constexpr int numVoices = 6;

    explicit VoicePool (juce::Random& randomSource) : random (randomSource) {}

    void prepare (double newSampleRate) noexcept { juce::ignoreUnused (newSampleRate); }
    void beginBlock (const ParamSnapshot& params, double hostBpm) noexcept { juce::ignoreUnused (params, hostBpm); }
    void dispatchEvent (const BlockEvent& e, PlayedNoteLog& log) noexcept { juce::ignoreUnused (e, log); }

    /** One sample of the voice bus after normalisation, high-pass and VCA level. */
    double renderSample() noexcept { return 0.0; }

    void releaseAllGated() noexcept {}
    void resetNoteRefCounts() noexcept {}
    void clearMonoStack() noexcept {}

    /** End-of-block clean-up of the display notes. */
    void endBlock() noexcept {}

    std::array<std::atomic<int>, numVoices> voiceDisplayNotes { { -1, -1, -1, -1, -1, -1 } };

private:
    juce::Random& random;
};

} // namespace vnx
