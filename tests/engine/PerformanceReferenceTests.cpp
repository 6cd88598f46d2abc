// A long scripted performance through the whole processor (chord keys, modifier keys in ADD and
// CHORD mode, hold and its latches, synced and free strums, the strum plate in both modes, the
// arpeggio, the on-screen keyboard, plain notes, mono, key following), rendered with a fixed
// random seed and compared with a committed reference: the played-note log must be identical
// and every 512-sample window of each channel must keep its sum and its sum of magnitudes
// within 5e-7, which a change of 1e-6 in a single sample exceeds. The reference is the render of
// the baseline's voice lanes (SSE2), which every x86-64 processor runs alike; the AVX2 and
// AVX-512 lanes fuse multiply-adds and so round differently: where this processor has them,
// their render must play the same notes and stay within -120 dBFS of the baseline's, sample by
// sample.
//
// Setting VNX_WRITE_REFERENCE=1 writes the reference files from the current code instead.
#include "perform/PerformRig.h"

#include <cstdlib>
#include <cstring>

using namespace vnxtest;

namespace
{
constexpr int kWindow = 512;
constexpr double kTolerance = 5.0e-7;

const juce::File referenceFolder()
{
    return juce::File (VNX_SOURCE_DIR).getChildFile ("tests/engine/reference");
}

/** Every parameter set to a plain value, so the sound does not depend on any default. */
void setWholeSound (PerformRig& rig)
{
    static constexpr std::pair<const char*, int> sound[] = {
        { "lfo_rate", 52 }, { "lfo_delay", 20 }, { "range", 1 }, { "dco_lfo", 6 }, { "dco_pwm", 70 },
        { "pwm_src", 0 }, { "wave_pulse", 1 }, { "wave_saw", 1 }, { "dco_sub", 50 }, { "dco_noise", 12 },
        { "hpf", 1 }, { "vcf_freq", 84 }, { "vcf_res", 46 }, { "vcf_env", 52 }, { "vcf_pol", 0 },
        { "vcf_lfo", 10 }, { "vcf_kybd", 64 }, { "vca_mode", 0 }, { "vca_level", 100 },
        { "env_a", 8 }, { "env_d", 64 }, { "env_s", 80 }, { "env_r", 44 }, { "porta", 0 },
        { "chorus", 1 }, { "key_root", 2 }, { "key_scale", 1 }, { "key_on", 1 }, { "key_host", 0 },
        { "arp", 0 }, { "transpose", 0 }, { "spread", 2 }, { "invert", 1 }, { "strum", 3 },
        { "smooth", 0 }, { "mono", 0 }, { "sync", 1 }, { "mod_oct", 1 }, { "ext_mode", 0 },
        { "plate_hold", 0 }, { "plate_mode", 0 }, { "satch", 30 }, { "del_time", 40 },
        { "del_fb", 50 }, { "del_mix", 30 }, { "rev_time", 60 }, { "rev_size", 70 }, { "rev_mix", 25 },
        { "master", 100 },
    };
    static_assert (std::size (sound) == vnx::kNumParams);

    for (const auto& [id, value] : sound)
        rig.set (0, id, (float) value);
}

/** The performance, second by second (48 kHz, 120 BPM: one beat is 24000 samples). Modifier
    keys lie in 48..59, chord keys above. */
void script (PerformRig& r)
{
    constexpr int64_t s = 48000;
    setWholeSound (r);

    // Chord keys, synced strums, one chord handing over to the next and back.
    r.noteOn (1000, 62, 90);   r.noteOff (20000, 62);
    r.noteOn (24000, 65, 110); r.noteOn (36000, 69, 70); r.noteOff (44000, 69); r.noteOff (60000, 65);

    // Modifier keys in ADD mode on a held chord, then a modifier key alone (the modifier chord).
    r.noteOn (s + 24000, 64); r.noteOn (s + 36000, 50); r.noteOn (s + 42000, 53);
    r.noteOff (s + 50000, 50); r.noteOff (s + 56000, 53); r.noteOff (s + 62000, 64);
    r.noteOn (2 * s + 24000, 51); r.noteOff (2 * s + 40000, 51);

    // CHORD mode: the held chord is played again with each change.
    r.set (3 * s, "ext_mode", 1);
    r.noteOn (3 * s + 1000, 60, 100); r.noteOn (3 * s + 12000, 55); r.noteOff (3 * s + 30000, 55);
    r.noteOff (3 * s + 40000, 60);
    r.set (4 * s, "ext_mode", 0);

    // Free strums with humanising, a wider strum and another voicing.
    r.set (4 * s, "sync", 0); r.set (4 * s, "strum", 6); r.set (4 * s, "invert", -2); r.set (4 * s, "spread", 4);
    r.noteOn (4 * s + 2000, 67, 100); r.noteOff (4 * s + 30000, 67);
    r.noteOn (4 * s + 32000, 71, 80); r.noteOn (4 * s + 40000, 74, 90); r.noteOff (5 * s + 2000, 74); r.noteOff (5 * s + 6000, 71);
    r.set (5 * s + 20000, "sync", 1); r.set (5 * s + 20000, "strum", 3); r.set (5 * s + 20000, "invert", 1); r.set (5 * s + 20000, "spread", 2);

    // Hold: modifier keys toggle latches for the last chord's pitch class; the plate picks notes.
    r.set (6 * s, "plate_hold", 1);
    r.noteOn (6 * s + 1000, 62); r.noteOff (6 * s + 8000, 62);
    r.noteOn (6 * s + 10000, 50); r.noteOff (6 * s + 12000, 50);
    r.noteOn (6 * s + 20000, 54); r.noteOff (6 * s + 22000, 54);
    r.noteOn (6 * s + 30000, 62); r.noteOff (7 * s + 10000, 62);
    for (int zone = 0; zone < 12; ++zone)
        r.plate (7 * s + 12000 + zone * 1500, zone);
    r.plate (7 * s + 32000, -1);
    r.set (7 * s + 34000, "plate_mode", 1);
    for (int zone : { 11, 7, 3, 0, 5 })
        r.plate (7 * s + 36000 + zone * 700, zone);
    r.plate (8 * s + 6000, -1);
    r.set (8 * s + 8000, "plate_mode", 0);
    r.noteOn (8 * s + 10000, 49); r.noteOff (8 * s + 11000, 49);   // a latch with no chord held
    r.set (8 * s + 40000, "plate_hold", 0);

    // The arpeggio, synced then free, over two held chords.
    r.set (9 * s, "arp", 1); r.set (9 * s, "strum", 4);
    r.noteOn (9 * s + 2000, 62); r.noteOn (9 * s + 30000, 69); r.noteOff (10 * s + 20000, 69);
    r.set (10 * s + 30000, "sync", 0);
    r.noteOff (11 * s + 20000, 62);
    r.set (11 * s + 30000, "arp", 0); r.set (11 * s + 30000, "sync", 1); r.set (11 * s + 30000, "strum", 3);

    // The on-screen keyboard in key mode.
    r.screenKey (12 * s, 64, true); r.screenKey (12 * s + 20000, 64, false);

    // Plain notes, then mono with portamento.
    r.set (12 * s + 30000, "key_on", 0);
    r.noteOn (13 * s, 60, 100); r.noteOn (13 * s + 6000, 64, 80); r.noteOn (13 * s + 12000, 67, 60);
    r.noteOff (13 * s + 30000, 60); r.noteOff (13 * s + 32000, 64); r.noteOff (13 * s + 34000, 67);
    r.set (14 * s, "mono", 1); r.set (14 * s, "porta", 40);
    r.noteOn (14 * s + 1000, 48); r.noteOn (14 * s + 12000, 55); r.noteOff (14 * s + 20000, 55);
    r.noteOn (14 * s + 30000, 58); r.noteOff (15 * s, 48); r.noteOff (15 * s + 12000, 58);
    r.set (15 * s + 20000, "mono", 0); r.set (15 * s + 20000, "porta", 0);

    // Key following: plain notes of E major move the key, then chord keys play in it.
    r.set (16 * s, "key_host", 1);
    for (int i = 0; i < 24; ++i)
    {
        static constexpr int eMajor[] = { 64, 66, 68, 69, 71, 73, 75, 76 };
        const int64_t at = 16 * s + i * 6000;
        r.noteOn (at, eMajor[i % 8], 90);
        r.noteOff (at + 5000, eMajor[i % 8]);
    }
    r.set (19 * s, "key_on", 1); r.set (19 * s, "key_host", 0);
    r.noteOn (19 * s + 2000, 64); r.noteOff (19 * s + 30000, 64);
    r.noteOn (19 * s + 32000, 66); r.noteOff (20 * s + 10000, 66);
}

struct Rendered
{
    std::string notes;
    std::vector<double> windows;   // per channel, per window: sum, sum of magnitudes
    std::vector<std::vector<float>> channels;
};

Rendered renderPerformance (int laneWidth)
{
    PerformRig rig (256, 48000.0, 120.0);
    rig.processor->setRandomSeed (20260317);
    VNXTestAccess::voices (*rig.processor).laneWidth = laneWidth;
    script (rig);

    std::vector<std::vector<float>> channels (2);
    rig.onAudio = [&] (const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            channels[(size_t) c].insert (channels[(size_t) c].end(), b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    };
    rig.runUntil (22 * 48000);

    Rendered r;
    r.notes = describe (rig.log);
    for (const auto& channel : channels)
        for (size_t start = 0; start < channel.size(); start += kWindow)
        {
            double sum = 0.0, magnitude = 0.0;
            for (size_t i = start; i < std::min (channel.size(), start + kWindow); ++i)
            {
                sum += channel[i];
                magnitude += std::abs ((double) channel[i]);
            }
            r.windows.push_back (sum);
            r.windows.push_back (magnitude);
        }
    r.channels = std::move (channels);
    return r;
}

/** Index of the first window statistic that differs by more than the tolerance, or -1. */
long firstDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (! (std::abs (a[i] - b[i]) <= kTolerance))
            return (long) i;
    return -1;
}
} // namespace

