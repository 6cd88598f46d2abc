/*
 * Rates twelve pitch-class weights against the major and natural minor scale on each root, then
 * reports a new key if the winner clearly beats the key in force.
 */
#include "PerformState.h"

namespace vnx
{

KeyEstimate estimateKey (const std::array<float, 12>& w, int currentRoot, int currentScale) noexcept
{
    auto at = [&w] (int i) { return w[(size_t) (i % 12)]; };
    auto majorScore = [&] (int i) { return 1.8f * at (i) + at (i + 2) + 1.3f * at (i + 4) + at (i + 5) + at (i + 7) + at (i + 9) + at (i + 11); };
    auto minorScore = [&] (int j) { return 1.8f * at (j) + at (j + 2) + 1.3f * at (j + 3) + at (j + 5) + at (j + 7) + at (j + 8) + at (j + 10); };

    float best = -1.0f;
    int bestRoot = 0, bestScale = 0;

    for (int i = 0; i < 12; ++i)
        if (const float s = majorScore (i); s > best)
        {
            best = s;
            bestRoot = i;
            bestScale = 0;
        }

    for (int j = 0; j < 12; ++j)
        if (const float s = minorScore (j); s > best)
        {
            best = s;
            bestRoot = j;
            bestScale = 1;
        }

    const int root = ((currentRoot % 12) + 12) % 12;
    // A scale other than 0 or 1 scores 0, so against it the winner has only the fixed 0.8 to pass.
    const float current = currentScale == 0 ? majorScore (root) : (currentScale == 1 ? minorScore (root) : 0.0f);

    KeyEstimate e;
    // The margin stops flicker between close keys: with current at 10 the winner must pass 12.3,
    // and empty weights give 0, which never passes 0.8.
    if ((bestRoot != currentRoot || bestScale != currentScale) && best > 0.8f + 1.15f * current)
    {
        e.changed = true;
        e.root = bestRoot;
        e.scale = bestScale;
    }
    return e;
}

} // namespace vnx
