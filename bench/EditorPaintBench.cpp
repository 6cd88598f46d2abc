#include "BenchSupport.h"
#include "editor/VNXEditor.h"

// One full repaint of the panel into an image, as the 33 ms timer asks for it, at a UI size.
// Texts are cached after the first frame, as in the running editor.
static void BM_EditorPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 100.0f;
    VNXProcessor processor;
    VNXEditor editor (processor);
    editor.setStatus ("LOADED  BASS 1");
    // An opaque window's backing image is RGB.
    juce::Image image (juce::Image::RGB, (int) (800 * scale), (int) (600 * scale), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_EditorPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
