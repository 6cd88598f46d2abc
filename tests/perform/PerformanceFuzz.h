#pragma once

// Random performances through the processor's public calls only (processBlock with MIDI,
// parameters, plate gestures, program changes as MIDI, prepareToPlay and state loads), each
// checked for the note-pairing guarantee: the MIDI output never starts a note it holds or ends
// one it does not, and once every key, the pedal, the plate and the hold are released and the
// queue has drained, no output note is held and the voices are silent (a probe sound with full
// sustain and no effects makes any voice still gated audible).
//
// A performance is a pure function of its seed: the processor's random source is seeded too.
// With VNX_FUZZ_TRACE set, every note of the output is printed as it is played.
#include "engine/VNXProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vnxfuzz
{

struct Event
{
    enum Kind { noteOn, noteOff, controller, program, plate, param, prepare, state };

    int64_t at = 0;
    Kind kind = noteOn;
    int a = 0;              // note, controller, program, plate zone (-1 release), parameter index
    int b = 0;              // velocity, controller value, plain parameter value
    int channel = 1;
    bool essential = false; // part of releasing everything: never shrunk away
};

struct Performance
{
    uint64_t seed = 0;
    double rate = 48000.0;
    double bpm = 120.0;
    int preparedBlock = 2048;
    std::vector<int> blocks;         // block sizes 0..2048, used in turn
    std::vector<Event> events;       // in time order
    int64_t releaseAt = 0;           // everything is released here
    int64_t settledAt = 0;           // and the probe sound is set for good here
    int64_t length = 0;              // the longest the queue may take to drain
};

/** The parameters a performance changes, with their plain ranges. */
inline const std::vector<int>& performParams()
{
    static const std::vector<int> ids = [] {
        std::vector<int> r;
        for (const char* id : { "key_on", "mono", "arp", "ext_mode", "mod_oct", "plate_hold", "plate_mode", "sync",
                                "strum", "key_root", "key_scale", "transpose", "spread", "invert", "smooth", "key_host" })
            r.push_back (vnx::findParamIndex (id));
        return r;
    }();
    return ids;
}

inline Performance makePerformance (uint64_t seed)
{
    std::mt19937_64 rng (seed);
    auto within = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    auto chance = [&rng] (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; };

    Performance p;
    p.seed = seed;
    constexpr double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0 };
    p.rate = chance (0.9) ? rates[within (0, 3)] : rates[within (4, 5)];
    p.bpm = within (40, 240);
    p.preparedBlock = chance (0.5) ? 2048 : within (1, 2048);

    for (int i = 0, count = within (1, 24); i < count; ++i)
        p.blocks.push_back (chance (0.05) ? 0 : chance (0.3) ? within (1, 32) : within (1, 2048));
    if (std::all_of (p.blocks.begin(), p.blocks.end(), [] (int b) { return b == 0; }))
        p.blocks.push_back (within (1, 2048));

    const auto playing = (int64_t) (p.rate * within (5, 40) / 100.0);
    int64_t t = 0;
    std::vector<int> down;       // keys held, each once
    auto param = [] (const char* id) { return vnx::findParamIndex (id); };
    auto randomKey = [&] {
        const int kind = within (0, 9);
        if (kind < 3)
            return within (36, 71);      // the modifier octaves
        if (kind < 9)
            return within (36, 84);      // chord keys and plain notes
        return within (0, 127);
    };

    // The starting parameters.
    for (int index : performParams())
        if (chance (0.5))
            p.events.push_back ({ 0, Event::param, index, within (vnx::kParamSpecs[(size_t) index].minValue,
                                                                    vnx::kParamSpecs[(size_t) index].maxValue) });

    while (t < playing)
    {
        t += within (0, (int) (p.rate * 0.03));
        const int what = within (0, 99);

        if (what < 45)
        {
            const bool release = ! down.empty() && (down.size() >= 7 || chance (0.45));
            if (release)
            {
                const auto it = down.begin() + within (0, (int) down.size() - 1);
                const bool zeroVelocity = chance (0.2);
                p.events.push_back ({ t, zeroVelocity ? Event::noteOn : Event::noteOff, *it, 0, within (1, 16) });
                down.erase (it);
            }
            else
            {
                const int note = randomKey();
                if (std::find (down.begin(), down.end(), note) == down.end())
                    down.push_back (note);
                p.events.push_back ({ t, Event::noteOn, note, within (1, 127), within (1, 16) });
            }
        }
        else if (what < 55)
            p.events.push_back ({ t, Event::plate, chance (0.3) ? -1 : within (0, 11) });
        else if (what < 80)
        {
            const int index = performParams()[(size_t) within (0, (int) performParams().size() - 1)];
            const auto& spec = vnx::kParamSpecs[(size_t) index];
            p.events.push_back ({ t, Event::param, index, within (spec.minValue, spec.maxValue) });
        }
        else if (what < 90)
            p.events.push_back ({ t, Event::controller, 64, chance (0.5) ? within (64, 127) : within (0, 63), within (1, 16) });
        else if (what < 93)
            p.events.push_back ({ t, Event::controller, chance (0.5) ? 120 : 123, 0, within (1, 16) });
        else if (what < 94)
            p.events.push_back ({ t, Event::program, within (0, 8), 0, within (1, 16) });
        else if (what < 95)
            p.events.push_back ({ t, chance (0.5) ? Event::prepare : Event::state });
        else if (what < 97)
            p.events.push_back ({ t, Event::controller, within (0, 127), within (0, 127), within (1, 16) });   // ignored ones
        else
        {
            // A chord key, a modifier and another chord key close together (one block).
            const int base = 36 + 12 * within (0, 2);
            for (int note : { within (base + 12, base + 30), within (base, base + 11), within (base + 12, base + 30) })
            {
                t += within (0, 600);
                if (std::find (down.begin(), down.end(), note) == down.end())
                    down.push_back (note);
                p.events.push_back ({ t, Event::noteOn, note, within (1, 127), 1 });
            }
        }
    }

    // Everything released: keys, pedal, plate, hold and arpeggio; then a probe sound that
    // makes a voice still gated audible and nothing else: no effects, and the amplifier in
    // GATE mode, fully open while a voice is gated and closed within a few ms after.
    p.releaseAt = t + 1;
    std::vector<Event> end;
    // Every key comes up (also those never pressed), so that a shrunk performance that lost
    // a key's release still ends with everything released.
    for (int note = 0; note < 128; ++note)
        end.push_back ({ p.releaseAt, Event::noteOff, note, 0, 1, true });
    end.push_back ({ p.releaseAt, Event::controller, 64, 0, 1, true });
    end.push_back ({ p.releaseAt, Event::plate, -1, 0, 1, true });
    // The probe is set again after the block that holds the release: a program change just
    // before it loads after that block.
    for (const int64_t at : { p.releaseAt, p.releaseAt + 2049 })
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, int>> {
                 { "plate_hold", 0 }, { "arp", 0 }, { "chorus", 0 }, { "del_mix", 0 }, { "rev_mix", 0 }, { "satch", 0 },
                 { "env_a", 0 }, { "env_s", 127 }, { "env_r", 0 }, { "vca_mode", 1 }, { "vca_level", 100 },
                 { "vcf_freq", 127 }, { "wave_saw", 1 }, { "hpf", 0 }, { "master", 100 } })
            end.push_back ({ at, Event::param, param (id), value, 1, true });
    p.events.insert (p.events.end(), end.begin(), end.end());

    // The hold's latch preview lasts 0.8 s; an arpeggio note at 40 BPM sounds for 1.8 s.
    p.settledAt = p.releaseAt + 2049;
    p.length = p.settledAt + (int64_t) (2.5 * p.rate);
    return p;
}

