// Note allocation, stealing, reference counts, the mono path and the played-note log.
#include "RenderHelpers.h"
#include "support/TestSupport.h"

using vnxtest::renderEvents;

namespace
{
    const juce::StringArray plain { "--set", "key_on=0", "--block", "64", "--tail", "0.05" };
    const juce::StringArray mono  { "--set", "key_on=0", "--set", "mono=1", "--block", "64", "--tail", "0.05" };

    /** Runs one block of MIDI through a processor with key mode off. */
    void play (VNXProcessor& p, std::initializer_list<juce::MidiMessage> messages, int n = 64)
    {
        juce::AudioBuffer<float> b (2, n);
        juce::MidiBuffer midi;
        int pos = 0;
        for (const auto& m : messages)
            midi.addEvent (m, pos++);
        p.processBlock (b, midi);
    }

    juce::MidiMessage on (int note)  { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }
    juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }
}

TEST (VoicePool, LogShowsWhatThePoolPlayed)
{
    struct Case { const char* what; const char* events; juce::StringArray options; juce::StringArray log; };
    const Case cases[] = {
        { "note-on inside a block keeps its offset",
          "37 on 60 90\n100 off 60\n", plain, { "37 on 60 90", "100 off 60 0" } },
        { "a note-off nobody holds is ignored",
          "10 off 61\n20 on 60 90\n30 off 62\n40 off 60\n50 off 60\n", plain, { "20 on 60 90", "40 off 60 0" } },
        { "a key pressed twice is retriggered and ends at its first note-off",
          "0 on 60 90\n10 on 60 80\n20 off 60\n30 off 60\n", plain,
          { "0 on 60 90", "10 off 60 0", "10 on 60 80", "20 off 60 0" } },
        { "mono: hold C, press E, release E returns to C",
          "0 on 60 90\n100 on 64 91\n200 off 64\n300 off 60\n", mono,
          { "0 on 60 90", "100 off 60 0", "100 on 64 91", "200 off 64 0", "200 on 60 64", "300 off 60 0" } },
        { "mono: releasing a key that is not sounding changes nothing",
          "0 on 60 90\n100 on 64 91\n200 off 60\n300 off 64\n", mono,
          { "0 on 60 90", "100 off 60 0", "100 on 64 91", "300 off 64 0" } },
    };

    for (const auto& c : cases)
    {
        const auto r = renderEvents (c.events, c.options);
        EXPECT_EQ (r.log.joinIntoString (" | "), c.log.joinIntoString (" | ")) << c.what;
    }
}

TEST (VoicePool, NoteStartsAtItsSampleAndLateMidiIsClamped)
{
    // GATE mode and a pulse wave make the first sample of the voice audible.
    const auto r = renderEvents ("37 on 69 100\n", { "--set", "key_on=0", "--set", "vca_mode=1", "--set", "wave_saw=0",
                                                     "--set", "wave_pulse=1", "--block", "64", "--tail", "0.01" });
    ASSERT_GT (r.left.size(), 40u);
    for (int i = 0; i < 37; ++i)
        ASSERT_EQ (r.left[(size_t) i], 0.0f) << i;
    EXPECT_NE (r.left[37], 0.0f);

    auto p = vnxtest::makeProcessor (48000.0, 64);
    vnxtest::setParam (*p, "key_on", 0.0f);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 70);
    p->processBlock (b, midi);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 63);
}

