// The voice's sound, measured on rendered WAV files (key mode off, chorus off).
#include "RenderHelpers.h"
#include "support/TestSupport.h"
#include "voice/VoiceMappings.h"

using vnxtest::measureFrequency;
using vnxtest::renderEvents;

namespace
{
    juce::StringArray opts (std::initializer_list<const char*> settings, double tail = 0.5)
    {
        juce::StringArray a { "--set", "key_on=0", "--tail", juce::String (tail) };
        for (auto* s : settings)
            a.addArray ({ "--set", s });
        return a;
    }

    double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

    /** Time of the last sample that is not exactly zero. */
    double lastSoundingTime (const vnxtest::Rendered& r)
    {
        for (size_t i = r.left.size(); i-- > 0;)
            if (r.left[i] != 0.0f)
                return (double) i / r.rate;
        return 0.0;
    }
}

TEST (VoiceSound, PitchTuningAndFootage)
{
    // A bright, steady saw: no vibrato, cutoff at its top.
    const auto bright = { "vcf_freq=127", "vcf_env=0", "env_a=0", "env_s=127" };
    struct Case { int note; const char* range; double expectedHz; };
    const Case cases[] = {
        { 69, "range=1", 440.0 },
        { 60, "range=1", 440.0 * std::exp2 ((-9.0 - 0.0249) / 12.0) },
        { 69, "range=0", 220.0 },
        { 69, "range=2", 880.0 },
        { 48, "range=1", 440.0 * std::exp2 ((-21.0 + 0.0027) / 12.0) },
    };

    for (const auto& c : cases)
    {
        auto o = opts (bright);
        o.addArray ({ "--set", c.range });
        const auto r = renderEvents ("0 on " + juce::String (c.note) + " 100\n", o, 48000.0);
        EXPECT_NEAR (cents (measureFrequency (r, 0.05, 0.45), c.expectedHz), 0.0, 0.05) << c.note << " " << c.range;
    }
}

TEST (VoiceSound, EnvelopeTimes)
{
    // Filter fixed (no envelope amount, cutoff at the top) so the level follows the amplifier.
    const auto flat = { "vcf_freq=127", "vcf_env=0" };

    // Attack 0: full level within four control steps (16.7 ms at 48 kHz).
    {
        auto o = opts (flat);
        o.addArray ({ "--set", "env_a=0", "--set", "env_s=127" });
        const auto r = renderEvents ("0 on 57 100\n", o);
        const double plateau = r.rms (0.3, 0.4);
        EXPECT_NEAR (r.rms (0.018, 0.118) / plateau, 1.0, 0.02);
        EXPECT_LT (r.rms (0.0, 0.01) / plateau, 0.7);
    }

    // Attack 127: linear rise over 3.183 s.
    {
        auto o = opts (flat, 3.7);
        o.addArray ({ "--set", "env_a=127", "--set", "env_s=127" });
        const auto r = renderEvents ("0 on 57 100\n", o, 48000.0);
        const double plateau = r.rms (3.4, 3.6);
        EXPECT_NEAR (r.rms (1.55, 1.65) / plateau, 1.6 / 3.183, 0.015);
        EXPECT_NEAR (r.rms (3.0, 3.1) / plateau, 3.05 / 3.183, 0.015);
        EXPECT_NEAR (r.rms (3.2, 3.3) / plateau, 1.0, 0.015);
    }

    // Decay 60: 933 ms time constant towards -0.04, reaching sustain 0 after about 3.04 s.
    {
        auto o = opts (flat, 3.5);
        o.addArray ({ "--set", "env_a=0", "--set", "env_d=60", "--set", "env_s=0" });
        const auto r = renderEvents ("0 on 57 100\n", o);
        auto level = [] (double t) { t -= 800.0 / 48000.0; return 1.04 * std::exp (-t / 0.933) - 0.04; };
        const double reference = r.rms (0.02, 0.07) / level (0.045);
        EXPECT_NEAR (r.rms (0.475, 0.525) / reference, level (0.5), 0.03);
        EXPECT_NEAR (r.rms (1.475, 1.525) / reference, level (1.5), 0.03);
        EXPECT_LT (r.peak (3.2, 3.4), 1e-4f);
    }

    // Release 127: from full level to the floor in about 27.8 s, then the voice goes quiet.
    {
        auto o = opts (flat, 29.0);
        o.addArray ({ "--set", "env_a=0", "--set", "env_s=127", "--set", "env_r=127" });
        const auto r = renderEvents ("0 on 57 100\n4800 off 57\n", o);
        EXPECT_NEAR (lastSoundingTime (r) - 0.1, 27.81, 0.05);
    }
}