struct Outcome
{
    bool ok = true;
    std::string fault;
};

/** Plays a performance on a fresh processor and checks it. */
inline Outcome play (const Performance& p)
{
    struct PlayHead final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        int64_t position = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeInSamples (position);
            info.setIsPlaying (true);
            return info;
        }
    };

    static const juce::MemoryBlock initialState = [] {
        VNXProcessor fresh;
        juce::MemoryBlock blob;
        fresh.getStateInformation (blob);
        return blob;
    }();

    auto processor = std::make_unique<VNXProcessor>();
    PlayHead head;
    head.bpm = p.bpm;
    processor->setPlayHead (&head);
    processor->setRandomSeed ((juce::int64) p.seed);
    processor->setRateAndBufferSizeDetails (p.rate, p.preparedBlock);
    processor->prepareToPlay (p.rate, p.preparedBlock);

    Outcome out;
    auto fail = [&out] (int64_t at, const std::string& what)
    {
        if (out.ok)
        {
            out.ok = false;
            out.fault = "at sample " + std::to_string (at) + ": " + what;
        }
    };

    std::array<bool, 128> held {};
    std::vector<float> storage (2 * 2048);
    juce::MidiBuffer midi;
    size_t next = 0, blockIndex = 0;
    float peak = 0.0f;

    // Once settled, the output must come to hold no note; 60 ms later (the amplifiers have
    // closed) the voices must be silent for 50 ms.
    int64_t quietFrom = -1, probeEnd = -1;
    const auto releaseTail = (int64_t) (0.06 * p.rate), probeLength = (int64_t) (0.05 * p.rate);

    for (int64_t pos = 0; (probeEnd < 0 || pos < probeEnd) && out.ok;)
    {
        if (probeEnd < 0 && pos >= p.length)
            break;

        const int n = (int) std::min<int64_t> (p.blocks[blockIndex++ % p.blocks.size()], (probeEnd >= 0 ? probeEnd : p.length) - pos);
        midi.clear();

        while (next < p.events.size() && p.events[next].at < pos + std::max (n, 1))
        {
            const auto& e = p.events[next++];
            const int offset = (int) std::clamp<int64_t> (e.at - pos, 0, std::max (0, n - 1));
            switch (e.kind)
            {
                case Event::noteOn:     midi.addEvent (juce::MidiMessage::noteOn (e.channel, e.a, (juce::uint8) e.b), offset); break;
                case Event::noteOff:    midi.addEvent (juce::MidiMessage::noteOff (e.channel, e.a), offset); break;
                case Event::controller: midi.addEvent (juce::MidiMessage::controllerEvent (e.channel, e.a, e.b), offset); break;
                case Event::program:    midi.addEvent (juce::MidiMessage::programChange (e.channel, e.a), offset); break;
                case Event::plate:      processor->pushPlateGesture (e.a); break;
                case Event::prepare:    processor->prepareToPlay (p.rate, p.preparedBlock); break;
                case Event::state:      processor->setStateInformation (initialState.getData(), (int) initialState.getSize()); break;
                case Event::param:
                {
                    auto* param = processor->getParameters()[e.a];
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                    param->setValueNotifyingHost (ranged->convertTo0to1 ((float) e.b));
                    break;
                }
            }
        }

        float* channels[] = { storage.data(), storage.data() + 2048 };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        head.position = pos;
        processor->processBlock (buffer, midi);

        for (const auto m : midi)
        {
            const auto& msg = m.getMessage();
            if (! msg.isNoteOnOrOff())
                continue;
            const int note = msg.getNoteNumber();
            const int64_t at = pos + m.samplePosition;
            if (m.samplePosition < 0 || m.samplePosition >= std::max (n, 1))
                fail (at, "output event outside its block");
            if (msg.isNoteOn() && held[(size_t) note])
                fail (at, "note-on " + std::to_string (note) + " while the output holds it");
            if (msg.isNoteOff() && ! held[(size_t) note])
                fail (at, "note-off " + std::to_string (note) + " that the output does not hold");
            held[(size_t) note] = msg.isNoteOn();
            if (std::getenv ("VNX_FUZZ_TRACE") != nullptr)
                std::fprintf (stderr, "%lld %s %d (block %d)\n", (long long) at, msg.isNoteOn() ? "on" : "off", note, n);
        }

        processor->handlePendingUpdatesNow();

        for (int i = 0; i < n; ++i)
        {
            const float x = std::max (std::abs (storage[(size_t) i]), std::abs (storage[2048 + (size_t) i]));
            if (! std::isfinite (x))
                fail (pos + i, "non-finite output");
            if (quietFrom >= 0 && pos + i >= quietFrom + releaseTail)
                peak = std::max (peak, x);
        }

        pos += n;

        if (pos >= p.settledAt && quietFrom < 0 && std::none_of (held.begin(), held.end(), [] (bool h) { return h; }))
        {
            quietFrom = pos;
            probeEnd = pos + releaseTail + probeLength;
        }
    }

    processor->setPlayHead (nullptr);
    if (! out.ok)
        return out;

    for (int note = 0; note < 128; ++note)
        if (held[(size_t) note])
            fail (p.length, "stuck: the output still holds note " + std::to_string (note));
    if (quietFrom < 0)
        fail (p.length, "stuck: the output never came to hold no note");
    if (peak > 1.0e-3f)
        fail (p.length, "stuck: a voice still sounds after everything was released (peak " + std::to_string (peak) + ")");
    return out;
}

