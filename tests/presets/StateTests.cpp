// The state document and the host blob: what is written, what restores, what is refused.
#include "PresetTestSupport.h"

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace vnxtest;

namespace
{
// A parse failure is reported with its text but still returns null, and the callers dereference
// the result, so they must pass well-formed XML.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

// Reads the twelve latches one after another, not as one atomic copy, so it suits tests where
// nothing else writes them meanwhile.
std::array<int, 12> latches (VNXProcessor& p)
{
    std::array<int, 12> m {};
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = vnxtest::latch (p, i).load();
    return m;
}

juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock b;
    vnx::xmlToStateBlob (*juce::parseXML (xmlText), b);
    return b;
}
} // namespace

// State enters by three routes. restoreStateXml applies a whole document, setStateInformation
// first unwraps and checks the host's blob, and loadPresetXml takes the sound but keeps the
// performance settings, latches and name. createStateXml and getStateInformation are the ways out.
// Most checks go in by one and out by another, or compare documentText before and after.
class StateTest : public PresetFolderTest {};

TEST_F (StateTest, FreshDocumentCarriesTheThreeFieldsInOrderThenEveryParameter)
{
    auto p = makeProcessorWithoutFactory();
    auto xml = p->createStateXml();
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Exactly three: the program number is not part of this document and appears only in the host
    // blob.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    const std::pair<const char*, const char*> expected[] = {
        { "ui_scale", "100" }, { "preset_name", "INIT" }, { "latchpk", "0,0,0,0,0,0,0,0,0,0,0,0" } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), expected[i].first);
        EXPECT_EQ (xml->getAttributeValue (i), expected[i].second);
    }

    // one PARAM per parameter, in the tree's own order, each at its default
    ASSERT_EQ (xml->getNumChildElements(), vnx::kNumParams);
    std::set<juce::String> seen;
    for (auto* e : xml->getChildIterator())
    {
        EXPECT_EQ (e->getTagName(), "PARAM");
        const int index = vnx::findParamIndex (e->getStringAttribute ("id"));
        ASSERT_GE (index, 0) << e->getStringAttribute ("id");
        // insert reports false for an id seen before. Together with the element count and the
        // index check, this means that no parameter is missing or written twice.
        EXPECT_TRUE (seen.insert (e->getStringAttribute ("id")).second);
        EXPECT_EQ (e->getDoubleAttribute ("value"), vnx::kParamSpecs[(size_t) index].defaultValue);
    }
}

TEST_F (StateTest, BlobIsTheFrameworkEnvelopeAndRoundTrips)
{
    auto p = makeProcessorWithoutFactory();
    // One value for each kind of content, a parameter, a latch and the scale, all away from where
    // a new processor starts, so a part lost on the way shows.
    setParam (*p, "vcf_freq", 33.0f);
    vnxtest::latch (*p, 4) = 9;
    p->setUiScale (150);

    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    // Nine bytes is the envelope alone: four of magic, four of length and one closing zero.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length counts the text only, neither the eight bytes before it nor the zero after it. A
    // blob of 109 bytes would store 100.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // The blob is written on a single line, whereas preset files have a line break after the XML
    // declaration.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    // our own envelope writer is byte-identical to the framework's; the host blob is the
    // document plus the host's program number
    juce::MemoryBlock ours;
    auto document = p->createStateXml();
    // getStateInformation adds this attribute after the others, so it has to be set last here for
    // the bytes to match. No program was chosen, hence 0.
    document->setAttribute ("program", 0);
    vnx::xmlToStateBlob (*document, ours);
    EXPECT_EQ (ours, blob);

    // The marker from making p is already in the folder, so plain makeProcessor installs nothing
    // here.
    auto q = makeProcessor();
    q->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (getParam (*q, "vcf_freq"), 33.0f);
    EXPECT_EQ (vnxtest::latch (*q, 4).load(), 9);
    EXPECT_EQ (q->getUiScale(), 150);
    EXPECT_EQ (documentText (*q), documentText (*p));
}