TEST (VoicePool, AllocationStealingAndRetrigger)
{
    auto p = vnxtest::makeProcessor (48000.0, 64);
    vnxtest::setParam (*p, "key_on", 0.0f);
    vnxtest::setParam (*p, "env_r", 100.0f);
    auto& pool = VNXTestAccess::voices (*p);

    // Seven keys without releases: the seventh takes the first key's voice (oldest stamp).
    play (*p, { on (60), on (62), on (64), on (65), on (67), on (69) });
    for (int i = 0; i < 20; ++i)
        play (*p, {});
    const int held[] = { 60, 62, 64, 65, 67, 69 };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (pool.voiceDisplayNotes[i].load(), held[i]);
    play (*p, { on (71) });
    EXPECT_EQ (pool.voiceStates()[0].note, 71);
    EXPECT_EQ (pool.voiceDisplayNotes[0].load(), 71);

    // A key released and pressed again while still releasing comes back on its own voice
    // (voice 3, not the lower releasing voice 2), from the level it had reached.
    play (*p, { off (64) });
    EXPECT_EQ (pool.voiceStates()[2].envStage, vnx::envRelease);
    EXPECT_EQ (pool.voiceDisplayNotes[2].load(), -1);
    play (*p, { off (65) });
    for (int i = 0; i < 4; ++i)
        play (*p, {});
    const double levelBefore = pool.voiceStates()[3].envLevel;
    ASSERT_GT (levelBefore, 0.1);
    ASSERT_EQ (pool.voiceStates()[3].envStage, vnx::envRelease);
    play (*p, { on (65) });
    EXPECT_TRUE (pool.voiceStates()[3].gate);
    EXPECT_EQ (pool.voiceStates()[3].envStage, vnx::envAttack);
    EXPECT_GT (pool.voiceStates()[3].envLevel, levelBefore - 0.05);
    EXPECT_LE (pool.voiceStates()[3].envLevel, levelBefore + pool.voiceStates()[3].attackStep);

    // A new note takes the lowest-index releasing voice rather than stealing a held one.
    play (*p, { on (50) });
    EXPECT_EQ (pool.voiceStates()[2].note, 50);
}

TEST (VoicePool, AllReleasingTakesVoiceZeroAndIdleVoicesClearTheirDisplay)
{
    auto p = vnxtest::makeProcessor (48000.0, 64);
    vnxtest::setParam (*p, "key_on", 0.0f);
    vnxtest::setParam (*p, "env_r", 127.0f);
    auto& pool = VNXTestAccess::voices (*p);

    play (*p, { on (60), on (61), on (62), on (63), on (64), on (65) });
    play (*p, { off (60), off (61), off (62), off (63), off (64), off (65) });
    for (const auto& v : pool.voiceStates())
        EXPECT_EQ (v.envStage, vnx::envRelease);
    play (*p, { on (70) });
    EXPECT_EQ (pool.voiceStates()[0].note, 70);

    // A short release ends; the voice goes idle and its display entry stays -1.
    vnxtest::setParam (*p, "env_r", 0.0f);
    play (*p, { off (70) });
    for (int i = 0; i < 200; ++i)
        play (*p, {});
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (pool.voiceStates()[i].envStage, vnx::envIdle) << i;
        EXPECT_EQ (pool.voiceDisplayNotes[i].load(), -1) << i;
    }
}

TEST (VoicePool, ModeResetsAndFloodsStayBounded)
{
    auto p = vnxtest::makeProcessor (48000.0, 64);
    vnxtest::setParam (*p, "key_on", 0.0f);
    auto& pool = VNXTestAccess::voices (*p);

    play (*p, { on (60), on (60), on (62) });
    EXPECT_EQ (pool.noteRefCounts[60], 2);
    vnx::PlayedNoteLog released;
    pool.releaseAllGated (released);
    EXPECT_EQ (released.count, 2);   // 60 and 62 end downstream
    for (const auto& v : pool.voiceStates())
        EXPECT_FALSE (v.gate);
    EXPECT_EQ (pool.noteRefCounts[60], 0);

    // Out-of-range notes never reach a voice, and a note-on storm stays within the caps.
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    vnx::PlayedNoteLog log;
    pool.dispatchEvent ({ 0, 200, true, vnx::sourcePlain, 100 }, log);
    pool.dispatchEvent ({ 0, -5, true, vnx::sourceMono, 100 }, log);
    EXPECT_EQ (log.count, 0);

    vnxtest::setParam (*p, "mono", 1.0f);
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        for (int i = 0; i < 3000; ++i)
            midi.addEvent (on (i % 128), i % 64);
        p->processBlock (b, midi);
        EXPECT_LE (midi.getNumEvents(), vnx::PlayedNoteLog::capacity);
        EXPECT_TRUE (vnxtest::allFinite (b));
    }
    EXPECT_LE (pool.monoNoteStack.count, 128);
    EXPECT_LE (VNXTestAccess::noteQueue (*p).size(), vnx::NoteQueue::maxPending);
}

