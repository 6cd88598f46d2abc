/*
 * Turns the kParamSpecs table into the plug-in's parameters and reads their values back.
 * createParameterLayout walks the table to build them; ParamReader then looks up the raw value
 * behind each id once and keeps the pointers in table order. Index i therefore means the same
 * parameter in the table, the pointers and a snapshot, and readInto copies values without looking
 * up an id.
 */
#include "Parameters.h"

namespace vnx
{

int findParamIndex (const juce::String& id) noexcept
{
    for (size_t i = 0; i < kParamSpecs.size(); ++i)
        if (id == kParamSpecs[i].id)
            return (int) i;
    return -1;
}

// The step of 1 snaps a knob to whole numbers, though its value stays a float from 0 to 127.
static std::unique_ptr<juce::RangedAudioParameter> makeKnob (const char* id, const char* name, int defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                        juce::NormalisableRange<float> (0.0f, 127.0f, 1.0f),
                                                        (float) defaultValue);
}

namespace
{
/** A whole-number parameter that says so: hosts then step it (a VST3 step count) rather than
    offering every value in between. */
struct SteppedIntParameter : juce::AudioParameterInt
{
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& s : kParamSpecs)
    {
        const juce::ParameterID pid { s.id, 0 };

        switch (s.kind)
        {
            case ParamKind::knob:
                layout.add (makeKnob (s.id, s.name, s.defaultValue));
                break;
            case ParamKind::choice:
                // Splitting "16'|8'|4'" gives three entries, so a default of 1 selects 8'.
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    pid, s.name, juce::StringArray::fromTokens (s.labels, "|", ""), s.defaultValue));
                break;
            case ParamKind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (pid, s.name, s.defaultValue != 0));
                break;
            case ParamKind::integer:
                layout.add (std::make_unique<SteppedIntParameter> (pid, s.name, s.minValue, s.maxValue, s.defaultValue));
                break;
        }
    }

    return layout;
}

ParamSnapshot ParamSnapshot::defaults() noexcept
{
    ParamSnapshot snap;
    for (size_t i = 0; i < kParamSpecs.size(); ++i)
        snap.values[i] = (float) kParamSpecs[i].defaultValue;
    return snap;
}

// The state must already hold the table's parameters and must outlive this reader, whose
// destructor still uses it to unregister.
ParamReader::ParamReader (juce::AudioProcessorValueTreeState& state) : tree (state)
{
    for (size_t i = 0; i < kParamSpecs.size(); ++i)
    {
        raw[i] = state.getRawParameterValue (kParamSpecs[i].id);
        // An id unknown to the state gives nullptr, which readInto would dereference.
        jassert (raw[i] != nullptr);
        state.addParameterListener (kParamSpecs[i].id, this);
    }
}

ParamReader::~ParamReader()
{
    for (const auto& spec : kParamSpecs)
        tree.removeParameterListener (spec.id, this);
}

ParamSnapshot ParamReader::read() const noexcept
{
    ParamSnapshot snap;
    readInto (snap);
    return snap;
}

// Relaxed loads are enough for readIfChanged: its acquire load of the change count comes first and
// pairs with the release in parameterChanged.
void ParamReader::readInto (ParamSnapshot& snap) const noexcept
{
    // Unrolled: one pointer load, one value load and one store per parameter, every block.
   #pragma GCC unroll 49
    for (size_t i = 0; i < kNumParams; ++i)
        snap.values[i] = raw[i]->load (std::memory_order_relaxed);
}

} // namespace vnx
