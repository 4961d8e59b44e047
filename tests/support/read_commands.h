#pragma once
// The command byte of every parameter read as it appears in wValue on the
// wire, slot by slot in catalogue order: the command id in the low six bits,
// 0x40 for an integer parameter, 0x80 for the read. Written out, so that a
// fault in building the byte cannot hide behind the same formula in a test.

#include <cstdint>

#include "params/catalogue.h"

namespace expect {

struct read_command {
  const char* name;
  uint8_t wvalue;
};

// clang-format off
inline constexpr read_command SMARTHOME_READ_COMMANDS[51] = {
    {"AECFREEZEONOFF", 0xC7}, {"AECNORM", 0x93}, {"AECPATHCHANGE", 0xD9}, {"RT60", 0x9A},
    {"HPFONOFF", 0xDB}, {"RT60ONOFF", 0xDC}, {"AECSILENCELEVEL", 0x9E}, {"AECSILENCEMODE", 0xDF},
    {"AGCONOFF", 0xC0}, {"AGCMAXGAIN", 0x81}, {"AGCDESIREDLEVEL", 0x82}, {"AGCGAIN", 0x83},
    {"AGCTIME", 0x84}, {"CNIONOFF", 0xC5}, {"FREEZEONOFF", 0xC6}, {"STATNOISEONOFF", 0xC8},
    {"GAMMA_NS", 0x89}, {"MIN_NS", 0x8A}, {"NONSTATNOISEONOFF", 0xCB}, {"GAMMA_NN", 0x8C},
    {"MIN_NN", 0x8D}, {"ECHOONOFF", 0xCE}, {"GAMMA_E", 0x8F}, {"GAMMA_ETAIL", 0x90},
    {"GAMMA_ENL", 0x91}, {"NLATTENONOFF", 0xD2}, {"NLAEC_MODE", 0xD4}, {"SPEECHDETECTED", 0xD6},
    {"FSBUPDATED", 0xD7}, {"FSBPATHCHANGE", 0xD8}, {"TRANSIENTONOFF", 0xDD},
    {"VOICEACTIVITY", 0xE0}, {"STATNOISEONOFF_SR", 0xE1}, {"NONSTATNOISEONOFF_SR", 0xE2},
    {"GAMMA_NS_SR", 0xA3}, {"GAMMA_NN_SR", 0xA4}, {"MIN_NS_SR", 0xA5}, {"MIN_NN_SR", 0xA6},
    {"GAMMAVAD_SR", 0xA7}, {"KEYWORDDETECT", 0xC0}, {"DOAANGLE", 0xC0}, {"FAR_END_EQ_ONOFF", 0xC0},
    {"SPKVOL", 0xC1}, {"MICVOL", 0xC2}, {"SPKFILTER", 0xC3}, {"MOD3", 0xC4}, {"MOD4", 0xC5},
    {"DEBUGUP8", 0xC6}, {"NB7", 0xC7}, {"NB8", 0xC8}, {"NB9", 0xC9},
};

inline constexpr read_command SMARTTV_READ_COMMANDS[57] = {
    {"AECFREEZEONOFF", 0xC7}, {"AECNORM", 0x95}, {"RT60", 0x9A}, {"HPFONOFF", 0xDB},
    {"RT60ONOFF", 0xDC}, {"MAX_RT60", 0xA4}, {"AECSILENCELEVEL", 0x9E}, {"AECSILENCEMODE", 0xDF},
    {"AECERLMAX", 0xA0}, {"AGCONOFF", 0xC0}, {"AGCMAXGAIN", 0x81}, {"AGCDESIREDLEVEL", 0x82},
    {"AGCGAIN", 0x83}, {"AGCTIME", 0x84}, {"CNIONOFF", 0xC5}, {"FREEZEONOFF", 0xC6},
    {"BEAMWIDTH", 0x88}, {"BEAMANGLE", 0x89}, {"STATNOISEONOFF", 0xCA}, {"GAMMA_NS", 0x8B},
    {"MIN_NS", 0x8C}, {"NONSTATNOISEONOFF", 0xCD}, {"GAMMA_NN", 0x8E}, {"MIN_NN", 0x8F},
    {"ECHOONOFF", 0xD0}, {"GAMMA_E", 0x91}, {"GAMMA_ETAIL", 0x92}, {"GAMMA_ENL", 0x93},
    {"NLATTENONOFF", 0xD4}, {"NLAEC_MODE", 0xD6}, {"FSBUPDATED", 0xD8}, {"FSBPATHCHANGE", 0xD9},
    {"TRANSIENTONOFF", 0xDD}, {"SPTHRESH", 0xA1}, {"XNLTRAINONOFF", 0xE2}, {"FSBFREEZEONOFF", 0xE3},
    {"VOICEACTIVITY", 0xE5}, {"SR_STATNOISEONOFF", 0xE6}, {"SR_NONSTATNOISEONOFF", 0xE7},
    {"SR_GAMMA_NS", 0xA8}, {"SR_GAMMA_NN", 0xA9}, {"SR_MIN_NS", 0xAA}, {"SR_MIN_NN", 0xAB},
    {"SR_ABSQFLOOR", 0xAC}, {"SR_GAMMA_VAD", 0xAD}, {"KEYWORDDETECT", 0xC0}, {"DOAANGLE", 0xC0},
    {"FAR_END_EQ_ONOFF", 0xC0}, {"SPKVOL", 0xC1}, {"MICVOL", 0xC2}, {"SPKFILTER", 0xC3},
    {"MOD3", 0xC4}, {"MOD4", 0xC5}, {"DEBUGUP8", 0xC6}, {"NB7", 0xC7}, {"NB8", 0xC8}, {"NB9", 0xC9},
};
// clang-format on

/// The table of a device type, by its code.
inline const read_command* read_commands_of(int device_type_code) {
  return device_type_code == params::DEVICE_TYPE_SMARTTV ? SMARTTV_READ_COMMANDS
                                                         : SMARTHOME_READ_COMMANDS;
}

}  // namespace expect
