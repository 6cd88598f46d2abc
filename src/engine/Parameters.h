#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace vnx
{

/** The 49 parameters in creation order: the order in which hosts list them. */
enum class P : int
{
    lfo_rate, lfo_delay, range, dco_lfo, dco_pwm, pwm_src, wave_pulse, wave_saw, dco_sub, dco_noise,
    hpf, vcf_freq, vcf_res, vcf_env, vcf_pol, vcf_lfo, vcf_kybd, vca_mode, vca_level,
    env_a, env_d, env_s, env_r, porta, chorus, key_root, key_scale, key_on, key_host, arp,
    transpose, spread, invert, strum, smooth, mono, sync, mod_oct, ext_mode, plate_hold, plate_mode,
    satch, del_time, del_fb, del_mix, rev_time, rev_size, rev_mix, master
};

constexpr int kNumParams = 49;

enum class ParamKind { knob, choice, toggle, integer };

struct ParamSpec
{
    const char* id;
    const char* name;
    ParamKind kind;
    int minValue;        // knob: 0, choice: 0, switch: 0, integer: minimum
    int maxValue;        // knob: 127, choice: label count - 1, switch: 1, integer: maximum
    int defaultValue;    // plain default (knob value, choice index, 0/1, integer)
    const char* labels;  // choice labels separated by '|', nullptr otherwise
};

inline constexpr std::array<ParamSpec, kNumParams> kParamSpecs {{
    { "lfo_rate",   "LFO Rate",                ParamKind::knob,    0, 127,  40, nullptr },
    { "lfo_delay",  "LFO Delay",               ParamKind::knob,    0, 127,   0, nullptr },
    { "range",      "DCO Range",               ParamKind::choice,  0,   2,   1, "16'|8'|4'" },
    { "dco_lfo",    "DCO LFO",                 ParamKind::knob,    0, 127,   0, nullptr },
    { "dco_pwm",    "PWM",                     ParamKind::knob,    0, 127,  40, nullptr },
    { "pwm_src",    "PWM Source",              ParamKind::choice,  0,   1,   1, "LFO|MAN" },
    { "wave_pulse", "Pulse",                   ParamKind::toggle,  0,   1,   0, nullptr },
    { "wave_saw",   "Saw",                     ParamKind::toggle,  0,   1,   1, nullptr },
    { "dco_sub",    "Sub Level",               ParamKind::knob,    0, 127,   0, nullptr },
    { "dco_noise",  "Noise Level",             ParamKind::knob,    0, 127,   0, nullptr },
    { "hpf",        "HPF",                     ParamKind::integer, 0,   3,   1, nullptr },
    { "vcf_freq",   "VCF Freq",                ParamKind::knob,    0, 127,  90, nullptr },
    { "vcf_res",    "VCF Res",                 ParamKind::knob,    0, 127,  20, nullptr },
    { "vcf_env",    "VCF Env",                 ParamKind::knob,    0, 127,  40, nullptr },
    { "vcf_pol",    "VCF Env Polarity",        ParamKind::choice,  0,   1,   0, "+|-" },
    { "vcf_lfo",    "VCF LFO",                 ParamKind::knob,    0, 127,   0, nullptr },
    { "vcf_kybd",   "VCF Kybd",                ParamKind::knob,    0, 127,  64, nullptr },
    { "vca_mode",   "VCA Mode",                ParamKind::choice,  0,   1,   0, "ENV|GATE" },
    { "vca_level",  "VCA Level",               ParamKind::knob,    0, 127, 100, nullptr },
    { "env_a",      "Attack",                  ParamKind::knob,    0, 127,  10, nullptr },
    { "env_d",      "Decay",                   ParamKind::knob,    0, 127,  60, nullptr },
    { "env_s",      "Sustain",                 ParamKind::knob,    0, 127,  90, nullptr },
    { "env_r",      "Release",                 ParamKind::knob,    0, 127,  40, nullptr },
    { "porta",      "Portamento",              ParamKind::knob,    0, 127,   0, nullptr },
    { "chorus",     "Chorus",                  ParamKind::choice,  0,   2,   1, "OFF|I|II" },
    { "key_root",   "Root",                    ParamKind::choice,  0,  11,   2, "C|C#|D|D#|E|F|F#|G|G#|A|A#|B" },
    { "key_scale",  "Scale",                   ParamKind::choice,  0,   8,   1, "MAJOR|MINOR|DORIAN|PHRYGIAN|LYDIAN|MIXOLYDIAN|LOCRIAN|HARM MINOR|MEL MINOR" },
    { "key_on",     "Key Mode",                ParamKind::toggle,  0,   1,   1, nullptr },
    { "key_host",   "Follow Host Key",         ParamKind::toggle,  0,   1,   0, nullptr },
    { "arp",        "Arpeggiator",             ParamKind::toggle,  0,   1,   0, nullptr },
    { "transpose",  "Transpose",               ParamKind::integer, -12, 12,  0, nullptr },
    { "spread",     "Spread",                  ParamKind::integer, 0,   5,   2, nullptr },
    { "invert",     "Invert",                  ParamKind::integer, -5,  5,   1, nullptr },
    { "strum",      "Strum",                   ParamKind::integer, 1,  10,   3, nullptr },
    { "smooth",     "Smooth (fixed register)", ParamKind::toggle,  0,   1,   0, nullptr },
    { "mono",       "Mono (202 voicing)",      ParamKind::toggle,  0,   1,   0, nullptr },
    { "sync",       "Strum Sync",              ParamKind::toggle,  0,   1,   1, nullptr },
    { "mod_oct",    "Modifier Octave",         ParamKind::choice,  0,   2,   1, "C1|C2|C3" },
    { "ext_mode",   "Extension Add",           ParamKind::choice,  0,   1,   0, "ADD|CHORD" },
    { "plate_hold", "Hold (modifier latch)",   ParamKind::toggle,  0,   1,   0, nullptr },
    { "plate_mode", "Strumplate Mode",         ParamKind::choice,  0,   1,   0, "CHORD|SCALE" },
    { "satch",      "Satch",                   ParamKind::knob,    0, 127,   0, nullptr },
    { "del_time",   "Delay Time",              ParamKind::knob,    0, 127,  50, nullptr },
    { "del_fb",     "Delay Feedback",          ParamKind::knob,    0, 127,  40, nullptr },
    { "del_mix",    "Delay Mix",               ParamKind::knob,    0, 127,   0, nullptr },
    { "rev_time",   "Reverb Time",             ParamKind::knob,    0, 127,  50, nullptr },
    { "rev_size",   "Reverb Size",             ParamKind::knob,    0, 127,  60, nullptr },
    { "rev_mix",    "Reverb Mix",              ParamKind::knob,    0, 127,   0, nullptr },
    { "master",     "Master",                  ParamKind::knob,    0, 127, 100, nullptr },
}};

constexpr const ParamSpec& spec (P p) noexcept { return kParamSpecs[(size_t) p]; }
constexpr const char* paramId (P p) noexcept { return spec (p).id; }

/** Index of a parameter id in kParamSpecs, or -1. */
int findParamIndex (const juce::String& id) noexcept;

/** Builds the 49 parameters in table order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The plain values of every parameter, taken once at the top of a block.
    A switch is on above 0.5; choice and integer values truncate. */
struct ParamSnapshot
{
    std::array<float, kNumParams> values {};

    float get (P p) const noexcept         { return values[(size_t) p]; }
    bool on (P p) const noexcept           { return values[(size_t) p] > 0.5f; }
    int integer (P p) const noexcept       { return (int) values[(size_t) p]; }

    /** A snapshot holding every default value. */
    static ParamSnapshot defaults() noexcept;
};

/** Cached pointers to the raw parameter values, so a block reads them without lookups, and a
    count of the changes, so a block in which no parameter moved need not read them at all. */
class ParamReader : private juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit ParamReader (juce::AudioProcessorValueTreeState& state);
    ~ParamReader() override;

    ParamSnapshot read() const noexcept;

    /** The same values written over an existing snapshot (no zeroed temporary, no copy). */
    void readInto (ParamSnapshot& snap) const noexcept;

    /** Whether readIfChanged would read: a parameter changed since its last call. */
    bool changedSinceRead() const noexcept { return changes.load (std::memory_order_acquire) != changesRead; }

    /** For the one snapshot that only this call writes (audio thread): reads the values into
        it when a parameter changed since the last call, and says whether it did. The first
        call always reads. A change on another thread lands in the block that reads after its
        count was raised: at worst one block later than a plain read would have seen it,
        which is as if it had been made a moment later. */
    bool readIfChanged (ParamSnapshot& snap) noexcept
    {
        const auto now = changes.load (std::memory_order_acquire);
        if (now == changesRead)
            return false;
        changesRead = now;
        readInto (snap);
        return true;
    }

private:
    // Called on whichever thread set the value, after the raw value was stored.
    void parameterChanged (const juce::String&, float) override { changes.fetch_add (1, std::memory_order_release); }

    juce::AudioProcessorValueTreeState& tree;
    std::array<std::atomic<float>*, kNumParams> raw {};
    std::atomic<uint64_t> changes { 0 };
    uint64_t changesRead = ~uint64_t (0);

    JUCE_DECLARE_NON_COPYABLE (ParamReader)
};

} // namespace vnx