// The text is read up to the first character that is not part of a number, then limited to 50 to
// 200. "abc" reads as 0 and becomes 50, and "  175px" gives 175. A number too large for an int
// ends at 200 and does not wrap round. Without the attribute the scale keeps its earlier value,
// 125 in the last case.
TEST_F (StateTest, UiScaleReadsLikeAtoiAndIsClamped)
{
    struct Case { const char* attribute; int before; int expected; };
    const Case cases[] = {
        { "ui_scale=\"300\"", 100, 200 }, { "ui_scale=\"10\"", 100, 50 }, { "ui_scale=\"abc\"", 100, 50 },
        { "ui_scale=\"  175px\"", 100, 175 }, { "ui_scale=\"+120\"", 100, 120 }, { "ui_scale=\"-150\"", 100, 50 },
        { "ui_scale=\"99999999999999999999\"", 100, 200 }, { "", 125, 125 },
    };

    auto p = makeProcessorWithoutFactory();
    for (const auto& c : cases)
    {
        p->setUiScale (c.before);
        p->restoreStateXml (*parse (juce::String ("<PARAMS ") + c.attribute + "/>"));
        EXPECT_EQ (p->getUiScale(), c.expected) << c.attribute;
    }
}

TEST_F (StateTest, LatchListNeedsExactlyTwelveFields)
{
    struct Case { const char* text; bool applies; std::array<int, 12> expected; };
    const std::array<int, 12> before { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    // Eleven or thirteen fields, or an empty text, leave all the latches alone. With twelve, each
    // field is read like a C integer: the empty one and "x" become 0, the leading space is
    // skipped, and -4 and 4095 pass through without a limit.
    const Case cases[] = {
        { "0,0,0,0,0,0,0,0,0,0,0", false, before },
        { "0,0,0,0,0,0,0,0,0,0,0,0,0", false, before },
        { "", false, before },
        { "5,,7,8,9,10,11,12,13,14,15,x", true, { 5, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0 } },
        { " 3,-4,0,0,0,0,0,0,0,0,0,4095", true, { 3, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4095 } },
    };

    auto p = makeProcessorWithoutFactory();
    for (const auto& c : cases)
    {
        // Nonzero, different values in every slot, set again for each case, so a refused list that
        // was applied in part would show.
        for (size_t i = 0; i < 12; ++i)
            vnxtest::latch (*p, i) = before[i];
        // Restoring adds one to this counter even when the latch list is refused, because the rest
        // of the document is still applied.
        const int counter = p->displayChangeCount();

        auto xml = parse ("<PARAMS/>");
        xml->setAttribute ("latchpk", c.text);
        p->restoreStateXml (*xml);

        EXPECT_EQ (latches (*p), c.expected) << c.text;
        EXPECT_EQ (p->displayChangeCount(), counter + 1);
    }
}

TEST_F (StateTest, RestoreKeepsUnknownThingsAndFallsBackToDefaults)
{
    auto p = makeProcessorWithoutFactory();
    // Moves three parameters off their defaults, so the checks below can tell a return to the
    // default from a value left alone.
    setParam (*p, "vcf_res", 77.0f);
    setParam (*p, "master", 12.0f);
    setParam (*p, "satch", 30.0f);
    p->setPresetName ("Mine");

    // not PARAMS at the root, an unknown attribute first, no preset_name, a PARAM without value,
    // a non-finite value, a repeated attribute, an unknown id, and master missing altogether
    p->restoreStateXml (*parse ("<SOMETHING latched=\"0\" ui_scale=\"80\">"
                                "<PARAM id=\"vcf_res\"/><PARAM id=\"hpf\"/><PARAM id=\"satch\" value=\"nan\"/>"
                                "<PARAM id=\"vcf_freq\" value=\"12\" value=\"nan\"/><PARAM id=\"future_knob\" value=\"3\"/>"
                                "</SOMETHING>"));

    // Present but without a value means the default, 20, and not the 77 set above. The non-finite
    // value of satch is treated the same way and gives 0.
    EXPECT_EQ (getParam (*p, "vcf_res"), 20.0f);
    EXPECT_EQ (getParam (*p, "satch"), 0.0f);
    EXPECT_EQ (getParam (*p, "vcf_freq"), 12.0f);
    // No PARAM at all is a different case: master keeps its current 12 and does not go back to its
    // default.
    EXPECT_EQ (getParam (*p, "master"), 12.0f);
    EXPECT_EQ (p->getPresetName(), "Mine");

    auto xml = p->createStateXml();
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Attributes come back in the order they arrived, the unknown one included, so ui_scale is
    // second here although a new document starts with it.
    EXPECT_EQ (xml->getAttributeName (0), "latched");
    EXPECT_EQ (xml->getAttributeName (1), "ui_scale");
    EXPECT_EQ (xml->getStringAttribute ("latched"), "0");
    EXPECT_EQ (xml->getStringAttribute ("ui_scale"), "80");
    EXPECT_EQ (xml->getStringAttribute ("preset_name"), "Mine");
    // The unknown PARAM is carried through to the next save, so restoring and saving does not lose
    // it.
    EXPECT_NE (xml->getChildByAttribute ("id", "future_knob"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "vcf_freq")->getStringAttribute ("value"), "12");   // a repeated attribute: the first counts
    // a PARAM that came without a value (or with a non-finite one) is written with its default,
    // also when the parameter was at its default already
    for (auto* e : xml->getChildIterator())
        EXPECT_TRUE (e->hasAttribute ("value")) << e->getStringAttribute ("id");
    EXPECT_EQ (xml->getChildByAttribute ("id", "hpf")->getDoubleAttribute ("value"), 1.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "vcf_res")->getDoubleAttribute ("value"), 20.0);

    p->restoreStateXml (*parse ("<PARAMS preset_name=\"\"/>"));
    // An empty name counts as a name and is applied; only a missing attribute keeps the old one.
    EXPECT_EQ (p->getPresetName(), "");
}

