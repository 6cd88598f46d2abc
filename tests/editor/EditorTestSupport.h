#pragma once

// Helpers for the editor tests: a real processor with its real editor, real mouse events
// delivered to the editor's callbacks, and menus captured instead of shown.
#include "support/TestSupport.h"
#include "editor/VNXEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vnxtest
{

/** A processor, its editor, and the last popup menu the editor asked to show. */
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<VNXProcessor> processor = makeProcessor();
    std::unique_ptr<VNXEditor> editor = makeEditor();

    juce::PopupMenu shownMenu;
    juce::PopupMenu::Options shownOptions;
    std::function<void (int)> menuDone;
    int menusShown = 0;

    std::unique_ptr<VNXEditor> makeEditor()
    {
        auto e = std::make_unique<VNXEditor> (*processor);
        e->showMenu = [this] (const juce::PopupMenu& m, const juce::PopupMenu::Options& o, std::function<void (int)> done)
        {
            shownMenu = m;
            shownOptions = o;
            menuDone = std::move (done);
            ++menusShown;
        };
        return e;
    }

    juce::MouseEvent event (float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), now, { x, y }, now, 1, false);
    }

    void press (float x, float y)   { editor->mouseDown (event (x, y)); }
    void drag (float x, float y)    { editor->mouseDrag (event (x, y)); }
    void release (float x, float y) { editor->mouseUp (event (x, y, {})); }
    void click (float x, float y)   { press (x, y); release (x, y); }
    void rightClick (float x, float y)
    {
        editor->mouseDown (event (x, y, juce::ModifierKeys::rightButtonModifier));
        editor->mouseUp (event (x, y, {}));
    }

    float plain (const char* id) { return getParam (*processor, id); }

    /** Item texts of the captured menu, with a trailing "*" on ticked items. */
    juce::StringArray menuItems() const
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (shownMenu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.itemID != 0)
                items.add (item.text + (item.isTicked ? "*" : ""));
        }
        return items;
    }

    juce::Image snapshot (float scale = 1.0f)
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    }
};

/** Counts the change gestures of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter* p) : param (p) { param->addListener (this); }
    ~GestureCounter() override { param->removeListener (this); }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter* param;
    int begins = 0, ends = 0;
};

} // namespace vnxtest
