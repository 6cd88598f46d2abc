#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"

#if VNX_HAS_ASSETS
 #include "VornexAssets.h"
#endif

namespace
{
const void* assetData (const char* name, int& size)
{
    size = 0;
   #if VNX_HAS_ASSETS
    return VornexAssets::getNamedResource (name, size);
   #else
    juce::ignoreUnused (name);
    return nullptr;
   #endif
}

juce::Image decodeAsset (const char* name)
{
    int size = 0;
    if (const void* data = assetData (name, size))
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    return {};
}

juce::Font fontFromAsset (const char* name, float height)
{
    int size = 0;
    if (const void* data = assetData (name, size))
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size))
            return juce::Font (typeface).withHeight (height);
    return juce::Font (height);
}
} // namespace

VNXEditor::VNXEditor (VNXProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    showMenu = [] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                   std::function<void (int)> done)
    {
        juce::PopupMenu (menu).showMenuAsync (options, std::move (done));
    };
    showSaveDialog = [] (juce::FileChooser& chooser, std::function<void (const juce::File&)> done)
    {
        chooser.launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [done] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };

    backgroundImage   = decodeAsset ("background_png");
    pressedPanelImage = decodeAsset ("pressed_panel_png");
    spriteSheet       = decodeAsset ("sprites_png");
    keyboardStrip     = decodeAsset ("keyboard_strip_png");
    monoLabel         = decodeAsset ("mono_label_png");

    displayFont = fontFromAsset ("VornexLCD_ttf", 20.0f);
    panelFont   = fontFromAsset ("VornexPanel_ttf", 16.0f);
    tinyFont    = fontFromAsset ("VornexTiny_ttf", 8.0f);
    narrowFont  = fontFromAsset ("VornexPanelNarrow_ttf", 16.0f);
    lookAndFeel.popupFont = panelFont.withHeight (18.0f);

    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff6a6a6a));
    lookAndFeel.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffffffff));
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xffcc1f1f));
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    lookAndFeel.setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xffffffff));

    setSize (vnx::ui::kDesignWidth, vnx::ui::kDesignHeight);
    setScaleFactor ((float) juce::jlimit (50, 200, processor.getUiScale()) / 100.0f);
    startTimer (33);
}

VNXEditor::~VNXEditor()
{
    stopTimer();
    // A window closed in the middle of a gesture must not leave a note held, the strum plate
    // pressed or the host's automation gesture open.
    endGesture();
}

//==============================================================================
juce::RangedAudioParameter* VNXEditor::findParameter (const juce::String& id) const
{
    return processor.getParameterTree().getParameter (id);
}

float VNXEditor::getParameterValue (const juce::String& id) const
{
    if (auto* param = findParameter (id))
        return param->convertFrom0to1 (param->getValue());
    return 0.0f;
}

void VNXEditor::setParameterValue (const juce::String& id, float plainValue)
{
    if (auto* param = findParameter (id))
    {
        const auto& range = param->getNormalisableRange();
        param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    }
}

void VNXEditor::setStatus (const juce::String& text)
{
    statusText = text;
    statusTicks = 30;
}

void VNXEditor::applyUiScale (int percent)
{
    processor.setUiScale (percent);
    setScaleFactor ((float) percent / 100.0f);
}

void VNXEditor::drawText (juce::Graphics& g, const juce::Font& font, float height, const juce::String& text,
                          juce::Rectangle<int> area, juce::Justification justification, juce::uint32 colour,
                          juce::uint32 shadowColour, int yOffset)
{
    vnx::ui::drawPixelText (textCache, g, font, height, text, area, justification, colour, shadowColour, yOffset);
}

//==============================================================================
void VNXEditor::timerCallback()
{
    if (statusTicks > 0)
        --statusTicks;
    for (auto& ticks : flashTicks)
        if (ticks > 0)
            --ticks;

    const int programCounter = processor.programChangeCount();
    if (programCounter != lastProgramCounter)
    {
        lastProgramCounter = programCounter;
        setStatus ("PC  " + processor.getPresetName().toUpperCase());
    }

    const int displayCounter = processor.displayChangeCount();
    if (displayCounter != lastDisplayCounter)
    {
        lastDisplayCounter = displayCounter;
        refreshChordDisplay();
    }

    // The standalone program opens its sound device before it opens this editor. When none
    // opened (no sound card, no JACK server), its window title says so until one is chosen in
    // the window's Options.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone && ++ticksOpen > 15)
        if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        {
            const juce::String title = processor.hasBeenPrepared() ? "VORNEX" : "VORNEX - NO AUDIO DEVICE";
            if (window->getName() != title)
                window->setName (title);
        }

    repaint();

   #if JUCE_WINDOWS
    // JUCE's Windows windows paint what repaint() asked for at the display's next vertical
    // blank, which DXGI reports. A display without a DXGI output (some virtual machines and
    // remote sessions, Wine without a GPU) never reports one, and the panel would stay as it
    // was first painted: then the timer hands the repaint over itself.
    if (juce::Time::getMillisecondCounter() - lastVBlankMs > 250)
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
   #endif
}

