/*
 * Holds a fixed table of descriptive facts about tuning parameters and the small lookups and
 * conversions that read it. A caller first turns a name into a row with facts_of, then passes that
 * row to choice_label for an integer's wording, or to to_db and from_db when its scale is not
 * DB_NONE. The rows are compile-time constants and no function changes any state, so calls can
 * come in any order once a row is in hand. Including the header first matters: its extern
 * declarations give the constexpr table and count external linkage, which they would otherwise
 * lack.
 */
#include "params/facts.h"

#include <cmath>

namespace params {

namespace {

// Choice lists more than one row shares.
constexpr choice_list OFF_ON = {2, {{0, "OFF"}, {1, "ON"}}};
// The sense is the reverse of OFF_ON: 0 leaves adaptation running and 1 stops it. The rows whose
// names end in FREEZEONOFF share this list, because their labels name the adaptation while the
// value switches the freeze. Giving them OFF_ON would make "ON" read as adaptation running.
constexpr choice_list ADAPTATION = {
    2, {{0, "Adaptation enabled"}, {1, "Freeze adaptation, filter only"}}};
// A count of 0 keeps choice_label from entering its loop, so a row with this list has no label for
// any value, 0 included. Float rows use it as well as plain integers.
constexpr choice_list NONE = {0, {}};

}  // namespace

// Columns: name, label, unit, dB scale, dB unit, whether the help states a
// default, the default, choices. A default is the value the help puts in
// the parentheses (its dB figure is rounded there).
// clang-format off
constexpr param_facts PARAM_FACTS[] = {
    {"AECFREEZEONOFF",       "Echo canceller adaptation",           "",  DB_NONE,      "",     false, 0.0f,  ADAPTATION},
    {"AECNORM",              "Echo filter norm limit",              "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"AECPATHCHANGE",        "Echo path change",                    "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (no path change detected)"}, {1, "true (path change detected)"}}}},
    {"RT60",                 "Reverberation time (RT60)",           "s", DB_NONE,      "",     false, 0.0f,  NONE},
    {"HPFONOFF",             "Microphone high-pass filter",         "",  DB_NONE,      "",     false, 0.0f,  {4, {{0, "OFF"}, {1, "ON - 70 Hz cut-off"}, {2, "ON - 125 Hz cut-off"}, {3, "ON - 180 Hz cut-off"}}}},
    {"RT60ONOFF",            "RT60 estimation",                     "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"MAX_RT60",             "RT60 estimate upper limit",           "s", DB_NONE,      "",     false, 0.0f,  NONE},
    {"AECSILENCELEVEL",      "Echo canceller silence threshold",    "",  DB_POWER,     "dBov", true,  1e-8f, NONE},
    {"AECSILENCEMODE",       "Far-end silence",                     "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (signal detected)"}, {1, "true (silence detected)"}}}},
    {"AECERLMAX",            "Largest echo return loss estimate",   "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"AGCONOFF",             "Automatic gain control",              "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"AGCMAXGAIN",           "Maximum AGC gain",                    "",  DB_AMPLITUDE, "dB",   true,  31.6f, NONE},
    {"AGCDESIREDLEVEL",      "AGC target level",                    "",  DB_POWER,     "dBov", true,  0.005f, NONE},
    {"AGCGAIN",              "AGC gain",                            "",  DB_AMPLITUDE, "dB",   true,  1.0f,  NONE},
    {"AGCTIME",              "AGC ramp time constant",              "s", DB_NONE,      "",     false, 0.0f,  NONE},
    {"CNIONOFF",             "Comfort noise",                       "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"FREEZEONOFF",          "Beamformer adaptation",               "",  DB_NONE,      "",     false, 0.0f,  ADAPTATION},
    {"BEAMWIDTH",            "Beam width",                          "",  DB_NONE,      "",     true,  0.5f,  NONE},
    {"BEAMANGLE",            "Beam centre",                         "",  DB_NONE,      "",     true,  0.0f,  NONE},
    {"STATNOISEONOFF",       "Stationary noise suppression",        "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"GAMMA_NS",             "Stationary noise over-subtraction",   "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"MIN_NS",               "Stationary noise gain floor",         "",  DB_AMPLITUDE, "dB",   true,  0.15f, NONE},
    {"NONSTATNOISEONOFF",    "Non-stationary noise suppression",    "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"GAMMA_NN",             "Non-stationary noise over-subtraction", "", DB_NONE,     "",     false, 0.0f,  NONE},
    {"MIN_NN",               "Non-stationary noise gain floor",     "",  DB_AMPLITUDE, "dB",   true,  0.3f,  NONE},
    {"ECHOONOFF",            "Echo suppression",                    "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"GAMMA_E",              "Early echo over-subtraction",         "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"GAMMA_ETAIL",          "Echo tail over-subtraction",          "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"GAMMA_ENL",            "Non-linear echo over-subtraction",    "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"NLATTENONOFF",         "Non-linear echo attenuation",         "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"NLAEC_MODE",           "Non-linear echo training",            "",  DB_NONE,      "",     false, 0.0f,  {3, {{0, "OFF"}, {1, "ON - phase 1"}, {2, "ON - phase 2"}}}},
    {"SPEECHDETECTED",       "Speech detected",                     "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (no speech detected)"}, {1, "true (speech detected)"}}}},
    {"FSBUPDATED",           "Beamformer updated",                  "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (FSB was not updated)"}, {1, "true (FSB was updated)"}}}},
    {"FSBPATHCHANGE",        "Beamformer path change",              "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (no path change detected)"}, {1, "true (path change detected)"}}}},
    {"TRANSIENTONOFF",       "Transient echo suppression",          "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"SPTHRESH",             "Speech threshold (DNNS)",             "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"XNLTRAINONOFF",        "Non-linear matrix training",          "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"FSBFREEZEONOFF",       "Beamformer adaptation (FSB)",         "",  DB_NONE,      "",     false, 0.0f,  ADAPTATION},
    {"VOICEACTIVITY",        "Voice activity",                      "",  DB_NONE,      "",     false, 0.0f,  {2, {{0, "false (no voice activity)"}, {1, "true (voice activity)"}}}},
    {"STATNOISEONOFF_SR",    "ASR stationary noise suppression",    "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"NONSTATNOISEONOFF_SR", "ASR non-stationary noise suppression", "", DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"GAMMA_NS_SR",          "ASR stationary noise over-subtraction", "", DB_NONE,     "",     true,  1.0f,  NONE},
    {"GAMMA_NN_SR",          "ASR non-stationary noise over-subtraction", "", DB_NONE, "",     true,  1.1f,  NONE},
    {"MIN_NS_SR",            "ASR stationary noise gain floor",     "",  DB_AMPLITUDE, "dB",   true,  0.15f, NONE},
    {"MIN_NN_SR",            "ASR non-stationary noise gain floor", "",  DB_AMPLITUDE, "dB",   true,  0.3f,  NONE},
    {"GAMMAVAD_SR",          "ASR voice activity threshold",        "",  DB_AMPLITUDE, "dB",   true,  1.5f,  NONE},
    {"SR_STATNOISEONOFF",    "ASR stationary noise suppression",    "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"SR_NONSTATNOISEONOFF", "ASR non-stationary noise suppression", "", DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"SR_GAMMA_NS",          "ASR stationary noise over-subtraction", "", DB_NONE,     "",     true,  1.0f,  NONE},
    {"SR_GAMMA_NN",          "ASR non-stationary noise over-subtraction", "", DB_NONE, "",     true,  1.1f,  NONE},
    {"SR_MIN_NS",            "ASR stationary noise gain floor",     "",  DB_AMPLITUDE, "dB",   true,  0.15f, NONE},
    {"SR_MIN_NN",            "ASR non-stationary noise gain floor", "",  DB_AMPLITUDE, "dB",   true,  0.3f,  NONE},
    {"SR_ABSQFLOOR",         "ASR absolute noise floor",            "",  DB_AMPLITUDE, "dB",   true,  0.0f,  NONE},
    {"SR_GAMMA_VAD",         "ASR voice activity threshold",        "",  DB_AMPLITUDE, "dB",   true,  1.5f,  NONE},
    {"KEYWORDDETECT",        "Keyword detected",                    "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"DOAANGLE",             "Direction of arrival",                "°", DB_NONE,      "",     false, 0.0f,  NONE},
    {"FAR_END_EQ_ONOFF",     "Far-end equalizer",                   "",  DB_NONE,      "",     false, 0.0f,  OFF_ON},
    {"SPKVOL",               "Speaker volume",                      "%", DB_NONE,      "",     false, 0.0f,  NONE},
    {"MICVOL",               "Microphone volume",                   "%", DB_NONE,      "",     false, 0.0f,  NONE},
    {"SPKFILTER",            "Speaker filter",                      "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"MOD3",                 "Mode 3",                              "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"MOD4",                 "Mode 4",                              "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"DEBUGUP8",             "Debug info upstream",                 "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"NB7",                  "Setting 7",                           "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"NB8",                  "Setting 8",                           "",  DB_NONE,      "",     false, 0.0f,  NONE},
    {"NB9",                  "Setting 9",                           "",  DB_NONE,      "",     false, 0.0f,  NONE},
};
// clang-format on

constexpr int PARAM_FACTS_COUNT = sizeof PARAM_FACTS / sizeof PARAM_FACTS[0];

// Linear search over the table, so row order has no effect on the result as long as names stay
// unique; with a repeated name the earlier row would hide the later one. The returned pointer
// refers to static storage: it stays valid for the whole run and must not be freed.
const param_facts* facts_of(std::string_view name) {
  // The bound is computed from the array's size, so an added row is searched without any other
  // edit here.
  for (int i = 0; i < PARAM_FACTS_COUNT; ++i) {
    // Bound by reference because the address is handed out below; a local copy would leave the
    // caller with a dangling pointer.
    const param_facts& f = PARAM_FACTS[i];
    // Compares characters and length, not pointers, so `name` need not be NUL-terminated and a
    // prefix does not match: "GAMMA_NS" passes over "GAMMA_NS_SR". Case counts too.
    if (name == f.name) return &f;
  }
  // Reached for an unknown or empty name. The other functions take the row by reference, so test
  // for null before dereferencing the result.
  return nullptr;
}

// Matches on the stored value and not on the position in the list, so a list may have gaps or
// start above 0. The text belongs to the table.
const char* choice_label(const param_facts& f, int32_t value) {
  // Stops at count, not MAX_CHOICES: the unused slots are zero-filled, with value 0 and a null
  // label, and are not real choices.
  for (int i = 0; i < f.choices.count; ++i) {
    // For the HPFONOFF row, value 2 fails against 0 and 1, then matches the third item and gives
    // "ON - 125 Hz cut-off".
    if (f.choices.items[i].value == value) return f.choices.items[i].label;
  }
  // Covers both a plain number and a value outside the list, such as 4 for HPFONOFF, whose choices
  // end at 3. Check for null before printing it as a string.
  return nullptr;
}

// Takes the linear value as the device holds it, not a figure already in dB. The result is not
// rounded, so a default of 31.6 on an amplitude scale reads about 29.99, not 30.
double to_db(const param_facts& f, double value) {
  // Any scale other than DB_POWER takes the factor 20, so DB_NONE would yield a number without
  // meaning instead of an error. With DB_POWER, 1e-8 has a logarithm of -8 and gives -80.
  return (f.db == DB_POWER ? 10.0 : 20.0) * std::log10(value);
}

// Inverse of to_db for positive values, provided both calls use the same row. The scale matters:
// 20 dB is a factor of 10 as an amplitude but 100 as a power.
double from_db(const param_facts& f, double db) {
  // The divisors must stay equal to the factors in to_db, or a value converted there and back
  // would drift. An amplitude of 30 dB becomes 10 to the power 1.5, about 31.62. Minus infinity
  // gives 0, so a zero value survives the round trip, while a negative value can never come out.
  return std::pow(10.0, db / (f.db == DB_POWER ? 10.0 : 20.0));
}

}  // namespace params