TEST (VoiceSound, GateModeIgnoresTheEnvelopeTimes)
{
    auto o = opts ({ "vcf_freq=127", "vcf_env=0", "vca_mode=1", "env_a=127", "env_r=127", "env_s=0" });
    const auto r = renderEvents ("0 on 57 100\n24000 off 57\n", o);
    const double plateau = r.rms (0.3, 0.5);
    EXPECT_NEAR (r.rms (0.01, 0.02) / plateau, 1.0, 0.02);
    EXPECT_NEAR (lastSoundingTime (r) - 0.5, 0.025, 0.004);
}

TEST (VoiceSound, LfoRateFreeAndTempoLocked)
{
    // Full vibrato depth (375 cents): the pitch shows where the triangle is. It starts at the top
    // with every note and fades in over 0.4 s.
    struct Case { const char* what; juce::StringArray settings; double tail; double top, bottom, middle; };
    const Case cases[] = {
        { "lfo_rate 0 runs at 0.1 Hz", { "sync=0", "lfo_rate=0" }, 10.3, 10.0, 5.0, 2.5 },
        { "synced lfo_rate 64 at 120 BPM runs at 4 Hz", { "sync=1", "lfo_rate=64" }, 1.2, 1.0, 0.625, 0.6875 },
    };

    for (const auto& c : cases)
    {
        auto o = opts ({ "vcf_freq=127", "vcf_env=0", "env_a=0", "env_s=127", "dco_lfo=127" }, c.tail);
        for (const auto& s : c.settings)
            o.addArray ({ "--set", s });
        o.addArray ({ "--bpm", "120" });
        const auto r = renderEvents ("0 on 69 100\n", o);

        auto pitchAt = [&] (double t) { return cents (measureFrequency (r, t - 0.006, t + 0.006), 440.0); };
        EXPECT_NEAR (pitchAt (c.top), 375.0, 20.0) << c.what;
        EXPECT_NEAR (pitchAt (c.bottom), -375.0, 20.0) << c.what;
        EXPECT_NEAR (pitchAt (c.middle), 0.0, 60.0) << c.what;
    }
}

TEST (VoiceSound, HighResonanceOscillatesOnlyAboveTheEdge)
{
    // Excite the filter with a saw, then take the saw away while the key stays held: from 124
    // on the filter keeps ringing at about its cutoff; at 122 it dies away.
    for (int res : { 122, 124, 127 })
    {
        auto p = vnxtest::makeProcessor (48000.0, 480);
        for (auto [id, value] : { std::pair { "key_on", 0.0f }, { "chorus", 0.0f }, { "vcf_freq", 64.0f }, { "vcf_env", 0.0f },
                                  { "vcf_kybd", 0.0f }, { "env_a", 0.0f }, { "env_s", 127.0f }, { "vcf_res", (float) res } })
            vnxtest::setParam (*p, id, value);

        juce::AudioBuffer<float> b (2, 480);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p->processBlock (b, midi);
        for (int i = 0; i < 20; ++i)
        {
            midi.clear();
            p->processBlock (b, midi);
        }

        vnxtest::setParam (*p, "wave_saw", 0.0f);
        vnxtest::Rendered r;
        for (int i = 0; i < 200; ++i)   // two seconds
        {
            midi.clear();
            p->processBlock (b, midi);
            r.left.insert (r.left.end(), b.getReadPointer (0), b.getReadPointer (0) + 480);
        }

        if (res >= 124)
        {
            EXPECT_GT (r.rms (1.5, 2.0), 0.01) << res;
            EXPECT_NEAR (r.rms (1.5, 2.0) / r.rms (1.0, 1.5), 1.0, 0.05) << res;
            EXPECT_NEAR (measureFrequency (r, 1.0, 2.0) / 783.0, 1.0, 0.1) << res;
        }
        else
        {
            EXPECT_LT (r.rms (1.5, 2.0) / r.rms (1.0, 1.5), 0.2) << res;
        }
    }
}

