#pragma once

// What both fuzz targets check once a document has been accepted: applying it to a state and
// writing that state again gives a document that reads back to the same state.
#include "presets/StateDocument.h"

#include <cstdio>
#include <cstdlib>

namespace vnxfuzz
{

inline void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

/** Applies a document the way the processor does (minus the parameter objects). */
inline void apply (const juce::XmlElement& doc, juce::ValueTree& tree, vnx::StateFields& fields)
{
    tree = vnx::stateTreeFromXml (doc);
    vnx::readStateAttributes (doc, fields);
}

inline juce::String write (const juce::ValueTree& tree, const vnx::StateFields& fields)
{
    auto xml = tree.createXml();
    require (xml != nullptr, "a restored tree always writes a document");
    vnx::writeStateAttributes (*xml, fields);
    return xml->toString (juce::XmlElement::TextFormat().singleLine());
}

/** Element levels below and including e (text elements do not count). */
inline int levels (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, levels (*child));
    return deepest + 1;
}

inline void checkAccepted (const juce::XmlElement& doc)
{
    // the nesting walk let through nothing deeper than the format allows
    require (levels (doc) <= vnx::kMaxStateNesting, "an accepted document nests within the limit");

    juce::ValueTree tree;
    vnx::StateFields fields;
    fields.latchMask[3] = 7;
    apply (doc, tree, fields);

    require (tree.hasType (vnx::kStateRootTag), "the installed tree is PARAMS");
    require (fields.uiScale >= vnx::kMinUiScale && fields.uiScale <= vnx::kMaxUiScale, "ui_scale within 50..200");
    for (const auto& child : tree)
        if (child.hasProperty ("value"))
            require (std::isfinite ((double) child.getProperty ("value")), "no parameter value is NaN or infinite");

    // written, wrapped, unwrapped and applied again: the same state
    const auto first = write (tree, fields);
    auto reparsed = juce::parseXML (first);
    require (reparsed != nullptr, "a written document parses");

    juce::MemoryBlock blob;
    vnx::xmlToStateBlob (*reparsed, blob);
    auto unwrapped = vnx::xmlFromStateBlob (blob.getData(), (int) blob.getSize());
    require (unwrapped != nullptr, "a written blob unwraps");

    juce::ValueTree tree2;
    vnx::StateFields fields2;
    apply (*unwrapped, tree2, fields2);
    require (write (tree2, fields2) == first, "write, read, write is stable");
}

} // namespace vnxfuzz
