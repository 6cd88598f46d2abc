#pragma once

// Black-box helpers for the voice tests: render an event list through vornex-render (in
// process) and read back the WAV and the played-note log; measure what came out.
#include "shells/render/RenderCli.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace vnxtest
{

struct Rendered
{
    std::vector<float> left;
    double rate = 48000.0;
    juce::StringArray log;   // "SAMPLE on|off NOTE VELOCITY" lines

    /** Peak magnitude over [from, to) seconds. */
    float peak (double from, double to) const
    {
        float m = 0.0f;
        for (auto i = first (from); i < last (to); ++i)
            m = std::max (m, std::abs (left[i]));
        return m;
    }

    /** RMS over [from, to) seconds. */
    double rms (double from, double to) const
    {
        double s = 0.0;
        const auto a = first (from), b = last (to);
        for (auto i = a; i < b; ++i)
            s += (double) left[i] * left[i];
        return b > a ? std::sqrt (s / (double) (b - a)) : 0.0;
    }

    size_t first (double t) const { return std::min (left.size(), (size_t) std::max (0.0, t * rate)); }
    size_t last (double t) const  { return std::min (left.size(), (size_t) std::max (0.0, t * rate)); }
};

/** Renders an event list (one event a line) with extra command-line options (e.g. "--set",
    "key_on=0"). Chorus is off unless the options turn it on, so pitch measurements are clean. */
inline Rendered renderEvents (const juce::String& events, juce::StringArray options, double rate = 48000.0)
{
    Rendered r;
    r.rate = rate;

    const auto dir = juce::File::createTempFile ("vnx-voice");
    dir.createDirectory();
    const auto in = dir.getChildFile ("events.txt");
    const auto out = dir.getChildFile ("out.wav");
    const auto logFile = dir.getChildFile ("log.txt");
    in.replaceWithText (events);

    juce::StringArray args { in.getFullPathName(), out.getFullPathName(), "--log-out", logFile.getFullPathName(),
                             "--rate", juce::String (rate), "--set", "chorus=0" };
    args.addArray (options);

    const int code = vnx::render::runCommandLine (args);
    EXPECT_EQ (code, 0) << args.joinIntoString (" ");

    juce::WavAudioFormat wav;
    if (std::unique_ptr<juce::AudioFormatReader> reader { wav.createReaderFor (out.createInputStream().release(), true) })
    {
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        r.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    }

    r.log.addLines (logFile.loadFileAsString());
    r.log.removeEmptyStrings();
    dir.deleteRecursively();
    return r;
}

/** Fundamental frequency from the rising zero crossings in [from, to) seconds, with linear
    interpolation between samples: exact to well below a hundredth of a cent for steady tones. */
inline double measureFrequency (const Rendered& r, double from, double to)
{
    double firstCrossing = -1.0, lastCrossing = -1.0;
    int crossings = 0;

    for (auto i = r.first (from) + 1; i < r.last (to); ++i)
    {
        const double a = r.left[i - 1], b = r.left[i];
        if (a < 0.0 && b >= 0.0)
        {
            const double t = (double) (i - 1) + a / (a - b);
            if (firstCrossing < 0.0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * r.rate / (lastCrossing - firstCrossing) : 0.0;
}

/** Magnitude of the component at freq Hz over [from, to) seconds (a single DFT bin). */
inline double toneLevel (const Rendered& r, double freq, double from, double to)
{
    double re = 0.0, im = 0.0;
    const auto a = r.first (from), b = r.last (to);
    const double w = 2.0 * 3.141592653589793 * freq / r.rate;
    for (auto i = a; i < b; ++i)
    {
        re += r.left[i] * std::cos (w * (double) i);
        im += r.left[i] * std::sin (w * (double) i);
    }
    return b > a ? 2.0 * std::sqrt (re * re + im * im) / (double) (b - a) : 0.0;
}

inline bool allFinite (const std::vector<float>& v)
{
    for (float x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}

} // namespace vnxtest
