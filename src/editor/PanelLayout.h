#pragma once

// The panel's fixed geometry, shared by the editor (hit tests, drawing) and the artwork
// generator in tools/art (which draws the background from these same tables). Everything is
// in the 800 x 600 design space.

#include "../perform/ChordBuilder.h"

#include <array>
#include <cstddef>

namespace vnx::ui
{

struct Rect { int x, y, w, h; };

constexpr bool inside (Rect r, int px, int py) noexcept
{
    return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
}

constexpr int kDesignWidth = 800;
constexpr int kDesignHeight = 600;

//==============================================================================
// Faders: (x, y) is the cap at the top of its 93-pixel travel.
struct SliderSpec { int x, y; const char* paramId; const char* label; };

constexpr int kFaderTravel = 93;

inline constexpr std::array<SliderSpec, 29> kSliders {{
    {  18, 119, "lfo_rate",  "LFO RATE" },
    {  48, 119, "lfo_delay", "LFO DELAY" },
    { 128, 119, "dco_lfo",   "DCO LFO" },
    { 158, 119, "dco_pwm",   "PWM" },
    { 229, 119, "dco_sub",   "SUB" },
    { 259, 119, "dco_noise", "NOISE" },
    { 301, 119, "hpf",       "HPF" },
    { 343, 119, "vcf_freq",  "VCF FREQ" },
    { 373, 119, "vcf_res",   "VCF RES" },
    { 426, 119, "vcf_env",   "VCF ENV" },
    { 456, 119, "vcf_lfo",   "VCF LFO" },
    { 486, 119, "vcf_kybd",  "VCF KYBD" },
    { 554, 119, "vca_level", "VCA LEVEL" },
    { 596, 119, "env_a",     "ATTACK" },
    { 626, 119, "env_d",     "DECAY" },
    { 656, 119, "env_s",     "SUSTAIN" },
    { 686, 119, "env_r",     "RELEASE" },
    { 743, 119, "porta",     "PORTAMENTO" },
    { 124, 280, "spread",    "SPREAD" },
    { 164, 280, "invert",    "INVERT" },
    { 204, 280, "strum",     "STRUM" },
    { 430, 280, "satch",     "SATCH" },
    { 483, 280, "del_time",  "DELAY TIME" },
    { 523, 280, "del_fb",    "DELAY FEEDBACK" },
    { 563, 280, "del_mix",   "DELAY MIX" },
    { 606, 280, "rev_time",  "REVERB TIME" },
    { 646, 280, "rev_size",  "REVERB SIZE" },
    { 686, 280, "rev_mix",   "REVERB MIX" },
    { 742, 280, "master",    "MASTER" },
}};

/** The press area of a fader: 3 pixels around the cap column, the whole travel and cap. */
constexpr Rect faderHitRect (const SliderSpec& s) noexcept { return { s.x - 3, s.y - 3, 30, 112 }; }

//==============================================================================
// Two-position lever switches: the cap sits at yOff for plain value 0, at yOn otherwise.
struct SwitchSpec { int x, yOff, yOn; const char* paramId; Rect hit; };

inline constexpr std::array<SwitchSpec, 3> kSwitches {{
    { 199, 119, 138, "pwm_src",  { 196, 116, 20, 38 } },
    { 405, 149, 168, "vcf_pol",  { 402, 146, 20, 38 } },
    { 529, 149, 168, "vca_mode", { 526, 146, 20, 38 } },
}};

//==============================================================================
// Push buttons: (x, y) is the face, (ledX, ledY) the lamp (-1: none). The id is a parameter or
// one of the two actions "__set" (set-key mode) and "__min" (minor/major).
struct ButtonSpec { int x, y, ledX, ledY; const char* id; int value; const char* description; };

inline constexpr std::array<ButtonSpec, 25> kButtons {{
    {  93, 129, 112, 130, "range",      2, "RANGE 4'" },
    {  93, 153, 112, 155, "range",      1, "RANGE 8'" },
    {  93, 177, 112, 179, "range",      0, "RANGE 16'" },
    { 195, 182, 214, 183, "wave_pulse", 1, "PULSE" },
    { 195, 212, 214, 214, "wave_saw",   1, "SAW" },
    {  21, 347,  40, 348, "key_on",     1, "KEY MODE" },
    {  52, 347,  71, 348, "arp",        1, "ARP" },
    {  84, 347,  -1,  -1, "transpose",  1, "TRANSPOSE +" },
    {  21, 373,  40, 374, "__set",      1, "SET KEY: PLAY A NOTE" },
    {  52, 373,  71, 374, "__min",      1, "SET MINOR" },
    {  84, 373,  -1,  -1, "transpose", -1, "TRANSPOSE -" },
    { 255, 281, 274, 282, "smooth",     1, "SMOOTH" },
    { 296, 281, 315, 282, "sync",       1, "STRUM SYNC" },
    { 255, 325, 274, 326, "mod_oct",    0, "MODIFIERS AT C1" },
    { 255, 349, 274, 350, "mod_oct",    1, "MODIFIERS AT C2" },
    { 255, 373, 274, 374, "mod_oct",    2, "MODIFIERS AT C3" },
    { 296, 325, 315, 326, "ext_mode",   0, "EXTENSIONS: ADD" },
    { 296, 349, 315, 350, "ext_mode",   1, "EXTENSIONS: RETRIGGER" },
    { 296, 373, 315, 374, "mono",       1, "MONO - 202 VOICING" },
    { 363, 281, 382, 282, "chorus",     0, "CHORUS OFF" },
    { 363, 305, 382, 306, "chorus",     1, "CHORUS I" },
    { 363, 329, 382, 330, "chorus",     2, "CHORUS II" },
    {  95, 558, 114, 559, "plate_hold", 1, "HOLD: LATCH MODIFIERS" },
    { 131, 558, 150, 559, "plate_mode", 0, "PLATE: CHORD" },
    { 167, 558, 186, 559, "plate_mode", 1, "PLATE: SCALE" },
}};

constexpr int kMonoButtonRow = 18;

/** The press area of a button face. */
constexpr Rect buttonHitRect (const ButtonSpec& b) noexcept { return { b.x - 2, b.y - 2, 21, 14 }; }

enum class ButtonKind { toggle, selector, transpose, setKey, minor };

ButtonKind buttonKind (const ButtonSpec& b) noexcept;

//==============================================================================
// Sprites in the sprite sheet (231 x 53).
constexpr Rect kSpriteButtonPressed { 27, 21, 19, 12 };
constexpr Rect kSpriteLed           { 67, 23, 7, 7 };
constexpr Rect kSpriteFaderCap      { 93, 22, 24, 13 };
constexpr Rect kSpriteLeverCap      { 146, 22, 14, 13 };
constexpr Rect kSpriteStar          { 188, 20, 13, 13 };
constexpr int kSpriteSheetWidth = 231, kSpriteSheetHeight = 53;
constexpr int kKeyboardStripWidth = 790, kKeyboardStripHeight = 200;
constexpr int kMonoLabelWidth = 22, kMonoLabelHeight = 7;

// The MONO button borrows the face and lamp socket of the button above it.
constexpr Rect kMonoFaceSource   { 295, 348, 21, 14 };
constexpr int  kMonoFaceDestY = 372;
constexpr Rect kMonoSocketSource { 314, 349, 9, 9 };
constexpr int  kMonoSocketDestY = 373;

//==============================================================================
// Fixed areas.
constexpr Rect kLogoRect          { 20, 15, 200, 38 };
constexpr Rect kPresetDisplayRect { 248, 14, 422, 42 };
constexpr Rect kUpArrowRect       { 688, 16, 30, 17 };
constexpr Rect kDownArrowRect     { 688, 36, 30, 17 };
constexpr Rect kPresetsButtonRect { 727, 16, 58, 37 };
constexpr Rect kRootFieldRect     { 20, 278, 86, 11 };
constexpr Rect kScaleFieldRect    { 20, 314, 86, 11 };
constexpr Rect kChordDisplayRect  { 206, 417, 584, 22 };
constexpr Rect kStrumPlateRect    { 205, 541, 584, 30 };
constexpr Rect kVersionBoxRect    { 20, 56, 170, 18 };
constexpr int kKeyboardLeft = 9, kKeyboardRight = 789, kKeyboardTop = 449, kKeyboardBottom = 538;

//==============================================================================
// Panel sections: header bars across the top of each section (x ranges inclusive).
struct SectionSpec { int x0, x1; const char* title; };

constexpr int kUpperHeaderY = 72;
constexpr int kLowerHeaderY = 233;

inline constexpr std::array<SectionSpec, 7> kUpperSections {{
    { 11, 80, "LFO" }, { 83, 291, "DCO" }, { 294, 333, "HPF" }, { 336, 519, "VCF" },
    { 522, 586, "VCA" }, { 589, 718, "ENV" }, { 721, 789, "PORTA" },
}};

inline constexpr std::array<SectionSpec, 8> kLowerSections {{
    { 11, 113, "KEY" }, { 116, 236, "CHORD" }, { 239, 333, "OPTIONS" }, { 336, 410, "CHORUS" },
    { 413, 472, "SATCH" }, { 475, 595, "DELAY" }, { 598, 718, "REVERB" }, { 721, 789, "MASTER" },
}};

//==============================================================================
// The on-screen keyboard: four groups of seven white and five black keys.
inline constexpr std::array<int, 7> kWhiteSemitones { 0, 2, 4, 5, 7, 9, 11 };
inline constexpr std::array<int, 5> kBlackKeyX { 17, 45, 101, 129, 157 };
inline constexpr std::array<int, 5> kBlackSemitones { 1, 3, 6, 8, 10 };
inline constexpr std::array<int, 12> kWhiteKeyIndex { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
inline constexpr std::array<int, 12> kBlackKeyIndex { -1, 0, -1, 1, -1, -1, 2, -1, 3, -1, 4, -1 };
constexpr int kNumWhiteKeys = 28, kNumBlackKeys = 20;
constexpr int kWhiteKeyPitch = 28, kWhiteKeyWidth = 25, kBlackKeyWidth = 20;
constexpr int kGroupWidth = 196;
constexpr int kBlackKeyBottom = 498;

constexpr Rect whiteKeyRect (int w) noexcept { return { 9 + 28 * w, 449, 25, 90 }; }
constexpr Rect blackKeyRect (int k) noexcept
{
    return { 9 + 196 * (k / 5) + kBlackKeyX[(std::size_t) (k % 5)], 449, 20, 50 };
}

//==============================================================================
// Name tables.
// The note, scale and modifier names are the chord engine's own.
using vnx::kNoteNames;
using vnx::kScaleNames;
using vnx::kModifierNames;
inline constexpr std::array<const char*, 7> kDegreeNames { "I", "II", "III", "IV", "V", "VI", "VII" };

inline constexpr std::array<const char*, 11> kSyncDivisionNames {
    "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2", "1/1" };
inline constexpr std::array<const char*, 10> kStrumDivisionNames {
    "1/128", "1/64", "1/32T", "1/32", "1/16T", "1/32.", "1/16", "1/8T", "1/16.", "1/8" };
inline constexpr std::array<const char*, 10> kArpDivisionNames {
    "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2" };

} // namespace vnx::ui