//==============================================================================
void VNXEditor::paint (juce::Graphics& g)
{
    // At 100 % the panel is painted straight into the window. At any other size it is painted
    // at design size into a frame image, which is then enlarged pixel by pixel (nearest
    // neighbour) and blitted: the same hard-edged result the transform would give, without a
    // resampled lookup per screen pixel on every frame. Smaller sizes take the mean of the
    // pixels each screen pixel covers instead, so one-pixel strokes fade rather than vanish.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (std::abs (scale - 1.0f) < 0.001f)
    {
        paintPanel (g);
        return;
    }

    if (! designFrame.isValid())
        designFrame = juce::Image (juce::Image::RGB, vnx::ui::kDesignWidth, vnx::ui::kDesignHeight, false,
                                   juce::SoftwareImageType());
    {
        juce::Graphics frameGraphics (designFrame);
        paintPanel (frameGraphics);
    }

    const int w = juce::roundToInt ((float) vnx::ui::kDesignWidth * scale);
    const int h = juce::roundToInt ((float) vnx::ui::kDesignHeight * scale);
    if (scaledFrame.getWidth() != w || scaledFrame.getHeight() != h)
        scaledFrame = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    if (w < vnx::ui::kDesignWidth)
        vnx::ui::shrinkByArea (designFrame, scaledFrame);
    else
        vnx::ui::enlargeNearest (designFrame, scaledFrame);

    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::scale ((float) vnx::ui::kDesignWidth / (float) w,
                                                  (float) vnx::ui::kDesignHeight / (float) h));
    g.drawImageAt (scaledFrame, 0, 0);
}

void VNXEditor::paintPanel (juce::Graphics& g)
{
    using namespace vnx::ui;
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);
    else
        g.fillAll (juce::Colour (0xff141518));

    paintControls (g);

    const auto root = juce::jlimit (0, 11, (int) getParameterValue ("key_root"));
    const auto scale = juce::jlimit (0, 8, (int) getParameterValue ("key_scale"));
    drawText (g, panelFont, 16.0f, kNoteNames[(size_t) root], { 24, 278, 82, 11 },
              juce::Justification::centredLeft, 0xffffffff, 0xff2a2a2a, -1);
    drawText (g, panelFont, 16.0f, kScaleNames[(size_t) scale], { 24, 314, 82, 11 },
              juce::Justification::centredLeft, 0xffffffff, 0xff2a2a2a, -1);

    paintKeyboard (g);
    paintPlate (g, false);
    paintPressedPresetButtons (g);
    paintPlate (g, true);
    paintDisplays (g);
}

//==============================================================================
void VNXEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    logoHover = p.x >= 20 && p.x <= 219 && p.y >= 15 && p.y <= 52;
}

void VNXEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        openSizeMenu (e.getScreenPosition());
        return;
    }

    if (pressControl (e))
        return;

    const auto p = e.getPosition();
    if (pressDisplayArea (p.x, p.y))
        return;

    pressKeyboardOrPlate (p.x, p.y);
}

void VNXEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedSlider >= 0)
        dragFader (draggedSlider, e.position.y);
    else if (draggedSwitch >= 0)
        dragSwitch (draggedSwitch, e.position.y);
    else if (platePressed)
        dragPlate (e.getPosition().x);
}

void VNXEditor::mouseExit (const juce::MouseEvent&)
{
    // Leaving the window straight from the logo sends no move, so the version box goes here.
    logoHover = false;
}

void VNXEditor::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void VNXEditor::endGesture()
{
    if (draggedSlider >= 0)
        if (auto* param = findParameter (vnx::ui::kSliders[(size_t) draggedSlider].paramId))
            param->endChangeGesture();

    draggedSlider = draggedSwitch = pressedButton = -1;

    if (platePressed)
        processor.pushPlateGesture (-2);
    platePressed = false;
    plateZone = -1;

    if (pressedKey >= 0)
    {
        processor.getKeyboardState().allNotesOff (1);
        pressedKey = -1;
    }
}

//==============================================================================
void VNXEditor::openSizeMenu (juce::Point<int> screenPosition)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader ("UI SIZE");
    const int current = processor.getUiScale();
    for (int percent : { 50, 100, 150, 200 })
        menu.addItem (percent, juce::String (percent) + "%", true, percent == current);

    juce::Component::SafePointer<VNXEditor> safe (this);
    showMenu (menu,
              juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }),
              [safe] (int chosen)
              {
                  if (safe != nullptr && chosen > 0)
                      safe->applyUiScale (chosen);
              });
}
