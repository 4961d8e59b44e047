#include "params/groups.h"

namespace params {

namespace {

enum group_index { ECHO, AGC, BEAM, NOISE, VAD, OUTPUT };

struct grouped_name {
  const char* name;
  group_index group;
};

// Every name of either catalogue once; names both catalogues hold tune the
// same thing on both.
// clang-format off
constexpr grouped_name GROUPED_NAMES[] = {
    // The echo canceller, its room estimate and the echo suppressors.
    {"AECFREEZEONOFF",       ECHO},   {"AECNORM",              ECHO},
    {"AECPATHCHANGE",        ECHO},   {"RT60",                 ECHO},
    {"HPFONOFF",             ECHO},   {"RT60ONOFF",            ECHO},
    {"MAX_RT60",             ECHO},   {"AECSILENCELEVEL",      ECHO},
    {"AECSILENCEMODE",       ECHO},   {"AECERLMAX",            ECHO},
    {"ECHOONOFF",            ECHO},   {"GAMMA_E",              ECHO},
    {"GAMMA_ETAIL",          ECHO},   {"GAMMA_ENL",            ECHO},
    {"NLATTENONOFF",         ECHO},   {"NLAEC_MODE",           ECHO},
    {"TRANSIENTONOFF",       ECHO},   {"XNLTRAINONOFF",        ECHO},
    // Automatic gain control.
    {"AGCONOFF",             AGC},    {"AGCMAXGAIN",           AGC},
    {"AGCDESIREDLEVEL",      AGC},    {"AGCGAIN",              AGC},
    {"AGCTIME",              AGC},
    // The beamformer and the direction of arrival.
    {"FREEZEONOFF",          BEAM},   {"FSBFREEZEONOFF",       BEAM},
    {"FSBUPDATED",           BEAM},   {"FSBPATHCHANGE",        BEAM},
    {"BEAMWIDTH",            BEAM},   {"BEAMANGLE",            BEAM},
    {"DOAANGLE",             BEAM},
    // Stationary and non-stationary noise suppression of the output.
    {"CNIONOFF",             NOISE},  {"STATNOISEONOFF",       NOISE},
    {"GAMMA_NS",             NOISE},  {"MIN_NS",               NOISE},
    {"NONSTATNOISEONOFF",    NOISE},  {"GAMMA_NN",             NOISE},
    {"MIN_NN",               NOISE},  {"SPTHRESH",             NOISE},
    // Speech and keyword detection, and the speech recogniser's own path.
    {"SPEECHDETECTED",       VAD},    {"VOICEACTIVITY",        VAD},
    {"KEYWORDDETECT",        VAD},    {"STATNOISEONOFF_SR",    VAD},
    {"NONSTATNOISEONOFF_SR", VAD},    {"GAMMA_NS_SR",          VAD},
    {"GAMMA_NN_SR",          VAD},    {"MIN_NS_SR",            VAD},
    {"MIN_NN_SR",            VAD},    {"GAMMAVAD_SR",          VAD},
    {"SR_STATNOISEONOFF",    VAD},    {"SR_NONSTATNOISEONOFF", VAD},
    {"SR_GAMMA_NS",          VAD},    {"SR_GAMMA_NN",          VAD},
    {"SR_MIN_NS",            VAD},    {"SR_MIN_NN",            VAD},
    {"SR_ABSQFLOOR",         VAD},    {"SR_GAMMA_VAD",         VAD},
    // Volumes, the far-end equaliser and the output settings.
    {"FAR_END_EQ_ONOFF",     OUTPUT}, {"SPKVOL",               OUTPUT},
    {"MICVOL",               OUTPUT}, {"SPKFILTER",            OUTPUT},
    {"MOD3",                 OUTPUT}, {"MOD4",                 OUTPUT},
    {"DEBUGUP8",             OUTPUT}, {"NB7",                  OUTPUT},
    {"NB8",                  OUTPUT}, {"NB9",                  OUTPUT},
};
// clang-format on

}  // namespace

int group_of(std::string_view name) {
  for (const grouped_name& g : GROUPED_NAMES) {
    if (name == g.name) return g.group;
  }
  return -1;
}

}  // namespace params