TEST (PerformanceReference, NotesAndAudioMatchTheCommittedRender)
{
    const auto rendered = renderPerformance (2);
    const auto notesFile = referenceFolder().getChildFile ("performance_notes.txt");
    const auto audioFile = referenceFolder().getChildFile ("performance_windows.f64");

    if (std::getenv ("VNX_WRITE_REFERENCE") != nullptr)
    {
        referenceFolder().createDirectory();
        ASSERT_TRUE (notesFile.replaceWithText (rendered.notes, false, false, "\n"));
        ASSERT_TRUE (audioFile.replaceWithData (rendered.windows.data(), rendered.windows.size() * sizeof (double)));
        GTEST_SKIP() << "reference written";
    }

    ASSERT_TRUE (notesFile.existsAsFile()) << "run once with VNX_WRITE_REFERENCE=1";
    EXPECT_EQ (rendered.notes, notesFile.loadFileAsString().toStdString());

    juce::MemoryBlock data;
    ASSERT_TRUE (audioFile.loadFileAsData (data));
    std::vector<double> reference (data.getSize() / sizeof (double));
    std::memcpy (reference.data(), data.getData(), reference.size() * sizeof (double));

    // The render is a real performance: it sounds, and it sounds nearly all the way through.
    ASSERT_GT (reference.size(), 1000u);
    EXPECT_GT (std::count_if (reference.begin(), reference.end(), [] (double v) { return v > 1.0; }), (long) reference.size() / 4);

    const auto difference = firstDifference (rendered.windows, reference);
    EXPECT_EQ (difference, -1) << "window " << difference / 2 << " of " << reference.size() / 2
                               << (difference >= 0 && (size_t) difference < reference.size()
                                       ? ": " + std::to_string (rendered.windows[(size_t) difference]) + " vs "
                                             + std::to_string (reference[(size_t) difference])
                                       : std::string());

    // The comparison notices a change of 1e-6 in one sample, whichever window it falls in.
    auto nudged = reference;
    nudged[nudged.size() / 2] += 1.0e-6;
    EXPECT_NE (firstDifference (nudged, reference), -1);

    for (const int width : { 4, 8 })
    {
        if (width > vnx::VoicePool::widestLaneWidth())
            continue;
        const auto wide = renderPerformance (width);
        EXPECT_EQ (wide.notes, rendered.notes) << width << " lanes";
        ASSERT_EQ (wide.channels.size(), rendered.channels.size());
        double largest = 0.0;
        for (size_t c = 0; c < wide.channels.size(); ++c)
        {
            ASSERT_EQ (wide.channels[c].size(), rendered.channels[c].size());
            for (size_t i = 0; i < wide.channels[c].size(); ++i)
                largest = std::max (largest, (double) std::abs (wide.channels[c][i] - rendered.channels[c][i]));
        }
        EXPECT_LT (largest, 1.0e-6) << width << " lanes";
    }
}