TEST (VoicePool, NonFiniteAndRunawayStatesReset)
{
    juce::Random random (7);
    vnx::VoicePool pool (random);
    pool.prepare (48000.0);
    auto params = vnx::ParamSnapshot::defaults();
    pool.beginBlock (params, 120.0);

    vnx::PlayedNoteLog log;
    pool.dispatchEvent ({ 0, 60, true, vnx::sourcePlain, 100 }, log);
    pool.dispatchEvent ({ 0, 64, true, vnx::sourcePlain, 100 }, log);
    auto& a = pool.voicesToChange()[0];
    auto& b = pool.voicesToChange()[1];

    // A runaway state is cleared at the next block boundary; a non-finite one as soon as it
    // reaches the output.
    a.ladderState = { 0.0, 150.0, 0.0, 0.0 };
    pool.beginBlock (params, 120.0);
    EXPECT_EQ (a.ladderState, (std::array<double, 4> { 0.0, 0.0, 0.0, 0.0 }));

    b.ladderState = { std::nan (""), 0.0, 0.0, 0.0 };
    b.vcaLevel = std::numeric_limits<double>::infinity();
    a.envLevel = std::nan ("");
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE (std::isfinite (pool.renderSample()));
    for (double s : b.ladderState)
        EXPECT_TRUE (std::isfinite (s));
    EXPECT_TRUE (std::isfinite (b.vcaLevel));
    EXPECT_TRUE (std::isfinite (a.envLevel));

    // Tempo from a host can be anything; the LFO stays below half the sample rate.
    pool.beginBlock (params, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (a.lfoPhaseInc));
    pool.beginBlock (params, 1e9);
    EXPECT_LE (a.lfoPhaseInc, 0.5);
}

TEST (VoicePool, ARunawayFilterInTheLanesResetsAtTheNextBlock)
{
    // Between runs the lanes hold the voices' newest state; the once-a-block check must look
    // there, at every lane width, and leave the other voices as they were.
    for (const int width : { 2, 4, 8 })
    {
        if (width > vnx::VoicePool::widestLaneWidth())
            continue;
        juce::Random random (7);
        vnx::VoicePool pool (random);
        pool.prepare (48000.0);
        pool.laneWidth = width;
        const auto params = vnx::ParamSnapshot::defaults();
        pool.beginBlock (params, 120.0);
        vnx::PlayedNoteLog log;
        pool.dispatchEvent ({ 0, 60, true, vnx::sourcePlain, 100 }, log);
        pool.dispatchEvent ({ 0, 64, true, vnx::sourcePlain, 100 }, log);

        double out[64];
        pool.renderBlock (out, 64);
        pool.voicesToChange()[0].ladderState = { 0.0, 1e6, 0.0, 0.0 };
        pool.renderBlock (out, 1);   // loads the lanes with the runaway state, which stays above the limit
        ASSERT_GT (std::abs (pool.voiceStates()[0].ladderState[1]), 100.0) << width;
        pool.renderBlock (out, 1);   // and leaves it in the lanes
        const auto secondVoice = pool.voiceStates()[1].ladderState;
        pool.renderBlock (out, 1);

        pool.beginBlock (params, 120.0);
        EXPECT_EQ (pool.voiceStates()[0].ladderState, (std::array<double, 4> { 0.0, 0.0, 0.0, 0.0 })) << width;
        EXPECT_NE (pool.voiceStates()[1].ladderState, secondVoice) << width;   // it ran on, untouched
        EXPECT_NE (pool.voiceStates()[1].ladderState, (std::array<double, 4> { 0.0, 0.0, 0.0, 0.0 })) << width;
    }
}

namespace
{
/** The AVX2 and AVX-512 lanes fuse multiply-adds, so they round differently from the
    voice-by-voice chain; the SSE2 lanes round exactly like it. Samples of the fused lanes must
    stay within 1e-6 (-120 dBFS) of the chain's, where anything the lanes did differently
    (a state not carried, a step taken on another sample) shows as a far larger difference. */
bool sameSample (double expected, double actual, int width) noexcept
{
    return width == 2 ? expected == actual : std::abs (expected - actual) <= 1.0e-6;
}

/** The same for a filter state, which reaches the bus scaled down by the amplifier, the voice
    gain and the bus normalisation (about 1/20 at full level). A self-oscillating filter's phase
    drifts apart slowly between the two roundings. */
bool sameFilterState (double expected, double actual, int width) noexcept
{
    return width == 2 ? expected == actual : std::abs (expected - actual) <= 1.0e-4;
}
} // namespace