TEST_F (StateTest, RejectedBlobsChangeNothing)
{
    auto p = makeProcessorWithoutFactory();
    setParam (*p, "vcf_freq", 5.0f);
    p->setUiScale (130);
    const auto before = documentText (*p);
    // A refused blob must leave the display counter alone too, otherwise it would be announced as
    // a change without being one.
    const int counter = p->displayChangeCount();

    // Would set 60 and 99 if accepted, so even a partly applied variant differs from the 130 and 5
    // set above.
    auto good = blobOf ("<PARAMS ui_scale=\"60\"><PARAM id=\"vcf_freq\" value=\"99\"/></PARAMS>");
    auto* g = static_cast<unsigned char*> (good.getData());

    // Copies the good blob and overwrites only the length field, four bytes at offset 4, stored
    // little-endian.
    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        const auto le = juce::ByteOrder::swapIfBigEndian (length);
        b.copyFrom (&le, 4, 4);
        return b;
    };
    auto withMagic = [&]
    {
        juce::MemoryBlock b (good);
        static_cast<char*> (b.getData())[0] = 'X';
        return b;
    };
    juce::MemoryBlock notXml;
    {
        // The stream trims the block to the bytes written when it is destroyed, so the inner scope
        // has to end before the block is used.
        juce::MemoryOutputStream out (notXml, false);
        out.writeInt (0x21324356);
        // 11 is the true length of the text, so the envelope is correct and only the content can
        // cause the refusal.
        out.writeInt (11);
        out.write ("hello world", 11);
        out.writeByte (0);
    }

    // Eight bytes are a header with no text behind it. With the top bit set, the length is
    // negative when read as a signed 32-bit number.
    const std::pair<const char*, juce::MemoryBlock> rejected[] = {
        { "8 bytes", juce::MemoryBlock (g, 8) },
        { "wrong magic", withMagic() },
        { "length 0", withLength (0) },
        { "top bit set", withLength (0x80000010u) },
        { "not XML", notXml },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [what, blob] : rejected)
    {
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (documentText (*p), before) << what;
        EXPECT_EQ (p->displayChangeCount(), counter) << what;

        // same verdict as the framework's own reader
        EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()), nullptr) << what;
    }

    // text the framework's own reader would walk past the end of, loop on, or expand: refused
    const char* const malformed[] = {
        "<PARAMS ui_scale=\"\xff\xff\"/>",                                   // not UTF-8
        "<PARAMS ui_scale=\"6\xc1\xb2\"/>",                                  // overlong form
        "<PARAMS ui_scale=\"60\">\r\"<?F-8\"?>\rME\n</PARAMS>",           // instruction, then text
        "<!DOCTYPE PARAMS [<!ENTITY a \"b\">]><PARAMS ui_scale=\"60\"/>",     // a DTD
        "<PARAMS ui_scale=\"60\">&#x",                                        // cut-off reference
        "<PARAMS ui_scale=\"60\" preset_name=\"&#1114112;\"/>",              // past U+10FFFF
        "<PARAMS ui_scale=\"60\" preset_name=\"&#xD800;\"/>",                // a surrogate
    };
    for (const char* text : malformed)
    {
        juce::MemoryBlock blob;
        {
            juce::MemoryOutputStream out (blob, false);
            out.writeInt (0x21324356);
            // The stored length is right for each text, so it is the text that gets refused and
            // not the envelope.
            out.writeInt ((int) std::strlen (text));
            out.write (text, std::strlen (text));
            out.writeByte (0);
        }
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (documentText (*p), before) << text;
        // The reader for preset files must refuse the same texts as the host route above.
        EXPECT_EQ (vnx::xmlFromPresetBytes (text, std::strlen (text)), nullptr) << text;
    }

    // well-formed references are fine, control characters included
    const char* const fine = "<PARAMS ui_scale=\"61\" preset_name=\"a&#13;&#10;b&#x1;c&#x10FFFF;\"/>";
    ASSERT_NE (vnx::xmlFromPresetBytes (fine, std::strlen (fine)), nullptr);

    // a length past the end takes the bytes that are there
    auto longer = withLength (100000);
    // The stored length is far beyond the real one, yet the text is complete and is used. This
    // also shows that the document behind the refused variants does change the state once it is
    // accepted.
    p->setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_EQ (getParam (*p, "vcf_freq"), 99.0f);
    EXPECT_EQ (p->getUiScale(), 60);
}

