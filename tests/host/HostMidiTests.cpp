// The sustain pedal and the pitch wheel through the BUILT VST3 and LV2, as a host plays them:
// the pedal holds a released key (its sound and its played notes on the MIDI output) until it
// goes up, and a full bend raises the pitch by two semitones.
#include <gtest/gtest.h>
#include "HostLoading.h"

#include <cmath>
#include <set>
#include <vector>

namespace
{
// The rate and block size given to the plug-in, and the scale for everything the tests count in
// blocks: 256 samples at 48 kHz last about 5.3 ms.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Format
{
    const char* name;
    // Picks the loader and the form of the host-side parameter id that findOurParameter compares
    // against.
    bool vst3;
};

// May return null when the bundle yields no plug-in, so each test asserts on the result before
// using it.
std::unique_ptr<juce::AudioPluginInstance> load (const Format& f)
{
   #if JUCE_WINDOWS
    return vnx::host::loadVst3 (kRate, kBlock);
   #else
    return f.vst3 ? vnx::host::loadVst3 (kRate, kBlock) : vnx::host::loadLv2 (kRate, kBlock);
   #endif
}

/** Prepared, one block run, then the given plain values. */
void prepareWith (juce::AudioPluginInstance& plugin, const Format& f, std::initializer_list<std::pair<const char*, float>> values)
{
    plugin.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);

    for (const auto& [id, plain] : values)
    {
        auto* p = vnx::host::findOurParameter (plugin, id, f.vst3);
        ASSERT_NE (p, nullptr) << id;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        // The host takes 0 to 1, so a plain value goes through the parameter's own range where
        // there is one, and otherwise through its text conversion.
        p->setValueNotifyingHost (ranged != nullptr ? ranged->convertTo0to1 (plain)
                                                    : p->getValueForText (juce::String (plain)));
    }
    buffer.clear();
    plugin.processBlock (buffer, midi);
}

/** The fundamental of a steady tone by autocorrelation: the first peak within 90 % of the
    highest, between 100 Hz and 2 kHz, interpolated. */
double fundamental (const std::vector<float>& x)
{
    const int minLag = (int) (kRate / 2000.0), maxLag = (int) (kRate / 100.0);
    // Every lag sums the same number of products, so the sums compare fairly. The furthest read, i
    // + lag = (n - 1) + (maxLag + 1), is the last sample of x.
    const int n = (int) x.size() - maxLag - 1;
    std::vector<double> r ((size_t) maxLag + 2, 0.0);
    // One lag beyond each end, as the peak test below looks at both neighbours.
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < n; ++i)
            r[(size_t) lag] += (double) x[(size_t) i] * x[(size_t) (i + lag)];

    double highest = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        highest = std::max (highest, r[(size_t) lag]);

    // The first strong peak, not the highest: two periods correlate about as well as one. At 220
    // Hz the period is 218.2 samples and its double, 436.4, is also within the 480 searched, which
    // would read as 110 Hz.
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[(size_t) lag] >= 0.9 * highest && r[(size_t) lag] >= r[(size_t) lag - 1] && r[(size_t) lag] >= r[(size_t) lag + 1])
        {
            const double a = r[(size_t) lag - 1], b = r[(size_t) lag], c = r[(size_t) lag + 1];
            // The top of a parabola through the three points, as an offset from lag: 0.8, 1.0, 0.9
            // give 0.5 * -0.1 / -0.3 = 0.17, towards the higher neighbour.
            const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
            return kRate / (lag + shift);
        }
    return 0.0;
}

const Format kFormats[] {
    { "VST3", true },
   #if ! JUCE_WINDOWS
    { "LV2", false },
   #endif
};
} // namespace

TEST (HostMidi, ThePedalHoldsAReleasedChordKeyUntilItGoesUp)
{
    for (const auto& f : kFormats)
    {
        SCOPED_TRACE (f.name);
        auto plugin = load (f);
        ASSERT_NE (plugin, nullptr);
        prepareWith (*plugin, f, {});

        // In blocks: the key goes up after about 0.21 s and the pedal after 0.64 s.
        constexpr int keyUp = 40, pedalUp = 120, end = 160;
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        // Multisets, so a note started or ended twice fails the comparison.
        std::multiset<int> on, off;
        float quietestHeld = 1.0f;

        for (int block = 0; block < end; ++block)
        {
            // processBlock leaves the plug-in's output in this same buffer, which must not be fed
            // back as input.
            midi.clear();
            if (block == 0)
            {
                // The pedal is down ten samples before the key.
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
            }
            if (block == keyUp)
                midi.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
            if (block == pedalUp)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);

            buffer.clear();
            plugin->processBlock (buffer, midi);
            if (block >= keyUp && block < pedalUp)
                quietestHeld = std::min (quietestHeld, buffer.getRMSLevel (0, 0, kBlock));

            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOn())
                    on.insert (m.getNoteNumber());
                else if (m.isNoteOff())
                {
                    EXPECT_EQ (block, pedalUp) << "note " << m.getNoteNumber() << " ended with the pedal down";
                    off.insert (m.getNoteNumber());
                }
            }
        }

        EXPECT_EQ (on, (std::multiset<int> { 62, 65, 69, 81 }));   // the D minor chord of the key
        EXPECT_EQ (off, on);
        EXPECT_GT (quietestHeld, 0.01f) << "the held chord fell silent with the pedal down";
        plugin->releaseResources();
    }
}

TEST (HostMidi, AFullBendRaisesThePitchByTwoSemitones)
{
    for (const auto& f : kFormats)
    {
        SCOPED_TRACE (f.name);
        auto plugin = load (f);
        ASSERT_NE (plugin, nullptr);
        // one plain note, no chorus: a steady tone to measure
        prepareWith (*plugin, f, { { "key_on", 0.0f }, { "chorus", 0.0f } });

        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> straight, bent;

        for (int block = 0; block < 120; ++block)
        {
            midi.clear();
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            // 16383 is the top of the 14-bit wheel range, whose centre is 8192.
            if (block == 60)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);

            buffer.clear();
            plugin->processBlock (buffer, midi);

            // steady stretches: after the attack, after the bend has eased in
            auto& into = block < 60 ? straight : bent;
            // Thirty blocks, 7680 samples, for each pitch.
            if ((block >= 30 && block < 60) || block >= 90)
                into.insert (into.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        }

        const double f0 = fundamental (straight), f1 = fundamental (bent);
        ASSERT_GT (f0, 0.0);
        ASSERT_GT (f1, 0.0);
        EXPECT_NEAR (f0, 220.0, 2.0);
        // In cents, 100 to the semitone: 220 Hz bent to 246.94 Hz gives 200.
        EXPECT_NEAR (1200.0 * std::log2 (f1 / f0), 200.0, 2.0);
        plugin->releaseResources();
    }
}
