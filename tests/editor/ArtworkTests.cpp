/*
 * Redraws the artwork in memory and compares it pixel by pixel with the images under assets in the
 * source tree, so a change to the drawing code fails here until the committed images are
 * regenerated. The sizes are pinned separately, because a drawing and its file could agree on a
 * wrong one.
 */
#include "support/TestSupport.h"
#include "PanelArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The committed images are exactly what the generator draws from the layout tables today.
TEST (Artwork, GeneratorReproducesTheCommittedImages)
{
    const auto art = vnx::art::drawArtwork();
    const juce::Image* drawn[] = { &art.background, &art.pressedPanel, &art.sprites, &art.keyboardStrip, &art.monoLabel };
    const std::pair<int, int> sizes[] = { { 800, 600 }, { 800, 600 }, { 231, 53 }, { 790, 200 }, { 22, 7 } };

    // drawn, sizes and kArtworkFiles are matched by index, so all three must keep the same order.
    for (int i = 0; i < 5; ++i)
    {
        const auto file = juce::File (VNX_SOURCE_DIR).getChildFile ("assets").getChildFile (vnx::art::kArtworkFiles[i]);
        const auto committed = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (committed.isValid()) << file.getFullPathName() << ": regenerate with vornex-art assets";
        ASSERT_EQ (drawn[i]->getWidth(), sizes[i].first);
        ASSERT_EQ (drawn[i]->getHeight(), sizes[i].second);
        // Must stop the test on a mismatch: the loop below reads both images with the committed
        // one's bounds.
        ASSERT_EQ (committed.getBounds(), drawn[i]->getBounds()) << vnx::art::kArtworkFiles[i];

        int differing = 0;
        for (int y = 0; y < committed.getHeight(); ++y)
            for (int x = 0; x < committed.getWidth(); ++x)
                differing += committed.getPixelAt (x, y) != drawn[i]->getPixelAt (x, y);
        EXPECT_EQ (differing, 0) << vnx::art::kArtworkFiles[i] << " is stale: regenerate with vornex-art assets";
    }
}