TEST_F (StateTest, PresetDocumentKeepsHowTheInstrumentIsPlayed)
{
    struct Listener : juce::AudioProcessorListener
    {
        std::set<int> changed;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    auto p = makeProcessorWithoutFactory();
    // The sixteen settings that loadPresetXml leaves to the player. The list drives every check
    // below, so a parameter that joins this group belongs here too.
    const std::pair<const char*, float> performance[] = {
        { "key_root", 7 }, { "key_scale", 4 }, { "key_on", 0 }, { "key_host", 1 }, { "arp", 1 },
        { "transpose", -5 }, { "spread", 4 }, { "invert", -3 }, { "strum", 9 }, { "smooth", 1 },
        { "sync", 0 }, { "mod_oct", 2 }, { "ext_mode", 1 }, { "plate_hold", 0 }, { "plate_mode", 1 }, { "mono", 1 },
    };
    for (const auto& [id, v] : performance)
        setParam (*p, id, v);
    // One latch at 5 and the rest at 0, against a document that sets all twelve to 1, so any latch
    // taken from it would show.
    vnxtest::latch (*p, 2) = 5;
    p->setPresetName ("Current");

    juce::String doc = "<PARAMS ui_scale=\"175\" preset_name=\"Other\" latchpk=\"1,1,1,1,1,1,1,1,1,1,1,1\">";
    // Every parameter is given at its minimum, the sixteen included. For vcf_freq, master and
    // range that is 0, which shows below that the sound did arrive.
    for (const auto& s : vnx::kParamSpecs)
        doc << "<PARAM id=\"" << s.id << "\" value=\"" << s.minValue << "\"/>";
    doc << "</PARAMS>";

    // The preset's own performance values never reach the tree, not even for a moment: an
    // audio block would otherwise see the mode switch and reset the engine.
    struct ValueRecorder : juce::AudioProcessorValueTreeState::Listener
    {
        std::vector<std::pair<juce::String, float>> seen;
        void parameterChanged (const juce::String& id, float v) override { seen.emplace_back (id, v); }
    } recorder;
    for (const auto& [id, v] : performance)
        p->getParameterTree().addParameterListener (id, &recorder);

    p->loadPresetXml (*parse (doc));

    // The recorder is a local object, so it has to be off the tree before it goes out of scope.
    for (const auto& [id, v] : performance)
        p->getParameterTree().removeParameterListener (id, &recorder);
    // Every recorded change must already hold the player's value. Checking only the end result
    // would miss a value that was switched and then put back.
    for (const auto& [id, v] : recorder.seen)
        EXPECT_EQ (v, getParam (*p, id.toRawUTF8())) << id;

    for (const auto& [id, v] : performance)
        EXPECT_EQ (getParam (*p, id), v) << id;
    EXPECT_EQ (getParam (*p, "vcf_freq"), 0.0f);
    EXPECT_EQ (getParam (*p, "master"), 0.0f);
    EXPECT_EQ (getParam (*p, "range"), 0.0f);
    EXPECT_EQ (p->getUiScale(), 175);
    EXPECT_EQ (vnxtest::latch (*p, 2).load(), 5);
    EXPECT_EQ (vnxtest::latch (*p, 0).load(), 0);
    EXPECT_EQ (p->getPresetName(), "Current");

    // the document's root attributes keep their order; its name and latches are not taken
    const juce::StringArray order { "ui_scale", "preset_name", "latchpk", "latched" };
    p->loadPresetXml (*parse ("<PARAMS ui_scale=\"100\" preset_name=\"Other\" latchpk=\"1,1,1,1,1,1,1,1,1,1,1,1\" latched=\"0\">"
                              "<PARAM id=\"arp\"/></PARAMS>"));
    // The arp element came without a value, but arp belongs to the player, so the 1 set earlier is
    // written and not a default.
    auto written = p->createStateXml();
    ASSERT_EQ (written->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (written->getAttributeName (i), order[i]);
    EXPECT_EQ (written->getStringAttribute ("preset_name"), "Current");
    EXPECT_EQ (written->getStringAttribute ("latchpk"), "0,0,5,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ (written->getChildByAttribute ("id", "arp")->getDoubleAttribute ("value"), 1.0);   // the player's

    // the host hears about the sixteen even when the document does not carry them
    Listener listener;
    p->addListener (&listener);
    p->loadPresetXml (*parse ("<PARAMS><PARAM id=\"vcf_freq\" value=\"50\"/></PARAMS>"));
    p->removeListener (&listener);
    // The document names only vcf_freq, yet each of the sixteen has to reach the listener. A set
    // is used because only who was reported matters, not how often.
    for (const auto& [id, v] : performance)
        EXPECT_EQ (listener.changed.count (vnx::findParamIndex (id)), 1u) << id;
}

// Needs no preset folder, hence no fixture. Leading white space and one sign are accepted; in "-
// 5" the space after the sign ends the number, giving 0. The largest value still fits an int,
// since atoi has no defined result beyond that.
TEST (StateParsing, AtoiMatchesTheCLibrary)
{
    for (const char* text : { "", "12", "  -7", "+3x", "x3", "\t\n42 ", "- 5", "0009", "2147483647" })
        EXPECT_EQ (vnx::parseCInt (text), std::atoi (text)) << text;
}

TEST_F (StateTest, HostThreadSetsStateWhileAudioAndMessageThreadsRun)
{
    auto p = makeProcessorWithoutFactory();
    std::vector<juce::MemoryBlock> blobs;
    // Builds four states that belong together: blob 2, for example, holds vcf_freq 20 and the name
    // "State 2". They are finished before the thread starts and only read afterwards.
    for (int i = 0; i < 4; ++i)
    {
        setParam (*p, "vcf_freq", (float) (10 * i));
        p->setPresetName ("State " + juce::String (i));
        vnxtest::latch (*p, (size_t) i) = i + 1;
        blobs.emplace_back();
        p->getStateInformation (blobs.back());
    }

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        // The last round is 399, and 399 % 4 is 3, so the final state is blob 3. The checks at the
        // end depend on this count.
        for (int i = 0; i < 400; ++i)
            p->setStateInformation (blobs[(size_t) i % 4].getData(), (int) blobs[(size_t) i % 4].getSize());
        done = true;
    });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // This thread stands in for both the audio and the message thread by taking turns, so the host
    // thread is the one that truly runs alongside.
    while (! done)
    {
        // The buffer is reused for every block; without clearing it, the events of earlier rounds
        // could pile up.
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 0);
        p->processBlock (buffer, midi);
        EXPECT_TRUE (allFinite (buffer));
        juce::MemoryBlock out;
        p->getStateInformation (out);
        // The name was "State 3" before the thread started, so any complete name read here has
        // this beginning.
        EXPECT_TRUE (p->getPresetName().startsWith ("State "));
    }
    // Waits until the last restore has finished, so the values below are final.
    host.join();

    // the last one set wins
    EXPECT_EQ (getParam (*p, "vcf_freq"), 30.0f);
    EXPECT_EQ (p->getPresetName(), "State 3");
}
