#include "shells/render/RenderCli.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
/** Renders a 10 ms gated note through vornex-render with the delay mixed so that the echo is
    as loud as the note (m = 2/3: dry 1 - m/2, echo m); returns channel 0. The note starts after
    100 ms, once the smoothed mix has settled. */
std::vector<float> renderDelayedNote (const char* bpm, const juce::StringArray& extra, int channels = 2)
{
    const auto dir = juce::File::createTempFile ("vnx-fx-render");
    dir.createDirectory();
    const auto events = dir.getChildFile ("events.txt");
    const auto out = dir.getChildFile ("out.wav");
    events.replaceWithText ("4800 on 60 127\n5280 off 60\n");

    juce::StringArray args { events.getFullPathName(), out.getFullPathName(), "--bpm", bpm, "--tail", "1.2",
                             "--block", "256", "--channels", juce::String (channels) };
    for (const char* s : { "key_on=0", "vca_mode=1", "chorus=0", "rev_mix=0", "del_mix=85", "del_fb=0", "master=90" })
        args.addArray ({ "--set", s });
    for (const auto& s : extra)
        args.addArray ({ "--set", s });

    std::vector<float> samples;
    if (vnx::render::runCommandLine (args) == 0)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
        if (reader != nullptr)
        {
            juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&b, 0, b.getNumSamples(), 0, true, true);
            samples.assign (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
        }
    }
    dir.deleteRecursively();
    return samples;
}

/** First sample at or after from whose magnitude reaches threshold, or -1. */
int onset (const std::vector<float>& v, size_t from, float threshold)
{
    for (size_t i = from; i < v.size(); ++i)
        if (std::abs (v[i]) >= threshold)
            return (int) i;
    return -1;
}
} // namespace

TEST (FxRender, DelayFollowsTheHostTempoWhenSyncedAndTheKnobWhenFree)
{
    // Half a beat at the host tempo, or 0.9 t + 20 ms unsynced: the echo of the short note
    // starts exactly one delay length after the note itself.
    const struct { const char* bpm; const char* sync; const char* time; int length; } cases[] = {
        { "120", "sync=1", "del_time=64", 12000 },
        { "90",  "sync=1", "del_time=64", 16000 },
        { "90",  "sync=0", "del_time=0",    960 },
        { "90",  "sync=0", "del_time=127", 44160 },
    };

    for (const auto& tc : cases)
    {
        for (int channels : { 1, 2 })
        {
            const auto v = renderDelayedNote (tc.bpm, { tc.sync, tc.time }, channels);
            ASSERT_GT (v.size(), 60000u) << tc.bpm;

            float peak = 0.0f;
            for (size_t i = 4800; i < 5280 + 480; ++i)
                peak = std::max (peak, std::abs (v[i]));
            ASSERT_GT (peak, 0.01f);

            const int note = onset (v, 0, 0.3f * peak);
            const int echo = onset (v, (size_t) note + 900, 0.3f * peak);
            EXPECT_NEAR (echo - note, tc.length, 1) << tc.bpm << " " << tc.sync << " " << tc.time << " ch " << channels;
        }
    }
}
