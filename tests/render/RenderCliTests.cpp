#include "shells/render/RenderCli.h"

#include <gtest/gtest.h>

using namespace vnx::render;

TEST (RenderCli, ParsesEventListWithCommentsAndSortsByTime)
{
    std::vector<RenderEvent> ev;
    const auto r = parseEventList ("# a test\n100 on 60 90\n  50 pc 5   # program\n\n200 off 60\n300 plate 11\n400 plate release\n", ev);
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    ASSERT_EQ (ev.size(), 5u);
    EXPECT_EQ (ev[0].kind, RenderEvent::Kind::programChange);
    EXPECT_EQ (ev[0].value, 5);
    EXPECT_EQ (ev[1].sample, 100);
    EXPECT_EQ (ev[1].velocity, 90);
    EXPECT_EQ (ev[3].kind, RenderEvent::Kind::plateZone);
    EXPECT_EQ (ev[4].kind, RenderEvent::Kind::plateRelease);
}

TEST (RenderCli, RejectsMalformedEventLines)
{
    for (const char* bad : { "x on 60 90", "-1 on 60 90", "10 on 128 90", "10 on 60 0", "10 on 60", "10 off",
                             "10 pc 200", "10 bend 3", "10 plate 12", "10 on 60 90 7", "1.5 on 60 90" })
    {
        std::vector<RenderEvent> ev;
        const auto r = parseEventList (bad, ev);
        EXPECT_TRUE (r.failed()) << bad;
        EXPECT_TRUE (r.getErrorMessage().contains ("line 1")) << r.getErrorMessage();
    }
}

TEST (RenderCli, ArgumentsAndTheirErrors)
{
    RenderOptions o;
    auto r = parseArguments (juce::StringArray ({ "in.txt", "out.wav", "--set", "vcf_freq=30", "--rate", "44100",
                                                  "--block", "64", "--bpm", "90", "--tail", "0.5", "--channels", "1" }), o);
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (o.block, 64);
    EXPECT_DOUBLE_EQ (o.rate, 44100.0);
    EXPECT_EQ (o.channels, 1);
    ASSERT_EQ (o.settings.size(), 1u);
    EXPECT_EQ (o.settings[0].id, "vcf_freq");

    struct Case { juce::StringArray args; const char* mentions; };
    const Case cases[] = {
        { { "in.txt" }, "missing" },
        { { "in.txt", "out.wav", "--block", "0" }, "--block" },
        { { "in.txt", "out.wav", "--channels", "3" }, "--channels" },
        { { "in.txt", "out.wav", "--frobnicate", "1" }, "unknown option" },
        { { "in.txt", "out.wav", "--set", "vcf_freq" }, "ID=VALUE" },
        { { "in.txt", "out.wav", "--set", "vcf_freq=abc" }, "not a number" },
        { { "in.txt", "out.wav", "--rate" }, "needs a value" },
    };

    for (const auto& c : cases)
    {
        RenderOptions opt;
        const auto res = parseArguments (c.args, opt);
        EXPECT_TRUE (res.failed()) << c.args.joinIntoString (" ");
        EXPECT_TRUE (res.getErrorMessage().contains (c.mentions)) << res.getErrorMessage();
    }
}

TEST (RenderCli, UnknownIdsAndOutOfRangeValuesAreRejected)
{
    VNXProcessor p;
    EXPECT_TRUE (applySettings (p, { { "nope", 1.0f } }).getErrorMessage().contains ("unknown parameter"));
    EXPECT_TRUE (applySettings (p, { { "vcf_freq", 128.0f } }).getErrorMessage().contains ("out of range"));
    EXPECT_TRUE (applySettings (p, { { "transpose", -13.0f } }).failed());
    EXPECT_TRUE (applySettings (p, { { "transpose", -12.0f }, { "key_on", 0.0f } }).wasOk());
}

TEST (RenderCli, ToolFailsCleanlyAndNeverLeavesAHalfWrittenWav)
{
    const auto dir = juce::File::createTempFile ("vnx-render");
    dir.createDirectory();
    const auto out = dir.getChildFile ("out.wav");
    const auto events = dir.getChildFile ("events.txt");
    events.replaceWithText ("0 on 60 100\n100 zz\n");

    EXPECT_NE (runCommandLine ({ dir.getChildFile ("missing.mid").getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_NE (runCommandLine ({ events.getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_FALSE (out.exists());

    const auto garbage = dir.getChildFile ("bad.mid");
    garbage.replaceWithText ("MThd this is not midi");
    EXPECT_NE (runCommandLine ({ garbage.getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_FALSE (out.exists());

    events.replaceWithText ("0 on 60 100\n4800 off 60\n");
    const auto log = dir.getChildFile ("log.txt");
    EXPECT_EQ (runCommandLine ({ events.getFullPathName(), out.getFullPathName(), "--tail", "0.1", "--set", "key_on=0",
                                 "--log-out", log.getFullPathName() }), 0);
    ASSERT_TRUE (out.existsAsFile());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, 4801 + 4800);
    dir.deleteRecursively();
}
