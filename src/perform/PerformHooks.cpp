// The performance engine's block hooks. Key mode routes notes here; chords, strums, the
// strum plate, the arpeggio and key following are not built yet, so key-mode notes are
// accepted and stay silent.
#include "../engine/VNXProcessor.h"

void VNXProcessor::handlePerformModeChanges (int numSamples) { juce::ignoreUnused (numSamples); }
void VNXProcessor::countNoteForKeyFollowing (int note) { juce::ignoreUnused (note); }

void VNXProcessor::routeChordKey (int64_t time, int note, bool isNoteOn, int velocity)
{
    juce::ignoreUnused (time, note, isNoteOn, velocity);
}

void VNXProcessor::runPerformStages (int numSamples) { juce::ignoreUnused (numSamples); }
void VNXProcessor::updateKeyEstimate (int numSamples) { juce::ignoreUnused (numSamples); }

void VNXProcessor::pushPlateGesture (int zone) { juce::ignoreUnused (zone); }
