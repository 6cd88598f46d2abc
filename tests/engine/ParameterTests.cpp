/*
 * Checks that a new processor publishes its parameters as kParamSpecs lists them, that values land
 * on whole steps, and that a ParamReader snapshot returns plain units. Each test builds its own
 * processor, so no setting carries over.
 */
#include "support/TestSupport.h"

using namespace vnx;

TEST (Parameters, FreshProcessorListsAllInTableOrderAtDefaults)
{
    VNXProcessor p;
    const auto& params = p.getParameters();
    // The loop indexes params and kParamSpecs with the same i, so a wrong count has to stop the
    // test here.
    ASSERT_EQ (params.size(), kNumParams);

    for (int i = 0; i < kNumParams; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        const auto& s = kParamSpecs[(size_t) i];
        EXPECT_EQ (ranged->getParameterID(), juce::String (s.id));
        EXPECT_EQ (ranged->getName (100), juce::String (s.name));
        // getDefaultValue is normalised to 0..1, so it is converted to plain units before the
        // comparison.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), (float) s.defaultValue) << s.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, (float) s.minValue) << s.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, (float) s.maxValue) << s.id;
        EXPECT_EQ (ranged->getVersionHint(), 0);
    }

    EXPECT_EQ (p.getParameterTree().getParameter ("key_root")->getCurrentValueAsText(), "D");
    EXPECT_EQ (p.getParameterTree().getParameter ("key_scale")->getCurrentValueAsText(), "MINOR");
    EXPECT_EQ (p.getParameterTree().getParameter ("chorus")->getCurrentValueAsText(), "I");
    EXPECT_EQ (p.getParameterTree().getParameter ("range")->getCurrentValueAsText(), "8'");
}

TEST (Parameters, KnobSnapsToWholeValues)
{
    VNXProcessor p;
    auto* knob = p.getParameterTree().getParameter ("vcf_freq");
    // The setter takes 0..1: 64.4 / 127 maps back to 64.4 and snaps down to 64, while 64.6 below
    // snaps up to 65.
    knob->setValueNotifyingHost (64.4f / 127.0f);
    EXPECT_FLOAT_EQ (p.getParameterTree().getRawParameterValue ("vcf_freq")->load(), 64.0f);
    knob->setValueNotifyingHost (64.6f / 127.0f);
    EXPECT_FLOAT_EQ (p.getParameterTree().getRawParameterValue ("vcf_freq")->load(), 65.0f);
}

TEST (Parameters, SnapshotReadsPlainValues)
{
    VNXProcessor p;
    vnxtest::setParam (p, "invert", -5.0f);
    vnxtest::setParam (p, "wave_pulse", 1.0f);
    const auto snap = ParamReader (p.getParameterTree()).read();
    EXPECT_EQ (snap.integer (P::invert), -5);
    EXPECT_TRUE (snap.on (P::wave_pulse));
    // key_scale and master were not set above, so both read their defaults; scale 1 is MINOR.
    EXPECT_EQ (snap.integer (P::key_scale), 1);
    EXPECT_FLOAT_EQ (snap.get (P::master), 100.0f);
}