TEST (VoicePool, BlockRendererMatchesTheVoiceByVoiceChain)
{
    // The processor renders the voices in lanes (renderBlock); each sample must equal what the
    // plain voice-by-voice chain (renderSample) gives (bit for bit, or within the fused lanes'
    // rounding: sameSample), through note-ons and offs mid-block, steals, glides, pitch bends,
    // GATE mode, fades to idle (also of some voices while the others still sound), drift
    // redraws and fault resets.
    using P = vnx::P;
    struct Setting { P id; float value; };
    // releaseAt: the block where every key lets go; quietAfter: no note events after it, so the
    // voices end one by one inside runs while the others are still in their release.
    struct Case { const char* what; std::vector<Setting> settings; int blocks = 400; int releaseAt = 331; bool quietAfter = false; };
    const Case cases[] = {
        { "defaults", {} },
        { "worst case", { { P::wave_pulse, 1 }, { P::dco_sub, 127 }, { P::dco_noise, 64 }, { P::dco_lfo, 40 }, { P::vcf_res, 127 },
                          { P::vcf_env, 60 }, { P::vcf_lfo, 60 }, { P::lfo_rate, 80 }, { P::env_a, 30 }, { P::env_s, 40 } } },
        { "gate mode, glide, manual width", { { P::vca_mode, 1 }, { P::porta, 90 }, { P::pwm_src, 1 }, { P::dco_pwm, 60 },
                                              { P::wave_saw, 0 }, { P::wave_pulse, 1 }, { P::hpf, 0 } } },
        { "extremes", { { P::vcf_freq, 127 }, { P::vcf_kybd, 127 }, { P::vcf_pol, 1 }, { P::vcf_env, 127 }, { P::dco_lfo, 127 },
                        { P::lfo_rate, 127 }, { P::lfo_delay, 0 }, { P::env_a, 0 }, { P::env_d, 0 }, { P::env_s, 0 },
                        { P::env_r, 0 }, { P::dco_pwm, 127 }, { P::hpf, 3 }, { P::range, 2 } } },
        { "voices ending one by one", { { P::env_r, 0 } }, 800, 400, true },
    };

    // Every lane width where this processor can run them.
    for (const int width : { 2, 4, 8 })
    for (const auto& c : cases)
    {
        if (width > vnx::VoicePool::widestLaneWidth())
            continue;
        auto params = vnx::ParamSnapshot::defaults();
        for (const auto& s : c.settings)
            params.values[(size_t) s.id] = s.value;

        juce::Random randomA (11), randomB (11);
        vnx::VoicePool a (randomA), b (randomB);
        a.prepare (44100.0);
        b.prepare (44100.0);
        b.laneWidth = width;
        vnx::PlayedNoteLog log;
        double buffer[64];

        for (int blockIndex = 0; blockIndex < c.blocks; ++blockIndex)
        {
            if (blockIndex == 150)
            {
                // A fault from outside: both pools must recover the same way.
                for (auto* pool : { &a, &b })
                {
                    auto& voices = pool->voicesToChange();
                    voices[1].ladderState[2] = std::nan ("");
                    voices[2].vcaLevel = std::numeric_limits<double>::infinity();
                    voices[3].driftCents = voices[3].driftTargetCents;
                }
            }

            if (blockIndex == c.releaseAt)
            {
                for (auto* pool : { &a, &b })
                    pool->releaseAllGated (log);
            }

            if (blockIndex == 100 || blockIndex == 250)
            {
                // The pitch wheel moves: both pools ease the bend alike.
                a.setPitchBend (blockIndex == 100 ? 1.3 : -2.0);
                b.setPitchBend (blockIndex == 100 ? 1.3 : -2.0);
            }

            a.beginBlock (params, 120.0);
            b.beginBlock (params, 120.0);

            // Runs between events, as the processor renders them.
            const int eventAt = 7 + blockIndex % 50;
            const bool hasEvent = blockIndex % 3 == 0 && ! (c.quietAfter && blockIndex >= c.releaseAt);
            const vnx::BlockEvent e { eventAt, 40 + (blockIndex * 7) % 30, blockIndex % 9 < 6, vnx::sourcePlain, 100 };

            for (int s = 0; s < 64; ++s)
            {
                if (hasEvent && s == eventAt)
                    a.dispatchEvent (e, log);
                const double expected = a.renderSample();
                ASSERT_EQ (expected, expected) << c.what;
                buffer[s] = expected;
            }

            int start = 0;
            if (hasEvent)
            {
                double beforeEvent[64];
                b.renderBlock (beforeEvent, eventAt);
                b.dispatchEvent (e, log);
                start = eventAt;
                for (int s = 0; s < eventAt; ++s)
                    ASSERT_PRED3 (sameSample, buffer[s], beforeEvent[s], width) << c.what << " (" << width << " lanes)" << " block " << blockIndex << " sample " << s;
            }
            double run[64];
            b.renderBlock (run, 64 - start);
            for (int s = start; s < 64; ++s)
                ASSERT_PRED3 (sameSample, buffer[s], run[s - start], width) << c.what << " (" << width << " lanes)" << " block " << blockIndex << " sample " << s;

            a.endBlock();
            b.endBlock();
        }

        for (size_t i = 0; i < a.voiceStates().size(); ++i)
        {
            EXPECT_PRED3 (sameSample, a.voiceStates()[i].phase, b.voiceStates()[i].phase, width) << c.what;
            for (size_t k = 0; k < 4; ++k)
                EXPECT_PRED3 (sameFilterState, a.voiceStates()[i].ladderState[k], b.voiceStates()[i].ladderState[k], width) << c.what;
            EXPECT_PRED3 (sameSample, a.voiceStates()[i].envLevel, b.voiceStates()[i].envLevel, width) << c.what;
            EXPECT_EQ (a.voiceStates()[i].stepCounter, b.voiceStates()[i].stepCounter) << c.what;
            EXPECT_EQ (a.voiceStates()[i].driftTargetCents, b.voiceStates()[i].driftTargetCents) << c.what;
        }
    }
}

