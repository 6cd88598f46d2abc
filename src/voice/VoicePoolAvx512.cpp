// The block renderer with all six voices in one AVX-512 register, for processors that have it
// (VoicePool::widestLaneWidth). This file alone is compiled for AVX-512 (see CMakeLists.txt):
// the lane code's comparisons then form their masks in the wide registers, where code compiled
// for the baseline and merely inlined here would take them apart lane by lane.
//
// Nothing but renderBlockAvx512 may be defined here: an inline function compiled in this file and
// kept out of line could be the copy the linker keeps for every caller, and would then run AVX-512
// instructions on processors without them. Everything the renderer calls is inlined into it
// (flatten), and a test checks the object's symbols. Its multiply-adds are fused (the file is
// compiled with FMA, which every processor with these AVX-512 sets has, and widestLaneWidth
// checks it), so these lanes round differently from the voice-by-voice chain.
#include "VoiceLaneRenderer.h"

namespace vnx
{

__attribute__ ((flatten))
void VoicePool::renderBlockAvx512 (double* out, int numSamples) noexcept
{
#ifdef __AVX512F__
    renderLanes<lanes::Vec8> (out, numSamples);
#else
    renderBlockAvx2 (out, numSamples);   // a build without the AVX-512 flags never selects this
#endif
}

} // namespace vnx
