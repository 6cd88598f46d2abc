// vornex-art: writes the panel artwork, or a screenshot of the real editor.
//
//   vornex-art ASSETS_DIR                 draws the five panel images into ASSETS_DIR
//   vornex-art --screenshot FILE [SCALE]  paints the editor at SCALE (1 = 100 %) into FILE
#include "PanelArt.h"
#include "engine/VNXProcessor.h"
#include "editor/VNXEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

int writeScreenshot (const juce::File& file, float scale)
{
    VNXProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    // Play a D minor chord from the grey D key, so the displays and key marks have something
    // to show, then let the editor's timer pick it up.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    processor.getKeyboardState().noteOn (1, 62, 0.9f);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 40; ++block)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
    if (auto* vnxEditor = dynamic_cast<VNXEditor*> (editor.get()))
    {
        vnxEditor->pressedKey = 8;
        vnxEditor->timerCallback();
    }

    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    return writePng (shot, file) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();

    if (argc >= 3 && juce::String (argv[1]) == "--screenshot")
        return writeScreenshot (cwd.getChildFile (argv[2]), argc >= 4 ? juce::String (argv[3]).getFloatValue() : 1.0f);

    if (argc != 2)
    {
        std::cerr << "usage: vornex-art ASSETS_DIR | --screenshot FILE [SCALE]\n";
        return 2;
    }

    const auto dir = cwd.getChildFile (argv[1]);
    dir.createDirectory();
    const auto art = vnx::art::drawArtwork();
    const juce::Image* images[] = { &art.background, &art.pressedPanel, &art.sprites, &art.keyboardStrip, &art.monoLabel };
    for (int i = 0; i < 5; ++i)
        if (! writePng (*images[i], dir.getChildFile (vnx::art::kArtworkFiles[i])))
        {
            std::cerr << "cannot write " << vnx::art::kArtworkFiles[i] << "\n";
            return 1;
        }
    return 0;
}
