// The performance engine's runtime inside the processor's block: mode changes, the chord router
// (chord keys, modifier keys, hold), strums, revoicing, the strum plate, the arpeggio and key
// following. Everything here runs on the audio thread and uses storage reserved up front.
#include "PerformEngine.h"

#include <algorithm>
#include <cmath>

namespace vnx
{

PerformEngine::PerformEngine (NoteQueue& queue, juce::Random& randomSource)
    : noteQueue (queue), random (randomSource)
{
    // playChord stops adding entries at this same count, so its push_back does not make the vector
    // grow on the audio thread.
    heldChords.reserve ((size_t) kMaxHeldChords);
}

void PerformEngine::beginBlock (const ParamSnapshot& params, int64_t clock, double bpm, bool paramsChanged) noexcept
{
    // blockParams keeps the last copied snapshot while nothing moves. A new one raises
    // modesToCheck, which stays up until findModeChanges has compared the modes.
    if (paramsChanged)
    {
        blockParams = params;
        modesToCheck = true;
    }
    sampleClock = clock;
    hostBpm = bpm;
}

std::array<int, 12> PerformEngine::latches() const noexcept
{
    std::array<int, 12> masks {};
    for (size_t i = 0; i < masks.size(); ++i)
        masks[i] = latchMask[i].load();
    return masks;
}

// Replaces the masks and nothing else: chords already held keep their notes until a revoicing or a
// new press reads the latches through modifierMaskFor.
void PerformEngine::setLatches (const std::array<int, 12>& masks) noexcept
{
    for (size_t i = 0; i < masks.size(); ++i)
        latchMask[i].exchange (masks[i]);
}

//==============================================================================
// Settings and display

vnx::ChordSettings PerformEngine::readChordSettings() const noexcept
{
    vnx::ChordSettings s;
    s.keyRoot = juce::jlimit (0, 11, blockParams.integer (P::key_root));
    s.keyScale = juce::jlimit (0, 8, blockParams.integer (P::key_scale));
    s.keyMode = blockParams.on (P::key_on);
    s.transpose = blockParams.integer (P::transpose);
    s.spread = blockParams.integer (P::spread);
    s.invert = blockParams.integer (P::invert);
    s.smooth = blockParams.on (P::smooth);
    // These are just the modifier keys held down. playChord and revoiceHeldChords overwrite the
    // field with modifierMaskFor, which adds the latches of the chord's own key.
    s.modifiers = (uint32_t) momentaryModifierMask.load (std::memory_order_relaxed);
    return s;
}

// A latch row belongs to a pitch class, so keys 50 and 62 both read row 2. With hold off the
// latches are kept but have no effect.
uint32_t PerformEngine::modifierMaskFor (int key) const noexcept
{
    auto mask = (uint32_t) momentaryModifierMask.load (std::memory_order_relaxed);
    if (blockParams.on (P::plate_hold))
        mask |= (uint32_t) latchMask[(size_t) (key % 12)].load (std::memory_order_relaxed);
    return mask;
}

void PerformEngine::publishChord (const vnx::ChordResult& result, const vnx::ChordSettings& settings)
{
    const bool scaleMode = blockParams.on (P::plate_mode);
    {
        vnx::ScopedDisplayLock lock (displayLock);
        chordDisplay.displayChordNotes = result.notes;
        chordDisplay.displayChordRoot = result.rootNote;
        chordDisplay.displayDegree = result.degree;
        chordDisplay.displayChordName = result.chordName;
        chordDisplay.displayModifierText = result.modifierText;
        chordDisplay.plateNotes = vnx::computePlateNotes (result, settings, scaleMode);
    }
    // Counted after the record is complete and unlocked, so a reader that sees the new count
    // copies a record at least as new as this one.
    ++displayChangeCounter;
}

ChordDisplay PerformEngine::copyChordDisplay()
{
    vnx::ScopedDisplayLock lock (displayLock);
    return chordDisplay;
}

//==============================================================================
// Chords

void PerformEngine::playChord (int key, int64_t time, int velocity)
{
    // Clears an earlier press of the same key, so heldChords has one entry per key. This may bring
    // the chord below back for a moment; the step that silences the last held chord then lets it
    // go again.
    releaseChord (key);

    auto settings = readChordSettings();
    settings.modifiers = modifierMaskFor (key);
    const auto result = vnx::buildChord (key, settings);
    publishChord (result, settings);

    if (! arpActive)
    {
        // The new chord takes over from the one that sounds, but the old entry stays in heldChords
        // so that releaseChord can bring it back.
        if (! heldChords.empty())
        {
            const auto& sounding = heldChords.back();
            for (int n : sounding.notes)
                noteQueue.cancelOrReleaseNote (n, sounding.key, sampleClock, time);
        }

        // The strum runs upward from the lowest note; unsynced strums get up to 3 ms of
        // humanising delay per note.
        const int c = juce::jlimit (1, 10, blockParams.integer (P::strum));
        const bool sync = blockParams.on (P::sync);

        for (int i = 0; i < result.notes.size(); ++i)
        {
            // Each note is delayed by its place in the chord: unsynced at strum 2, the third note
            // (i = 2) comes 60 ms after the first.
            int64_t offset = sync ? vnx::syncedSamples (vnx::kStrumSyncBeats[(size_t) c], i, sampleRate, hostBpm)
                                  : vnx::msSamples (15 * c * i, sampleRate);
            if (! sync)
                offset += (int64_t) (random.nextDouble() * sampleRate * 3.0 / 1000.0);

            // The key is queued as the note's source. releaseChord passes the same key, so a note
            // shared by two chords can be told apart by who started it.
            noteQueue.queueNoteOn (result.notes[i], time + offset, key, velocity);
        }
    }

    if ((int) heldChords.size() < vnx::kMaxHeldChords)
        heldChords.push_back ({ key, result.notes });
}

// The last entry of heldChords is the one that sounds. With 60 and then 64 held, releasing 60 just
// drops its entry, while releasing 64 stops its notes and brings the chord of 60 back. A key that
// holds no chord is ignored, so callers need not check first.
void PerformEngine::releaseChord (int key, int64_t releaseTime)
{
    auto it = std::find_if (heldChords.begin(), heldChords.end(), [key] (const auto& h) { return h.key == key; });
    if (it == heldChords.end())
        return;

    // Must be worked out before the erase below, which makes the iterator invalid.
    const bool wasLast = std::next (it) == heldChords.end();

    if (! arpActive && wasLast)
        for (int n : it->notes)
            noteQueue.cancelOrReleaseNote (n, key, sampleClock, releaseTime);

    heldChords.erase (it);

    // The chord held before comes back at once, without strum, at the release (so keys that
    // come up together, as the sustain pedal lets them go, bring nothing back in between).
    if (! arpActive && wasLast && ! heldChords.empty())
    {
        const auto& back = heldChords.back();
        // The default releaseTime of -1 becomes the block's start here. The velocity is a fixed
        // 100 because a held entry stores no velocity of its own.
        for (int n : back.notes)
            noteQueue.queueNoteOn (n, std::max (sampleClock, releaseTime), back.key, 100);
    }
}

// A deadline of -1 means the chord lasts until its modifier keys are up or a chord key replaces
// it; otherwise findModeChanges ends it. The key is remembered because setLastRootNote may change
// lastRootNote before the release.
void PerformEngine::startModifierChord (int64_t time, int64_t deadline)
{
    modifierChordKey = lastRootNote;
    playChord (lastRootNote, time, 100);
    modifierChordActive = true;
    modifierChordDeadline = deadline;
}

void PerformEngine::releaseModifierChord()
{
    if (modifierChordActive)
        releaseChord (modifierChordKey);
    modifierChordActive = false;
    modifierChordDeadline = -1;
}

//==============================================================================
// The chord router: every note of the key-mode route, in buffer order.

bool PerformEngine::isModifierKey (int note) const noexcept
{
    // A note already held as a modifier still counts after mod_oct has moved the octave away, so
    // its release finds its way back to the modifier that it started.
    const int base = vnx::modifierOctaveBase (juce::jlimit (0, 2, blockParams.integer (P::mod_oct)));
    return (note >= base && note < base + 12)
        || std::find (heldModifierNotes.begin(), heldModifierNotes.end(), note) != heldModifierNotes.end();
}

// The cases are tried in a fixed order: release of a held modifier, clean-up after a repeated
// press, latch toggle, momentary modifier, chord key, chord release. Each one returns, so the
// later ones may rely on the earlier ones not having applied.
void PerformEngine::routeChordKey (int64_t time, int note, bool isNoteOn, int velocity)
{
    const int base = vnx::modifierOctaveBase (juce::jlimit (0, 2, blockParams.integer (P::mod_oct)));
    const bool hold = blockParams.on (P::plate_hold);
    const bool inModifierOctave = note >= base && note < base + 12;

    // The slot is found by the stored note and not by note - base, since the octave may have moved
    // while the key was down.
    int slot = -1;
    for (int k = 0; k < 12; ++k)
        if (heldModifierNotes[(size_t) k] == note)
            slot = k;

    auto releaseModifierKey = [this, slot]
    {
        heldModifierNotes[(size_t) slot] = -1;
        // fetch_and returns the mask from before the change, so the bit is taken out once more to
        // get the new one: slot 2 with an old mask of 5 leaves 1.
        const int mask = momentaryModifierMask.fetch_and (~(1 << slot)) & ~(1 << slot);
        ++displayChangeCounter;

        // A chord that the modifiers started ends with the last of them. While another is still
        // down, or when a chord key holds the chord, it is revoiced instead.
        if (modifierChordActive && mask == 0)
            releaseModifierChord();
        else if (! heldChords.empty())
            revoiceRequested = true;
    };

    if (! isNoteOn && slot >= 0)
    {
        releaseModifierKey();
        return;
    }

    // A key that goes down again gives up what it held: it is a modifier or a chord key by
    // its new press (the modifier octave may have moved), never both, or its release would
    // end one and leave the other held for ever.
    if (isNoteOn && slot >= 0)
        releaseModifierKey();
    if (isNoteOn && inModifierOctave)
        releaseChord (note, time);

    if (isNoteOn && inModifierOctave && hold)
    {
        // Hold: the key toggles its latch bit for the last chord's pitch class.
        auto& latch = latchMask[(size_t) (lastPitchClass.load() % 12)];
        int expected = latch.load();
        // setLatches can write the same mask from another thread, so the toggle retries with the
        // fresh value until no write came in between. The key at base + 3 turns 0 into 8, and the
        // next press turns it back into 0.
        while (! latch.compare_exchange_weak (expected, expected ^ (1 << (note - base))))
        {
        }
        // Asked for even when no chord is held: revoiceHeldChords then plays a short preview of
        // the edited latches.
        revoiceRequested = true;
        ++displayChangeCounter;
        return;
    }

    if (isNoteOn && inModifierOctave)
    {
        heldModifierNotes[(size_t) (note - base)] = note;
        momentaryModifierMask.fetch_or (1 << (note - base));
        ++displayChangeCounter;

        // With a chord held the modifier reshapes it; with none it plays the last root by itself,
        // for as long as a modifier stays down.
        if (! heldChords.empty())
            revoiceRequested = true;
        else
            startModifierChord (time, -1);
        return;
    }

    if (isNoteOn)
    {
        // The modifier chord has to leave heldChords before the new one enters, or it would come
        // back when this key is released.
        if (modifierChordActive)
            releaseModifierChord();

        lastRootNote = note;
        lastPitchClass = note % 12;
        playChord (note, time, velocity);
        return;
    }

    releaseChord (note, time);
}

//==============================================================================
// Revoicing: held chords follow changed modifiers.

void PerformEngine::revoiceHeldChords()
{
    const bool hold = blockParams.on (P::plate_hold);

    // Lets a latch edit be heard when no key is down. The preview lasts 0.8 seconds, 38400 samples
    // at 48 kHz, and findModeChanges releases it.
    if (heldChords.empty() && hold && blockParams.on (P::key_on) && ! blockParams.on (P::mono) && ! arpActive)
        startModifierChord (sampleClock, sampleClock + (int64_t) (0.8 * sampleRate));

    if (heldChords.empty())
        return;

    const int count = (int) heldChords.size();
    // The loop works from a copy because releaseChord and playChord erase and append entries of
    // heldChords while it runs. The limit in playChord keeps the count within the scratch array.
    std::copy (heldChords.begin(), heldChords.end(), revoiceScratch.begin());
    const bool addMode = blockParams.integer (P::ext_mode) == 0;

    for (int e = 0; e < count; ++e)
    {
        const int k = revoiceScratch[(size_t) e].key;
        const auto& oldNotes = revoiceScratch[(size_t) e].notes;

        // Outside add mode each chord starts afresh, strum included. Every replay moves its key to
        // the back, so after a full pass the entries stand in their old order and the chord that
        // sounded before is again the last.
        if (! addMode)
        {
            releaseChord (k);
            playChord (k, sampleClock, 100);
            continue;
        }

        auto settings = readChordSettings();
        settings.modifiers = modifierMaskFor (k);
        const auto result = vnx::buildChord (k, settings);

        // Chords further down are silent and just get their new notes stored for when they come
        // back. With the arpeggio on nothing is queued here either, as stepArpeggio reads the
        // stored notes.
        if (! arpActive && ! heldChords.empty() && heldChords.back().key == k)
        {
            // Only the difference sounds: removed notes stop, added notes start, common notes
            // keep sounding. Notes are compared as multisets (clamping can repeat a note).
            std::array<bool, vnx::NoteList::capacity> matched {};
            // Going from 60 64 67 to 60 64 70 stops 67 and starts 70. Each new note can be matched
            // once, so 127 127 against a single 127 keeps one and releases the other.
            for (int n : oldNotes)
            {
                bool found = false;
                for (int j = 0; j < result.notes.size() && ! found; ++j)
                    if (! matched[(size_t) j] && result.notes[j] == n)
                        matched[(size_t) j] = found = true;

                if (! found)
                    noteQueue.cancelOrReleaseNote (n, k, sampleClock);
            }

            for (int j = 0; j < result.notes.size(); ++j)
                if (! matched[(size_t) j])
                    noteQueue.queueNoteOn (result.notes[j], sampleClock, k, 100);
        }

        for (auto& h : heldChords)
            if (h.key == k)
                h.notes = result.notes;

        // Published for each chord in turn, which leaves the last held one on display.
        publishChord (result, settings);
    }
}

//==============================================================================
// Mode changes at the start of the block

void PerformEngine::resetChordEngine()
{
    heldChords.clear();
    // Clearing the queue does not stop voices that already sound, so findModeChanges counts each
    // reset in engineResets for the caller to act on.
    noteQueue.clear();
    modifierChordActive = false;
    modifierChordDeadline = -1;
    momentaryModifierMask = 0;
    heldModifierNotes.fill (-1);
    plateNote = -1;
}

void PerformEngine::letGoOfEverything()
{
    // The held chords, the hold latch preview, the plate note and the arpeggio's notes are let
    // go; the latches themselves are settings and stay. The caller ends the notes in the queue.
    heldChords.clear();
    modifierChordActive = false;
    modifierChordDeadline = -1;
    momentaryModifierMask = 0;
    heldModifierNotes.fill (-1);
    // A request left standing would find no held chord and, with hold on, could start a preview
    // right after everything was let go.
    revoiceRequested = false;
    plateNote = -1;
    arpNoteCount = 0;
    arpIndex = 0;
    arpDirection = 1;
    arpNextTime = -1;
    ++displayChangeCounter;
}

void PerformEngine::handArpeggioOver()
{
    // arpActive already has its new value here. Switching on silences the held chord, since the
    // arpeggio will play its notes one by one; switching off brings the last held chord back at
    // once, without strum.
    if (arpActive)
    {
        if (! heldChords.empty())
        {
            const auto& sounding = heldChords.back();
            for (int n : sounding.notes)
                noteQueue.cancelOrReleaseNote (n, sounding.key, sampleClock);
        }
        arpNextTime = -1;
        arpIndex = 0;
        arpDirection = 1;
    }
    else
    {
        if (! heldChords.empty())
        {
            const auto& back = heldChords.back();
            for (int n : back.notes)
                noteQueue.queueNoteOn (n, sampleClock, back.key, 100);
        }
        arpNoteCount = 0;
        arpNextTime = -1;
    }
}

PerformEngine::ModeChanges PerformEngine::findModeChanges (int numSamples)
{
    ModeChanges changes;

    // Every mode change below follows from the parameters alone: with none of them moved since
    // the last look, there is none.
    if (modesToCheck)
    {
        modesToCheck = false;
        const bool hold = blockParams.on (P::plate_hold);
        const bool keyOn = blockParams.on (P::key_on);
        const bool mono = blockParams.on (P::mono);

        if (hold != previousPlateHold)
        {
            previousPlateHold = hold;
            revoiceRequested = true;
            ++displayChangeCounter;
        }

        if (keyOn != previousKeyOn)
        {
            previousKeyOn = keyOn;
            resetChordEngine();
            // Counted and not flagged: key mode and mono changing in the same block give 2.
            ++changes.engineResets;
            ++displayChangeCounter;
        }

        if (mono != previousMono)
        {
            previousMono = mono;
            resetChordEngine();
            ++changes.engineResets;
            changes.monoChanged = true;
        }

        // Worked out after the resets above. When key mode goes off or mono comes on, heldChords
        // is already empty, so handArpeggioOver brings no chord back.
        arpActive = blockParams.on (P::arp) && keyOn && ! mono;
        if (arpActive != previousArpActive)
        {
            previousArpActive = arpActive;
            handArpeggioOver();
        }

        const int plateMode = blockParams.integer (P::plate_mode);
        const int keyRoot = blockParams.integer (P::key_root);
        const int keyScale = blockParams.integer (P::key_scale);

        if (plateMode != previousPlateMode || keyRoot != previousKeyRoot || keyScale != previousKeyScale)
        {
            previousPlateMode = plateMode;
            previousKeyRoot = keyRoot;
            previousKeyScale = keyScale;

            const auto settings = readChordSettings();
            {
                vnx::ScopedDisplayLock lock (displayLock);
                // Uses the chord on display and not a held one, so the plate follows a key change
                // even when no key is down.
                chordDisplay.plateNotes = vnx::computePlateNotes (chordDisplay.displayChordNotes, chordDisplay.displayChordRoot,
                                                                  settings, plateMode > 0);
            }
            ++displayChangeCounter;
        }
    }

    // Stands outside the parameter check because a deadline passes without any parameter moving.
    // One at 38400 falls due in a 512-sample block that starts at 38000, as the block ends at
    // 38512.
    if (modifierChordDeadline >= 0 && modifierChordDeadline < sampleClock + numSamples)
        releaseModifierChord();

    return changes;
}

// The latches, the last root and the pitch-class weights outlast this call. The key decay needs no
// reset, as keyDecaySetFor compares the sample rate and sees the change.
void PerformEngine::preparePerform (double newSampleRate)
{
    sampleRate = newSampleRate;
    heldChords.reserve ((size_t) vnx::kMaxHeldChords);
    heldChords.clear();
    heldModifierNotes.fill (-1);

    // The held modifier keys are forgotten, so their bits and the chord they started go too:
    // otherwise no key release could ever clear them.
    momentaryModifierMask = 0;
    modifierChordActive = false;
    modifierChordDeadline = -1;

    // sampleClock starts again at 0: times kept on the old scale would stall the arpeggio and
    // key following until the new clock caught up with them.
    arpNextTime = -1;
    lastKeyCheckTime = 0;
}

//==============================================================================
// Strum plate

void PerformEngine::drainPlateQueue()
{
    plateQueue.drain ([this] (int entry)
    {
        if (entry >= 0)
        {
            int note = 0;
            {
                vnx::ScopedDisplayLock lock (displayLock);
                // The lock covers this one lookup, so the editor is never kept waiting while notes
                // are queued. Zones above 11 use the last plate note.
                note = chordDisplay.plateNotes[(size_t) juce::jmin (entry, 11)];
            }

            // The plate sounds one note at a time: the gestures 3, 4, -1 give an on, then an off
            // and an on, then an off.
            if (plateNote >= 0)
                noteQueue.queueNoteOff (plateNote, sampleClock, vnx::sourcePlateOrArp);
            noteQueue.queueNoteOn (note, sampleClock, vnx::sourcePlateOrArp, 112);
            plateNote = note;
        }
        else if (plateNote >= 0)
        {
            noteQueue.queueNoteOff (plateNote, sampleClock, vnx::sourcePlateOrArp);
            plateNote = -1;
        }
    });
}

//==============================================================================
// Arpeggio

void PerformEngine::stepArpeggio (int numSamples)
{
    if (! arpActive)
    {
        // A negative time also lets runPerformStages skip this stage in later blocks.
        arpNextTime = -1;
        return;
    }

    // Marking the notes and then scanning upward gives a sorted list without repeats: 60 64 67 and
    // 64 67 71 together become 60 64 67 71.
    std::array<bool, 128> present {};
    for (const auto& h : heldChords)
        for (int n : h.notes)
            present[(size_t) juce::jlimit (0, 127, n)] = true;

    std::array<int, 128> united {};
    int size = 0;
    for (int n = 0; n < 128; ++n)
        if (present[(size_t) n])
            united[(size_t) size++] = n;

    if (size != arpNoteCount || ! std::equal (united.begin(), united.begin() + size, arpNotes.begin()))
    {
        arpNotes = united;
        arpNoteCount = size;
        // The pattern goes on from its place when the chord changes. If that place is gone it
        // turns downward from the new top: index 4 in a list of 3 becomes index 2.
        if (arpIndex >= size)
        {
            arpIndex = size >= 2 ? size - 1 : 0;
            arpDirection = -1;
        }
    }

    if (size == 0)
    {
        arpNextTime = -1;
        return;
    }

    const int c = juce::jlimit (1, 10, blockParams.integer (P::strum));
    // The floor of 16 samples keeps the loop below moving forward and limits how many notes one
    // block can queue.
    const int64_t stepLength = juce::jmax<int64_t> (16, blockParams.on (P::sync)
        ? vnx::syncedSamples (vnx::kArpSyncBeats[(size_t) c], 1, sampleRate, hostBpm)
        : vnx::msSamples (35 * c, sampleRate));
    // Notes sound for three fifths of a step but for no less than 30 ms: at strum 2 a 70 ms step
    // gives 42 ms, at strum 1 a 35 ms step gives 30 and not 21.
    const int64_t gate = juce::jmax<int64_t> (stepLength * 3 / 5, vnx::msSamples (30, sampleRate));

    if (arpNextTime < 0)
    {
        arpNextTime = sampleClock;
        arpIndex = 0;
        arpDirection = 1;
    }

    // arpNextTime is kept on the sample clock from block to block, so the step spacing does not
    // depend on the block size.
    while (arpNextTime < sampleClock + numSamples)
    {
        const int note = arpNotes[(size_t) juce::jlimit (0, size - 1, arpIndex)];
        noteQueue.queueNoteOn (note, arpNextTime, vnx::sourcePlateOrArp, 100);
        noteQueue.queueNoteOff (note, arpNextTime + gate, vnx::sourcePlateOrArp);

        // Runs up and down without repeating the ends: three notes play 0 1 2 1 0 1 2. A single
        // note stays at its index, since size - 2 would be -1.
        if (size >= 2)
        {
            arpIndex += arpDirection;
            if (arpIndex >= size)
            {
                arpIndex = size - 2;
                arpDirection = -1;
            }
            else if (arpIndex < 0)
            {
                arpIndex = 1;
                arpDirection = 1;
            }
        }

        arpNextTime += stepLength;
    }
}

void PerformEngine::runStages (int numSamples)
{
    // A plain load first: the locked exchange only when a revoicing was asked for.
    if (revoiceRequested.load (std::memory_order_acquire) && revoiceRequested.exchange (false))
        revoiceHeldChords();

    // Comes after the revoicing so that the plate reads the newly published plate notes, and the
    // arpeggio likewise the updated chords.
    drainPlateQueue();
    stepArpeggio (numSamples);
}

//==============================================================================
// Key following

void PerformEngine::countNoteForKeyFollowing (int note)
{
    // Octaves share a weight: 60 and 72 both add to entry 0.
    pitchClassWeights[(size_t) (note % 12)] += 1.0f;
}

void PerformEngine::setKeyDecay (int numSamples) noexcept
{
    // One exp per block length.
    keyDecayBlockLength = numSamples;
    keyDecayRate = sampleRate;
    // The weights fall to about 37 percent in 8 seconds whatever the block length; 480 samples at
    // 48 kHz multiply them by about 0.99875.
    keyDecay = (float) std::exp (-(double) numSamples / (8.0 * sampleRate));
}

KeyEstimate PerformEngine::checkKey() noexcept
{
    // Restarts the half-second wait of keyCheckDue whether or not a new key is found. The estimate
    // is just returned; applying it is up to the caller.
    lastKeyCheckTime = sampleClock;
    return vnx::estimateKey (pitchClassWeights, blockParams.integer (P::key_root), blockParams.integer (P::key_scale));
}

} // namespace vnx