TEST (VoicePool, SilentRunsMatchTheVoiceByVoiceChainAfterTheVoicesFallIdle)
{
    // Once every voice is idle, renderBlock skips the voices and, when the bus gain and the
    // high-pass have stopped moving, repeats the last sample, in later runs too. The chain must
    // not tell: through the release, the fade to idle and the long settle of the bus gain and
    // filter states, each sample equals the voice-by-voice chain's (sameSample), at every
    // high-pass position; and once settled, moving the high-pass and the level, and a new
    // chord, are heard as the chain hears them.
    for (const int hpf : { 0, 1, 2, 3 })
    for (const int width : { 2, 4, 8 })
    {
        if (width > vnx::VoicePool::widestLaneWidth())
            continue;
        auto params = vnx::ParamSnapshot::defaults();
        params.values[(size_t) vnx::P::hpf] = (float) hpf;
        params.values[(size_t) vnx::P::env_r] = 20.0f;

        juce::Random randomA (5), randomB (5);
        vnx::VoicePool a (randomA), b (randomB);
        a.prepare (48000.0);
        b.prepare (48000.0);
        b.laneWidth = width;
        vnx::PlayedNoteLog log;

        for (int blockIndex = 0; blockIndex < 1300; ++blockIndex)
        {
            if (blockIndex == 600)
            {
                EXPECT_TRUE (std::none_of (b.voiceStates().begin(), b.voiceStates().end(), [] (const vnx::Voice& v) { return v.isActive(); }));
                EXPECT_PRED3 (sameSample, a.highPass.shelfState, b.highPass.shelfState, width);
                EXPECT_PRED3 (sameSample, a.highPass.hpState, b.highPass.hpState, width);
                params.values[(size_t) vnx::P::hpf] = (float) ((hpf + 2) % 4);
                params.values[(size_t) vnx::P::vca_level] = 60.0f;
            }
            a.beginBlock (params, 120.0);
            b.beginBlock (params, 120.0);
            for (const int note : { 48, 52, 55 })
            {
                const vnx::BlockEvent e { 0, note, blockIndex == 0 || blockIndex == 1200, vnx::sourcePlain, 100 };
                if (blockIndex == 0 || blockIndex == 10 || blockIndex == 1200 || blockIndex == 1210)
                {
                    a.dispatchEvent (e, log);
                    b.dispatchEvent (e, log);
                }
            }

            double run[64];
            b.renderBlock (run, 64);
            for (int s = 0; s < 64; ++s)
                ASSERT_PRED3 (sameSample, a.renderSample(), run[s], width) << "hpf " << hpf << " block " << blockIndex << " sample " << s;
            ASSERT_EQ (a.busNormGain, b.busNormGain);
            a.endBlock();
            b.endBlock();
        }
    }
}
