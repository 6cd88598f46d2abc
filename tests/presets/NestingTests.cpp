// Deeply nested documents: refused before the framework's recursive reader sees them, on
// every path that parses a state document, even on a host thread with a small stack.
#include "PresetTestSupport.h"

#include <pthread.h>

using namespace vnxtest;

namespace
{
juce::String nested (int levels, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    juce::String text ("<PARAMS>");
    text.preallocateBytes ((size_t) levels * (size_t) (open.length() + close.length()) + 32);
    for (int i = 0; i < levels; ++i)
        text << open;
    for (int i = 0; i < levels; ++i)
        text << close;
    return text + "</PARAMS>";
}

juce::MemoryBlock blobOfText (const juce::String& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return blob;
}

/** Runs fn on a thread with a 512 KB stack, as some hosts give their worker threads. */
void onSmallStack (std::function<void()> fn)
{
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setstacksize (&attr, 512 * 1024);
    pthread_t thread;
    auto entry = [] (void* arg) -> void* { (*static_cast<std::function<void()>*> (arg))(); return nullptr; };
    ASSERT_EQ (pthread_create (&thread, &attr, entry, &fn), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attr);
}
} // namespace

TEST (StateNesting, TheWalkAgreesWithTheReaderOnWhereMarkupIs)
{
    struct Case { const char* text; bool accepted; };
    const Case cases[] = {
        { "<PARAMS/>", true },
        { "<?xml version=\"1.0\"?>\n<!-- c --><PARAMS ui_scale='60'>\n  <PARAM id=\"a\" value=\"1\"/>\n</PARAMS>", true },
        { "<PARAMS preset_name=\"a&lt;b&gt;c&amp;&quot;&#10;&#x41;\"><x>text &gt; <!-- <b><b> --><![CDATA[<b><b>]]></x></PARAMS>", true },
        { "<PARAMS preset_name=\"/><b><b>\"><x/></PARAMS>", true },          // markup inside a value counts for nothing
        { "<PARAMS><a><a><a><a><a><a><a/></a></a></a></a></a></a></PARAMS>", true },   // 8 levels
        { "<PARAMS><a><a><a><a><a><a><a><a/></a></a></a></a></a></a></a></PARAMS>", false }, // 9 levels
        // where the reader and a simple walk could disagree about a quote or a tag's end
        { "<PARAMS><a b c=\"<x>\"/></PARAMS>", false },
        { "<PARAMS><a b=<!-- -->\"1\"/></PARAMS>", false },
        { "<PARAMS><a b=\"&nbsp;\"/></PARAMS>", false },
        { "<PARAMS><a \xc2\xa0" "b=\"1\"/></PARAMS>", false },
        { "<PARAMS>< a/></PARAMS>", false },
        { "<!-- > <b></b> --><PARAMS><a/></PARAMS>", true },
        { "<PARAMS><a>", false },
        { "text<PARAMS/>", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (vnx::nestingIsWithin (c.text, vnx::kMaxStateNesting), c.accepted) << c.text;
        if (! c.accepted)
        {
            EXPECT_EQ (vnx::xmlFromPresetBytes (c.text, std::strlen (c.text)), nullptr) << c.text;
        }
    }

    // the walk never refuses what the framework itself writes
    auto doc = makeProcessor()->createStateXml();
    doc->setAttribute ("preset_name", "<\"'&>\t\n\x01");
    doc->createNewChildElement ("x")->createNewChildElement ("y")->addTextElement ("<&>");
    EXPECT_TRUE (vnx::nestingIsWithin (doc->toString(), vnx::kMaxStateNesting));
}

TEST (StateNesting, DeepDocumentsAreRefusedOnASmallHostThread)
{
    // 50,000 levels, with and without attributes, as a host blob, as preset bytes (UTF-8 and
    // UTF-16) and as a preset file
    for (const auto& deep : { nested (50000), nested (50000, "<a b='1'>") })
    {
        const auto blob = blobOfText (deep);
        const auto utf16 = deep.toUTF16();
        juce::MemoryBlock utf16Bytes ("\xff\xfe", 2);
        utf16Bytes.append (utf16.getAddress(), juce::CharPointer_UTF16::getBytesRequiredFor (deep.getCharPointer()));

        auto p = makeProcessor();
        const auto before = documentText (*p);
        const auto file = juce::File::createTempFile ("vnxpreset");
        file.replaceWithText (deep);

        onSmallStack ([&]
        {
            EXPECT_EQ (vnx::xmlFromStateBlob (blob.getData(), (int) blob.getSize()), nullptr);
            EXPECT_EQ (vnx::xmlFromPresetBytes (utf16Bytes.getData(), utf16Bytes.getSize()), nullptr);
            EXPECT_EQ (vnx::xmlFromPresetFile (file), nullptr);
            p->setStateInformation (blob.getData(), (int) blob.getSize());
            juce::String status;
            EXPECT_FALSE (p->loadPresetFile (file, status));
        });

        EXPECT_EQ (documentText (*p), before);
        file.deleteFile();
    }
}