TEST (VoiceSound, BusNormalisationFollowsTheVoiceCount)
{
    auto p = vnxtest::makeProcessor (48000.0, 512);
    vnxtest::setParam (*p, "key_on", 0.0f);
    vnxtest::setParam (*p, "env_a", 0.0f);
    vnxtest::setParam (*p, "env_s", 127.0f);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    for (int n = 0; n < 6; ++n)
        midi.addEvent (juce::MidiMessage::noteOn (1, 50 + n * 3, (juce::uint8) 100), 0);
    for (int i = 0; i < 60; ++i)
    {
        p->processBlock (b, midi);
        midi.clear();
    }
    EXPECT_NEAR (VNXTestAccess::voices (*p).busNormGain, 1.0 / std::sqrt (3.3), 1e-3);
}

TEST (VoiceSound, EveryKnobAtItsExtremesStaysFiniteAtEveryRate)
{
    // All voice knobs at 0, then at 127, with the choices at both ends, chords and extreme notes,
    // across sample rates and block sizes.
    const char* knobs[] = { "lfo_rate", "lfo_delay", "dco_lfo", "dco_pwm", "dco_sub", "dco_noise", "vcf_freq", "vcf_res",
                            "vcf_env", "vcf_lfo", "vcf_kybd", "vca_level", "env_a", "env_d", "env_s", "env_r", "porta" };
    const juce::String events = "0 on 0 100\n0 on 127 100\n10 on 60 100\n20 on 64 127\n30 on 67 1\n40 on 120 100\n"
                                "2000 on 5 100\n5000 off 0\n5000 off 127\n6000 off 60\n9000 off 64\n9000 off 120\n";

    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int extreme : { 0, 1 })
        {
            juce::StringArray o { "--set", "key_on=0", "--tail", "0.3", "--block", extreme ? "1000" : "17" };
            for (auto* k : knobs)
                o.addArray ({ "--set", juce::String (k) + "=" + (extreme ? "127" : "0") });
            for (auto* c : { "range", "pwm_src", "wave_pulse", "wave_saw", "hpf", "vcf_pol", "vca_mode", "sync" })
                o.addArray ({ "--set", juce::String (c) + "=" + (extreme ? (juce::String (c) == "hpf" ? "3" : juce::String (c) == "range" ? "2" : "1") : "0") });
            o.addArray ({ "--set", juce::String ("mono=") + (rate == 96000.0 ? "1" : "0") });

            const auto r = renderEvents (events, o, rate);
            EXPECT_FALSE (r.left.empty());
            EXPECT_TRUE (vnxtest::allFinite (r.left)) << rate << " extreme " << extreme;
            EXPECT_LT (r.peak (0.0, 10.0), 100.0f) << rate << " extreme " << extreme;
        }
    }
}

TEST (VoiceSound, GlideOnlyForLegatoNotesAndFootageReadAtNoteOn)
{
    // Mono, C3 held, then C4 pressed: with porta 127 (3 s time constant) the pitch is still near
    // C3 a tenth of a second later; with porta 0 it jumps.
    for (int porta : { 0, 127 })
    {
        auto o = opts ({ "mono=1", "vcf_freq=127", "vcf_env=0", "env_a=0", "env_s=127" }, 0.3);
        o.addArray ({ "--set", "porta=" + juce::String (porta) });
        const auto r = renderEvents ("0 on 48 100\n24000 on 60 100\n", o);
        const double before = measureFrequency (r, 0.2, 0.45);
        const double after = measureFrequency (r, 0.58, 0.62);
        if (porta == 0)
            EXPECT_NEAR (after / before, vnx::noteFrequency (60, 1) / vnx::noteFrequency (48, 1), 1e-4);
        else
            EXPECT_NEAR (after / before, 1.0 + 0.1 / 3.0, 0.01);   // an exponential approach in hertz
    }

    // A fresh (not legato) note never glides, and a held note keeps its pitch when the footage
    // changes; the next note uses the new footage.
    auto p = vnxtest::makeProcessor (48000.0, 256);
    vnxtest::setParam (*p, "key_on", 0.0f);
    vnxtest::setParam (*p, "porta", 127.0f);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    p->processBlock (b, midi);
    const auto& v0 = VNXTestAccess::voices (*p).voiceStates()[0];
    EXPECT_DOUBLE_EQ (v0.freqCurrent, 440.0);

    vnxtest::setParam (*p, "range", 2.0f);
    midi.clear();
    p->processBlock (b, midi);
    EXPECT_DOUBLE_EQ (v0.freqTarget, 440.0);

    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    p->processBlock (b, midi);
    EXPECT_DOUBLE_EQ (VNXTestAccess::voices (*p).voiceStates()[1].freqCurrent, 440.0);
}