/** The performance with as few non-essential events as still fail (any fault). */
inline Performance shrink (Performance p, int maxRuns = 400)
{
    int runs = 0;
    for (size_t chunk = p.events.size() / 2; chunk >= 1 && runs < maxRuns; chunk /= 2)
    {
        for (size_t start = 0; start < p.events.size() && runs < maxRuns;)
        {
            auto trial = p;
            size_t removed = 0;
            for (size_t i = start; i < trial.events.size() && removed < chunk;)
            {
                if (trial.events[i].essential)
                {
                    ++i;
                    continue;
                }
                trial.events.erase (trial.events.begin() + (long) i);
                ++removed;
            }
            if (removed == 0)
                break;

            ++runs;
            if (! play (trial).ok)
                p = trial;               // keep the smaller one, same start
            else
                start += chunk;
        }
    }
    return p;
}

/** The performance as text: a header, then one event a line in the renderer's event-list words. */
inline std::string describe (const Performance& p)
{
    std::string s = "# seed " + std::to_string (p.seed) + ", rate " + std::to_string ((int) p.rate) + " Hz, "
                  + std::to_string ((int) p.bpm) + " BPM, prepared for " + std::to_string (p.preparedBlock) + ", blocks";
    for (int b : p.blocks)
        s += " " + std::to_string (b);
    s += ", everything released at " + std::to_string (p.releaseAt) + "\n";

    for (const auto& e : p.events)
    {
        if (e.essential)
            continue;
        s += std::to_string (e.at) + " ";
        switch (e.kind)
        {
            case Event::noteOn:     s += "on " + std::to_string (e.a) + " " + std::to_string (e.b); break;
            case Event::noteOff:    s += "off " + std::to_string (e.a); break;
            case Event::controller: s += "cc " + std::to_string (e.a) + " " + std::to_string (e.b); break;
            case Event::program:    s += "pc " + std::to_string (e.a); break;
            case Event::plate:      s += e.a < 0 ? std::string ("plate release") : "plate " + std::to_string (e.a); break;
            case Event::param:      s += "set " + std::string (vnx::kParamSpecs[(size_t) e.a].id) + " " + std::to_string (e.b); break;
            case Event::prepare:    s += "# prepareToPlay"; break;
            case Event::state:      s += "# state load"; break;
        }
        if (e.channel != 1 && (e.kind == Event::noteOn || e.kind == Event::noteOff || e.kind == Event::controller))
            s += "   # channel " + std::to_string (e.channel);
        s += "\n";
    }
    return s;
}

/** Plays performances seed, seed + 1, ... for count runs or until `keepGoing` says stop;
    returns the first failure (shrunk) as text, or an empty string. */
inline std::string run (uint64_t seed, int64_t count, int64_t& played, const std::function<bool()>& keepGoing = {})
{
    played = 0;
    for (int64_t i = 0; i < count && (! keepGoing || keepGoing()); ++i)
    {
        const auto performance = makePerformance (seed + (uint64_t) i);
        ++played;
        const auto outcome = play (performance);
        if (! outcome.ok)
        {
            const auto small = shrink (performance);
            const auto smallOutcome = play (small);
            return "performance seed " + std::to_string (performance.seed) + " failed " + outcome.fault
                 + "\nshrunk (" + (smallOutcome.ok ? std::string ("no longer fails: unshrunk list") : smallOutcome.fault) + "):\n"
                 + describe (smallOutcome.ok ? performance : small);
        }
    }
    return {};
}

} // namespace vnxfuzz
