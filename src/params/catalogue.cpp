/*
 * Defines the two constant parameter tables, one per device type, and looks up a slot by name.
 * Each row is built by make_param during compilation, which copies the name and help text into
 * fixed-size fields, so the finished tables hold no pointers to the texts here. A device_type
 * carries one table's address with its row count, and find_param searches that pair. The slot it
 * returns is valid for that table alone. Bounds are stored as raw bits and have to be read
 * according to the row's type.
 */
#include "params/catalogue.h"

#include <cstring>

namespace params {
namespace {

// Help texts that more than one entry carries, named after the first entry
// that uses them: a name both catalogues hold, FREEZEONOFF also for
// FSBFREEZEONOFF, and each ASR entry of the SmartHome catalogue (suffix _SR)
// also for its SmartTV twin (prefix SR_). Texts of one entry stay in its row.
namespace help {
// clang-format off
constexpr char AECFREEZEONOFF[] =
    "Adaptive Echo Canceler updates inhibit.\n"
    "0 = Adaptation enabled\n"
    "1 = Freeze adaptation, filter only";
// Addressed as command 19 on SmartHome but 21 on SmartTV, with the same bounds of 0.25 to 16.0.
// Sharing a text does not mean sharing a command number.
constexpr char AECNORM[] = "Limit on norm of AEC filter coefficients";
// Both rows are read-only, so the bounds 0.25 and 0.9 are printed by the self-test but not written
// to the device.
constexpr char RT60[] = "Current RT60 estimate in seconds";
// The rows' maximum of 3 matches the last choice listed; a further choice needs both changed. With
// its line breaks the text takes 118 characters, 119 with the NUL, of the 200 bytes in the info
// field.
constexpr char HPFONOFF[] =
    "High-pass Filter on microphone signals.\n"
    "0 = OFF\n"
    "1 = ON - 70 Hz cut-off\n"
    "2 = ON - 125 Hz cut-off\n"
    "3 = ON - 180 Hz cut-off";
// Switches the estimation, whereas RT60 above reports its result; the two are separate commands,
// 28 and 26, in both catalogues.
constexpr char RT60ONOFF[] = "RT60 Estimation for AES. 0 = OFF 1 = ON";
// The value travels as linear power, not as decibels: for -80 dB the number to write is 1e-8. The
// rows' minimum 1e-9 equals -90 dB, and the maximum is 1.0 (0 dB) on SmartHome but 0.93 (about
// -0.3 dB) on SmartTV.
constexpr char AECSILENCELEVEL[] = "Threshold for signal detection in AEC [-inf .. 0] dBov (Default: -80dBov = 10log10(1x10-8))";
// A status, read-only in both catalogues, so its 0 and 1 are reports from the device and not
// settings.
constexpr char AECSILENCEMODE[] =
    "AEC far-end silence detection status. \n"
    "0 = false (signal detected) \n"
    "1 = true (silence detected)";
// The adjacent literals join into one string, so the line breaks in the help come from each '\n'
// and not from the layout here.
constexpr char AGCONOFF[] =
    "Automatic Gain Control. \n"
    "0 = OFF \n"
    "1 = ON";
// The row holds the linear amplitude factor: 1.0 to 1000.0 corresponds to 0 to 60 dB, since
// 20log10(1000) = 60. A gain of 30 dB is therefore entered as 31.6; entering 30 would give about
// 29.5 dB.
constexpr char AGCMAXGAIN[] =
    "Maximum AGC gain factor. \n"
    "[0 .. 60] dB (default 30dB = 20log10(31.6))";
// This is a power, hence the factor 10 in the logarithm where the gains use 20. The rows allow
// 1e-8 to 0.99, which is -80 dB to about -0.04 dB.
constexpr char AGCDESIREDLEVEL[] =
    "Target power level of the output signal. \n"
    "[-inf .. 0] dBov (default: -23dBov = 10log10(0.005))";
// Has the same linear scale and bounds as AGCMAXGAIN. It is read-write although the text calls it
// current, so the self-test writes both bounds to it.
constexpr char AGCGAIN[] =
    "Current AGC gain factor. \n"
    "[0 .. 60] dB (default: 0.0dB = 20log10(1.0))";
// The rows limit it to 0.1 to 1.0 seconds, both ends included.
constexpr char AGCTIME[] = "Ramps-up / down time-constant in seconds.";
// Keeps command 5 of resource 19 in both catalogues; on that resource the two numberings agree
// from 0 to 6 and part at 8.
constexpr char CNIONOFF[] =
    "Comfort Noise Insertion.\n"
    "0 = OFF\n"
    "1 = ON";
// FREEZEONOFF is command 6 in both catalogues. FSBFREEZEONOFF, which shows the same text, is a
// separate SmartTV entry with command 35, so setting one name does not address the other.
constexpr char FREEZEONOFF[] =
    "Adaptive beamformer updates.\n"
    "0 = Adaptation enabled\n"
    "1 = Freeze adaptation, filter only";
// Command 8 on SmartHome and 10 on SmartTV. On SmartTV command 8 of the same resource is the float
// BEAMWIDTH, so a row taken from the wrong catalogue would address another parameter, and with
// another type.
constexpr char STATNOISEONOFF[] =
    "Stationary noise suppression.\n"
    "0 = OFF\n"
    "1 = ON";
// A plain factor from 0.0 to 3.0, not decibels. It is command 9 on SmartHome and 11 on SmartTV,
// where 9 belongs to BEAMANGLE.
constexpr char GAMMA_NS[] = "Over-subtraction factor of stationary noise. min .. max attenuation";
// The row takes the linear floor from 0.0 to 1.0: 0.0 stands for -inf dB, 1.0 for 0 dB, and the
// default 0.15 works out at -16.5 dB, which the text shortens to -16.
constexpr char MIN_NS[] =
    "Gain-floor for stationary noise suppression.\n"
    "[-inf .. 0] dB (default: -16dB = 20log10(0.15))";
constexpr char NONSTATNOISEONOFF[] =
    "Non-stationary noise suppression.\n"
    "0 = OFF\n"
    "1 = ON";
// Shares the 0.0 to 3.0 bounds of GAMMA_NS but has its own command, 12 on SmartHome and 14 on
// SmartTV.
constexpr char GAMMA_NN[] = "Over-subtraction factor of non- stationary noise. min .. max attenuation";
// Linear like MIN_NS: a floor of 0.3 gives 20log10(0.3), about -10.5 dB. A negative decibel figure
// typed as it stands lies below the minimum of 0.0.
constexpr char MIN_NN[] =
    "Gain-floor for non-stationary noise suppression.\n"
    "[-inf .. 0] dB (default: -10dB = 20log10(0.3))";
constexpr char ECHOONOFF[] =
    "Echo suppression.\n"
    "0 = OFF\n"
    "1 = ON";
// Covers the direct and early part of the echo; the tail and the non-linear part have factors of
// their own, on the two commands that follow it in either catalogue (15, 16, 17 and 17, 18, 19).
constexpr char GAMMA_E[] = "Over-subtraction factor of echo (direct and early components). min .. max attenuation";
constexpr char GAMMA_ETAIL[] = "Over-subtraction factor of echo (tail components). min .. max attenuation";
constexpr char GAMMA_ENL[] = "Over-subtraction factor of non-linear echo. min .. max attenuation";
// Command 18 on SmartHome and 20 on SmartTV; 20 on SmartHome is NLAEC_MODE.
constexpr char NLATTENONOFF[] =
    "Non-Linear echo attenuation.\n"
    "0 = OFF\n"
    "1 = ON";
// Has three states, so the rows' maximum is 2 and not 1 as for the plain switches around it.
constexpr char NLAEC_MODE[] =
    "Non-Linear AEC training mode.\n"
    "0 = OFF\n"
    "1 = ON - phase 1\n"
    "2 = ON - phase 2";
// Read-only, command 23 on SmartHome and 24 on SmartTV. SmartHome uses 24 for FSBPATHCHANGE, so a
// mixed-up catalogue would return a believable 0 or 1 from the wrong status.
constexpr char FSBUPDATED[] =
    "FSB Update Decision.\n"
    "0 = false (FSB was not updated)\n"
    "1 = true (FSB was updated)";
// Read-only, at command 24 on SmartHome and 25 on SmartTV.
constexpr char FSBPATHCHANGE[] =
    "FSB Path Change Detection.\n"
    "0 = false (no path change detected)\n"
    "1 = true (path change detected)";
// Command 29 in both catalogues, although the entries around it are numbered differently.
constexpr char TRANSIENTONOFF[] =
    "Transient echo suppression.\n"
    "0 = OFF\n"
    "1 = ON";
// Read-only, command 32 on SmartHome and 37 on SmartTV.
constexpr char VOICEACTIVITY[] =
    "VAD voice activity status.\n"
    "0 = false (no voice activity)\n"
    "1 = true (voice activity)";
// The ASR entries have commands separate from their namesakes above: this one is 33 on SmartHome
// and 38 on SmartTV, so the two suppression switches are set independently.
constexpr char STATNOISEONOFF_SR[] =
    "Stationary noise suppression for ASR.\n"
    "0 = OFF\n"
    "1 = ON";
constexpr char NONSTATNOISEONOFF_SR[] =
    "Non-stationary noise suppression for ASR.\n"
    "0 = OFF\n"
    "1 = ON";
// Unlike the text of GAMMA_NS this one states the bounds, so a change of the 0.0 to 3.0 in the
// rows has to be repeated here.
constexpr char GAMMA_NS_SR[] =
    "Over-subtraction factor of stationary noise for ASR. \n"
    "[0.0 .. 3.0] (default: 1.0)";
constexpr char GAMMA_NN_SR[] =
    "Over-subtraction factor of non-stationary noise for ASR. \n"
    "[0.0 .. 3.0] (default: 1.1)";
// Linear in the rows, 0.0 to 1.0, as for MIN_NS; the decibels appear just in the help.
constexpr char MIN_NS_SR[] =
    "Gain-floor for stationary noise suppression for ASR.\n"
    "[-inf .. 0] dB (default: -16dB = 20log10(0.15))";
constexpr char MIN_NN_SR[] =
    "Gain-floor for non-stationary noise suppression for ASR.\n"
    "[-inf .. 0] dB (default: -10dB = 20log10(0.3))";
// The value is linear: 1.5 is 3.5 dB, the maximum 1000.0 is 60 dB and 0.0 is -inf dB. The SmartTV
// twin is spelled SR_GAMMA_VAD, with one more underscore, which matters because names are matched
// exactly.
constexpr char GAMMAVAD_SR[] =
    "Set the threshold for voice activity detection.\n"
    "[-inf .. 60] dB (default: 3.5dB 20log10(1.5))";
// Command 0 of resource 20. Command numbers count per resource, so 0 also occurs on resources 19,
// 21 and 24; a parameter is identified by resource and command together.
constexpr char KEYWORDDETECT[] = "Keyword detected. Current value so needs polling.";
// Runs from 0 to 359 inclusive, so 360 is not a value of this entry. It is read-only.
constexpr char DOAANGLE[] = "DOA angle. Current value. Orientation depends on build configuration.";
// First entry of resource 24, whose commands 0 to 9 and bounds are the same in both catalogues.
constexpr char FAR_END_EQ_ONOFF[] =
    "Enable or disable equalizer for far end output signal.\n"
    "0 = OFF\n"
    "1 = ON";
// The accepted range comes from the rows, 0 to 150 inclusive; the steps named in the text are not
// checked by range_of.
constexpr char SPKVOL[] = "SPK (usb to AD) volume judgement, percent of 10/20/30/40/50/60/70/80/90 ";
constexpr char MICVOL[] = "MIC (usb upstream) volume judgement, percent of 10/20/30/40/50/60/70/80/90 ";
// A switch as far as the rows tell: integers 0 and 1 are accepted.
constexpr char SPKFILTER[] = "SPKFILTER ";
// The rows accept the integers 0 to 3.
constexpr char MOD3[] = "MODE3 setting ";
// The rows accept 0 to 5000, far wider than MOD3 beside it.
constexpr char MOD4[] = "MODE4 setting ";
constexpr char DEBUGUP8[] = "USB upstream of debug info setting ";
// The rows accept 0 to 100, while NB8 and NB9 go up to 5000.
constexpr char NB7[] = "7rd setting ";
constexpr char NB8[] = "8rd setting ";
constexpr char NB9[] = "9rd setting ";
// clang-format on
}  // namespace help

}  // namespace

// Columns: resource, name, type, command, max, min, access, help text. The
// comment before each row is its slot, as find_param returns it.
// clang-format off
constexpr param_entry params_smarthome[SMARTHOME_NUM_PARAMS] = {
    /*  0 */ make_param(18, "AECFREEZEONOFF",       PARAM_INT,    7, int_value(1),          int_value(0),       RW_READ_WRITE, help::AECFREEZEONOFF),
    /*  1 */ make_param(18, "AECNORM",              PARAM_FLOAT, 19, float_value(16.0f),    float_value(0.25f), RW_READ_WRITE, help::AECNORM),
    /*  2 */ make_param(18, "AECPATHCHANGE",        PARAM_INT,   25, int_value(1),          int_value(0),       RW_READ_ONLY,  "AEC Path Change Detection.\n0 = false (no path change detected)\n1 = true (path change detected)"),
    /*  3 */ make_param(18, "RT60",                 PARAM_FLOAT, 26, float_value(0.9f),     float_value(0.25f), RW_READ_ONLY,  help::RT60),
    /*  4 */ make_param(18, "HPFONOFF",             PARAM_INT,   27, int_value(3),          int_value(0),       RW_READ_WRITE, help::HPFONOFF),
    /*  5 */ make_param(18, "RT60ONOFF",            PARAM_INT,   28, int_value(1),          int_value(0),       RW_READ_WRITE, help::RT60ONOFF),
    /*  6 */ make_param(18, "AECSILENCELEVEL",      PARAM_FLOAT, 30, float_value(1.0f),     float_value(1e-9f), RW_READ_WRITE, help::AECSILENCELEVEL),
    /*  7 */ make_param(18, "AECSILENCEMODE",       PARAM_INT,   31, int_value(1),          int_value(0),       RW_READ_ONLY,  help::AECSILENCEMODE),
    /*  8 */ make_param(19, "AGCONOFF",             PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_WRITE, help::AGCONOFF),
    /*  9 */ make_param(19, "AGCMAXGAIN",           PARAM_FLOAT,  1, float_value(1000.0f),  float_value(1.0f),  RW_READ_WRITE, help::AGCMAXGAIN),
    /* 10 */ make_param(19, "AGCDESIREDLEVEL",      PARAM_FLOAT,  2, float_value(0.99f),    float_value(1e-8f), RW_READ_WRITE, help::AGCDESIREDLEVEL),
    /* 11 */ make_param(19, "AGCGAIN",              PARAM_FLOAT,  3, float_value(1000.0f),  float_value(1.0f),  RW_READ_WRITE, help::AGCGAIN),
    /* 12 */ make_param(19, "AGCTIME",              PARAM_FLOAT,  4, float_value(1.0f),     float_value(0.1f),  RW_READ_WRITE, help::AGCTIME),
    /* 13 */ make_param(19, "CNIONOFF",             PARAM_INT,    5, int_value(1),          int_value(0),       RW_READ_WRITE, help::CNIONOFF),
    /* 14 */ make_param(19, "FREEZEONOFF",          PARAM_INT,    6, int_value(1),          int_value(0),       RW_READ_WRITE, help::FREEZEONOFF),
    /* 15 */ make_param(19, "STATNOISEONOFF",       PARAM_INT,    8, int_value(1),          int_value(0),       RW_READ_WRITE, help::STATNOISEONOFF),
    /* 16 */ make_param(19, "GAMMA_NS",             PARAM_FLOAT,  9, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NS),
    /* 17 */ make_param(19, "MIN_NS",               PARAM_FLOAT, 10, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NS),
    /* 18 */ make_param(19, "NONSTATNOISEONOFF",    PARAM_INT,   11, int_value(1),          int_value(0),       RW_READ_WRITE, help::NONSTATNOISEONOFF),
    /* 19 */ make_param(19, "GAMMA_NN",             PARAM_FLOAT, 12, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NN),
    /* 20 */ make_param(19, "MIN_NN",               PARAM_FLOAT, 13, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NN),
    /* 21 */ make_param(19, "ECHOONOFF",            PARAM_INT,   14, int_value(1),          int_value(0),       RW_READ_WRITE, help::ECHOONOFF),
    /* 22 */ make_param(19, "GAMMA_E",              PARAM_FLOAT, 15, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_E),
    /* 23 */ make_param(19, "GAMMA_ETAIL",          PARAM_FLOAT, 16, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_ETAIL),
    /* 24 */ make_param(19, "GAMMA_ENL",            PARAM_FLOAT, 17, float_value(5.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_ENL),
    /* 25 */ make_param(19, "NLATTENONOFF",         PARAM_INT,   18, int_value(1),          int_value(0),       RW_READ_WRITE, help::NLATTENONOFF),
    /* 26 */ make_param(19, "NLAEC_MODE",           PARAM_INT,   20, int_value(2),          int_value(0),       RW_READ_WRITE, help::NLAEC_MODE),
    /* 27 */ make_param(19, "SPEECHDETECTED",       PARAM_INT,   22, int_value(1),          int_value(0),       RW_READ_ONLY,  "Speech detection status.\n0 = false (no speech detected)\n1 = true (speech detected)"),
    /* 28 */ make_param(19, "FSBUPDATED",           PARAM_INT,   23, int_value(1),          int_value(0),       RW_READ_ONLY,  help::FSBUPDATED),
    /* 29 */ make_param(19, "FSBPATHCHANGE",        PARAM_INT,   24, int_value(1),          int_value(0),       RW_READ_ONLY,  help::FSBPATHCHANGE),
    /* 30 */ make_param(19, "TRANSIENTONOFF",       PARAM_INT,   29, int_value(1),          int_value(0),       RW_READ_WRITE, help::TRANSIENTONOFF),
    /* 31 */ make_param(19, "VOICEACTIVITY",        PARAM_INT,   32, int_value(1),          int_value(0),       RW_READ_ONLY,  help::VOICEACTIVITY),
    /* 32 */ make_param(19, "STATNOISEONOFF_SR",    PARAM_INT,   33, int_value(1),          int_value(0),       RW_READ_WRITE, help::STATNOISEONOFF_SR),
    /* 33 */ make_param(19, "NONSTATNOISEONOFF_SR", PARAM_INT,   34, int_value(1),          int_value(0),       RW_READ_WRITE, help::NONSTATNOISEONOFF_SR),
    /* 34 */ make_param(19, "GAMMA_NS_SR",          PARAM_FLOAT, 35, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NS_SR),
    /* 35 */ make_param(19, "GAMMA_NN_SR",          PARAM_FLOAT, 36, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NN_SR),
    /* 36 */ make_param(19, "MIN_NS_SR",            PARAM_FLOAT, 37, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NS_SR),
    /* 37 */ make_param(19, "MIN_NN_SR",            PARAM_FLOAT, 38, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NN_SR),
    /* 38 */ make_param(19, "GAMMAVAD_SR",          PARAM_FLOAT, 39, float_value(1000.0f),  float_value(0.0f),  RW_READ_WRITE, help::GAMMAVAD_SR),
    /* 39 */ make_param(20, "KEYWORDDETECT",        PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_ONLY,  help::KEYWORDDETECT),
    /* 40 */ make_param(21, "DOAANGLE",             PARAM_INT,    0, int_value(359),        int_value(0),       RW_READ_ONLY,  help::DOAANGLE),
    /* 41 */ make_param(24, "FAR_END_EQ_ONOFF",     PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_WRITE, help::FAR_END_EQ_ONOFF),
    /* 42 */ make_param(24, "SPKVOL",               PARAM_INT,    1, int_value(150),        int_value(0),       RW_READ_WRITE, help::SPKVOL),
    /* 43 */ make_param(24, "MICVOL",               PARAM_INT,    2, int_value(150),        int_value(0),       RW_READ_WRITE, help::MICVOL),
    /* 44 */ make_param(24, "SPKFILTER",            PARAM_INT,    3, int_value(1),          int_value(0),       RW_READ_WRITE, help::SPKFILTER),
    /* 45 */ make_param(24, "MOD3",                 PARAM_INT,    4, int_value(3),          int_value(0),       RW_READ_WRITE, help::MOD3),
    /* 46 */ make_param(24, "MOD4",                 PARAM_INT,    5, int_value(5000),       int_value(0),       RW_READ_WRITE, help::MOD4),
    /* 47 */ make_param(24, "DEBUGUP8",             PARAM_INT,    6, int_value(1),          int_value(0),       RW_READ_WRITE, help::DEBUGUP8),
    /* 48 */ make_param(24, "NB7",                  PARAM_INT,    7, int_value(100),        int_value(0),       RW_READ_WRITE, help::NB7),
    /* 49 */ make_param(24, "NB8",                  PARAM_INT,    8, int_value(5000),       int_value(0),       RW_READ_WRITE, help::NB8),
    /* 50 */ make_param(24, "NB9",                  PARAM_INT,    9, int_value(5000),       int_value(0),       RW_READ_WRITE, help::NB9),
};

// Slots differ between the tables: slot 2 is RT60 here and AECPATHCHANGE in params_smarthome. In a
// row the maximum comes before the minimum, and as both are param_value a swap still compiles;
// AGCMAXGAIN with 1.0 as maximum and 1000.0 as minimum would then reject any value. The wrapper
// must fit the type too, since int_value(1) in a float row would be read as about 1.4e-45. The
// extern declaration in the header gives this constexpr array external linkage; without it the
// array would be private to this source file.
constexpr param_entry params_smarttv[SMARTTV_NUM_PARAMS] = {
    /*  0 */ make_param(18, "AECFREEZEONOFF",       PARAM_INT,    7, int_value(1),          int_value(0),       RW_READ_WRITE, help::AECFREEZEONOFF),
    /*  1 */ make_param(18, "AECNORM",              PARAM_FLOAT, 21, float_value(16.0f),    float_value(0.25f), RW_READ_WRITE, help::AECNORM),
    /*  2 */ make_param(18, "RT60",                 PARAM_FLOAT, 26, float_value(0.9f),     float_value(0.25f), RW_READ_ONLY,  help::RT60),
    /*  3 */ make_param(18, "HPFONOFF",             PARAM_INT,   27, int_value(3),          int_value(0),       RW_READ_WRITE, help::HPFONOFF),
    /*  4 */ make_param(18, "RT60ONOFF",            PARAM_INT,   28, int_value(1),          int_value(0),       RW_READ_WRITE, help::RT60ONOFF),
    /*  5 */ make_param(18, "MAX_RT60",             PARAM_FLOAT, 36, float_value(0.9f),     float_value(1e-8f), RW_WRITE_ONLY, "Set the upper limit for the revest T60 estimator in seconds."),
    /*  6 */ make_param(18, "AECSILENCELEVEL",      PARAM_FLOAT, 30, float_value(0.93f),    float_value(1e-9f), RW_READ_WRITE, help::AECSILENCELEVEL),
    /*  7 */ make_param(18, "AECSILENCEMODE",       PARAM_INT,   31, int_value(1),          int_value(0),       RW_READ_ONLY,  help::AECSILENCEMODE),
    /*  8 */ make_param(18, "AECERLMAX",            PARAM_FLOAT, 32, float_value(99856.0f), float_value(1.0f),  RW_WRITE_ONLY, "Max ERL estimate."),
    /*  9 */ make_param(19, "AGCONOFF",             PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_WRITE, help::AGCONOFF),
    /* 10 */ make_param(19, "AGCMAXGAIN",           PARAM_FLOAT,  1, float_value(1000.0f),  float_value(1.0f),  RW_READ_WRITE, help::AGCMAXGAIN),
    /* 11 */ make_param(19, "AGCDESIREDLEVEL",      PARAM_FLOAT,  2, float_value(0.99f),    float_value(1e-8f), RW_READ_WRITE, help::AGCDESIREDLEVEL),
    /* 12 */ make_param(19, "AGCGAIN",              PARAM_FLOAT,  3, float_value(1000.0f),  float_value(1.0f),  RW_READ_WRITE, help::AGCGAIN),
    /* 13 */ make_param(19, "AGCTIME",              PARAM_FLOAT,  4, float_value(1.0f),     float_value(0.1f),  RW_READ_WRITE, help::AGCTIME),
    /* 14 */ make_param(19, "CNIONOFF",             PARAM_INT,    5, int_value(1),          int_value(0),       RW_READ_WRITE, help::CNIONOFF),
    /* 15 */ make_param(19, "FREEZEONOFF",          PARAM_INT,    6, int_value(1),          int_value(0),       RW_READ_WRITE, help::FREEZEONOFF),
    /* 16 */ make_param(19, "BEAMWIDTH",            PARAM_FLOAT,  8, float_value(1.0f),     float_value(0.2f),  RW_READ_WRITE, "Width of the beam for desired speech sources. \n[23 .. 180] (default: 60 = sin-1(0.5) 360/ pi)"),
    /* 17 */ make_param(19, "BEAMANGLE",            PARAM_FLOAT,  9, float_value(1.0f),     float_value(-1.0f), RW_READ_WRITE, "Center of the beam for desired speech sources. \n[-90 .. 90] (default: 0 = sin-1(0.0) 360/2pi)"),
    /* 18 */ make_param(19, "STATNOISEONOFF",       PARAM_INT,   10, int_value(1),          int_value(0),       RW_READ_WRITE, help::STATNOISEONOFF),
    /* 19 */ make_param(19, "GAMMA_NS",             PARAM_FLOAT, 11, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NS),
    /* 20 */ make_param(19, "MIN_NS",               PARAM_FLOAT, 12, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NS),
    /* 21 */ make_param(19, "NONSTATNOISEONOFF",    PARAM_INT,   13, int_value(1),          int_value(0),       RW_READ_WRITE, help::NONSTATNOISEONOFF),
    /* 22 */ make_param(19, "GAMMA_NN",             PARAM_FLOAT, 14, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NN),
    /* 23 */ make_param(19, "MIN_NN",               PARAM_FLOAT, 15, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NN),
    /* 24 */ make_param(19, "ECHOONOFF",            PARAM_INT,   16, int_value(1),          int_value(0),       RW_READ_WRITE, help::ECHOONOFF),
    /* 25 */ make_param(19, "GAMMA_E",              PARAM_FLOAT, 17, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_E),
    /* 26 */ make_param(19, "GAMMA_ETAIL",          PARAM_FLOAT, 18, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_ETAIL),
    /* 27 */ make_param(19, "GAMMA_ENL",            PARAM_FLOAT, 19, float_value(5.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_ENL),
    /* 28 */ make_param(19, "NLATTENONOFF",         PARAM_INT,   20, int_value(1),          int_value(0),       RW_READ_WRITE, help::NLATTENONOFF),
    /* 29 */ make_param(19, "NLAEC_MODE",           PARAM_INT,   22, int_value(2),          int_value(0),       RW_READ_WRITE, help::NLAEC_MODE),
    /* 30 */ make_param(19, "FSBUPDATED",           PARAM_INT,   24, int_value(1),          int_value(0),       RW_READ_ONLY,  help::FSBUPDATED),
    /* 31 */ make_param(19, "FSBPATHCHANGE",        PARAM_INT,   25, int_value(1),          int_value(0),       RW_READ_ONLY,  help::FSBPATHCHANGE),
    /* 32 */ make_param(19, "TRANSIENTONOFF",       PARAM_INT,   29, int_value(1),          int_value(0),       RW_READ_WRITE, help::TRANSIENTONOFF),
    /* 33 */ make_param(19, "SPTHRESH",             PARAM_FLOAT, 33, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, "Set parameter value for DNNS."),
    /* 34 */ make_param(19, "XNLTRAINONOFF",        PARAM_INT,   34, int_value(1),          int_value(0),       RW_READ_WRITE, "non-linear matrix training.\n0 = OFF\n1 = ON"),
    /* 35 */ make_param(19, "FSBFREEZEONOFF",       PARAM_INT,   35, int_value(1),          int_value(0),       RW_READ_WRITE, help::FREEZEONOFF),
    /* 36 */ make_param(19, "VOICEACTIVITY",        PARAM_INT,   37, int_value(1),          int_value(0),       RW_READ_ONLY,  help::VOICEACTIVITY),
    /* 37 */ make_param(19, "SR_STATNOISEONOFF",    PARAM_INT,   38, int_value(1),          int_value(0),       RW_READ_WRITE, help::STATNOISEONOFF_SR),
    /* 38 */ make_param(19, "SR_NONSTATNOISEONOFF", PARAM_INT,   39, int_value(1),          int_value(0),       RW_READ_WRITE, help::NONSTATNOISEONOFF_SR),
    /* 39 */ make_param(19, "SR_GAMMA_NS",          PARAM_FLOAT, 40, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NS_SR),
    /* 40 */ make_param(19, "SR_GAMMA_NN",          PARAM_FLOAT, 41, float_value(3.0f),     float_value(0.0f),  RW_READ_WRITE, help::GAMMA_NN_SR),
    /* 41 */ make_param(19, "SR_MIN_NS",            PARAM_FLOAT, 42, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NS_SR),
    /* 42 */ make_param(19, "SR_MIN_NN",            PARAM_FLOAT, 43, float_value(1.0f),     float_value(0.0f),  RW_READ_WRITE, help::MIN_NN_SR),
    /* 43 */ make_param(19, "SR_ABSQFLOOR",         PARAM_FLOAT, 44, float_value(1000.0f),  float_value(0.0f),  RW_READ_WRITE, "Absolute noise floor for voice activity detection. \n[-inf .. 60dB] (default: -infdB = 20log10(0.0))"),
    /* 44 */ make_param(19, "SR_GAMMA_VAD",         PARAM_FLOAT, 45, float_value(1000.0f),  float_value(0.0f),  RW_READ_WRITE, help::GAMMAVAD_SR),
    /* 45 */ make_param(20, "KEYWORDDETECT",        PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_ONLY,  help::KEYWORDDETECT),
    /* 46 */ make_param(21, "DOAANGLE",             PARAM_INT,    0, int_value(359),        int_value(0),       RW_READ_ONLY,  help::DOAANGLE),
    /* 47 */ make_param(24, "FAR_END_EQ_ONOFF",     PARAM_INT,    0, int_value(1),          int_value(0),       RW_READ_WRITE, help::FAR_END_EQ_ONOFF),
    /* 48 */ make_param(24, "SPKVOL",               PARAM_INT,    1, int_value(150),        int_value(0),       RW_READ_WRITE, help::SPKVOL),
    /* 49 */ make_param(24, "MICVOL",               PARAM_INT,    2, int_value(150),        int_value(0),       RW_READ_WRITE, help::MICVOL),
    /* 50 */ make_param(24, "SPKFILTER",            PARAM_INT,    3, int_value(1),          int_value(0),       RW_READ_WRITE, help::SPKFILTER),
    /* 51 */ make_param(24, "MOD3",                 PARAM_INT,    4, int_value(3),          int_value(0),       RW_READ_WRITE, help::MOD3),
    /* 52 */ make_param(24, "MOD4",                 PARAM_INT,    5, int_value(5000),       int_value(0),       RW_READ_WRITE, help::MOD4),
    /* 53 */ make_param(24, "DEBUGUP8",             PARAM_INT,    6, int_value(1),          int_value(0),       RW_READ_WRITE, help::DEBUGUP8),
    /* 54 */ make_param(24, "NB7",                  PARAM_INT,    7, int_value(100),        int_value(0),       RW_READ_WRITE, help::NB7),
    /* 55 */ make_param(24, "NB8",                  PARAM_INT,    8, int_value(5000),       int_value(0),       RW_READ_WRITE, help::NB8),
    /* 56 */ make_param(24, "NB9",                  PARAM_INT,    9, int_value(5000),       int_value(0),       RW_READ_WRITE, help::NB9),
};

// clang-format on

// A row left out would leave the last slot zero-filled: no name, no help.
static_assert(params_smarthome[SMARTHOME_NUM_PARAMS - 1].name[0] != '\0',
              "a SmartHome row is missing");
// Works for a row lost anywhere, not just at the end: without slot 5 the later rows move up, NB9
// lands in slot 55 and slot 56 stays empty. A row too many is already refused by the compiler
// because the array size is fixed. Swapped or duplicated rows that keep the count at 57 pass
// unnoticed.
static_assert(params_smarttv[SMARTTV_NUM_PARAMS - 1].name[0] != '\0', "a SmartTV row is missing");

// Compares the names one after another from slot 0 and returns the first match. The comparison
// respects case, so "agcgain" gives -1 while "AGCGAIN" gives 11 on SmartHome and 12 on SmartTV;
// callers with typed text can fold it with upper_case_name first. MAX_RT60 gives 5 on SmartTV and
// -1 on SmartHome, which has no such entry. The name must be a NUL-terminated string, not null.
int find_param(const device_type& type, const char* name) {
  const param_entry* const rows = type.catalogue;
  // The bound comes from the same device_type as the table. A count larger than the table would
  // make the loop read past its end, and a count of 0 would simply give -1.
  const int count = type.num_params;
  for (int slot = 0; slot < count; ++slot) {
    // strcmp may run on the name field because make_param ends each name with a NUL inside its 31
    // bytes. A match must cover the whole name: "RT60" does not stop at "RT60ONOFF".
    if (std::strcmp(rows[slot].name, name) == 0) return slot;
  }
  // Slots start at 0, so -1 cannot be confused with a match, but it has to be tested before the
  // result is used as an index. Slot 0 is a valid hit, so a test for zero would be wrong.
  return -1;
}

}  // namespace params
