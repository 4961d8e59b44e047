// The catalogues: invariants over every row, and a few rows and float bit
// patterns written out in full.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "params/catalogue.h"

using namespace params;

namespace {

// Compares names over the first `count` slots, since nothing in a table marks its end; `count`
// must not exceed the table's real length. It does not go through find_param, so a fault there
// cannot hide a misplaced name.
bool in_table(const param_entry* table, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(table[i].name, name) == 0) return true;
  }
  return false;
}

}  // namespace

// The ASSERTs stop the test on a null result, because the lines after them dereference the
// pointer.
TEST(DeviceTypes, CodeSelectsNameCatalogueAndCount) {
  const device_type* tv = find_device_type(1);
  ASSERT_NE(tv, nullptr);
  EXPECT_STREQ(tv->name, "SmartTV");
  EXPECT_EQ(tv->catalogue, params_smarttv);
  EXPECT_EQ(tv->num_params, 57);
  const device_type* home = find_device_type(2);
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->name, "SmartHome");
  EXPECT_EQ(home->catalogue, params_smarthome);
  EXPECT_EQ(home->num_params, 51);
  // 0x101 has 1 in its low byte, so a lookup that cut the code down to a byte would wrongly return
  // SmartTV for it.
  for (int code : {0, 3, 0xFF, -1, 0x101}) EXPECT_EQ(find_device_type(code), nullptr) << code;
}

// The two sets start empty for each device type, because the catalogues share many names; only a
// repeat inside one catalogue is an error.
TEST(Catalogue, InvariantsOfEveryRow) {
  for (const device_type& c : DEVICE_TYPES) {
    std::set<std::string> names;
    std::set<std::pair<int, int>> addresses;
    for (int i = 0; i < c.num_params; ++i) {
      const param_entry& e = c.catalogue[i];
      SCOPED_TRACE(std::string(c.name) + " " + e.name);
      EXPECT_TRUE(names.insert(e.name).second) << "duplicate name";
      // The address is the pair, not the command alone: AGCGAIN (resource 19) and SPKFILTER
      // (resource 24) both have command 3. `insert` returns false in `second` when the pair is
      // already in the set.
      EXPECT_TRUE(addresses.insert({e.resource_id, e.command_id}).second) << "duplicate address";
      // upper_case_name leaves no lower-case ASCII letters, so a row with one in its name could
      // not match a name converted by it.
      for (const char* p = e.name; *p; ++p) {
        EXPECT_TRUE((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_');
      }
      EXPECT_GE(e.command_id, 0);
      // The command must fit in the low six bits of the read byte, since 0x40 marks an integer and
      // 0x80 a read. AECFREEZEONOFF has command 7, which gives 7 + 0x40 + 0x80 = 0xC7; a command
      // of 0x40 would run into the integer flag.
      EXPECT_LT(e.command_id, 0x40);
      // The type decides below how the limits are read, so another type ends the test here. Rows
      // of PARAM_TUNING_CMD belong in tuning_cmd_table and are refused in a catalogue.
      ASSERT_TRUE(e.type == PARAM_INT || e.type == PARAM_FLOAT);
      EXPECT_TRUE(e.rw == RW_READ_ONLY || e.rw == RW_WRITE_ONLY || e.rw == RW_READ_WRITE);
      if (e.type == PARAM_INT) {
        EXPECT_LE(as_int(e.min), as_int(e.max));
      } else {
        // Limits are compared as floats, not as bits: BEAMANGLE runs from 0xBF800000 (-1.0) to
        // 0x3F800000 (1.0), and as unsigned numbers those bits would be in the wrong order.
        EXPECT_LE(as_float(e.min), as_float(e.max));
      }
      const std::string info = e.info;
      EXPECT_FALSE(info.empty());
      EXPECT_NE(info.front(), '\n');
      EXPECT_NE(info.back(), '\n');
      // A single line break inside the text is allowed, as in AECFREEZEONOFF, but not a blank
      // line.
      EXPECT_EQ(info.find("\n\n"), std::string::npos);
      if (i > 0) {
        // Resource ids may stay equal or rise but never fall, which keeps the rows of one resource
        // next to each other. The first row has no predecessor to compare with.
        EXPECT_LE(c.catalogue[i - 1].resource_id, e.resource_id) << "grouped by resource";
      }
    }
  }
}

// Splits the names into 9 found only in SmartHome, 15 found only in SmartTV, and the rest, which
// both must have.
TEST(Catalogue, NamesOfOneCatalogueOnly) {
  const char* home_only[] = {
      "AECPATHCHANGE", "SPEECHDETECTED", "STATNOISEONOFF_SR", "NONSTATNOISEONOFF_SR", "GAMMA_NS_SR",
      "GAMMA_NN_SR",   "MIN_NS_SR",      "MIN_NN_SR",         "GAMMAVAD_SR"};
  const char* tv_only[] = {"MAX_RT60",       "AECERLMAX",         "BEAMWIDTH",
                           "BEAMANGLE",      "SPTHRESH",          "XNLTRAINONOFF",
                           "FSBFREEZEONOFF", "SR_STATNOISEONOFF", "SR_NONSTATNOISEONOFF",
                           "SR_GAMMA_NS",    "SR_GAMMA_NN",       "SR_MIN_NS",
                           "SR_MIN_NN",      "SR_ABSQFLOOR",      "SR_GAMMA_VAD"};
  for (const char* n : home_only) {
    // Presence is checked along with absence, because a misspelt name in the list would pass the
    // absence check by itself.
    EXPECT_TRUE(in_table(params_smarthome, 51, n)) << n;
    EXPECT_FALSE(in_table(params_smarttv, 57, n)) << n;
  }
  for (const char* n : tv_only) {
    EXPECT_TRUE(in_table(params_smarttv, 57, n)) << n;
    EXPECT_FALSE(in_table(params_smarthome, 51, n)) << n;
  }
  // Every other name is shared, with the same text in both.
  int shared = 0;
  // Each pair of slots is compared, since a shared name may sit in different slots. Only the text
  // has to agree: AECNORM has command 19 in one catalogue and 21 in the other.
  for (int i = 0; i < 51; ++i) {
    for (int j = 0; j < 57; ++j) {
      if (std::strcmp(params_smarthome[i].name, params_smarttv[j].name) == 0) {
        ++shared;
        EXPECT_STREQ(params_smarthome[i].info, params_smarttv[j].info);
      }
    }
  }
  // Both differences are 42. A name changed in just one catalogue would no longer pair up and
  // would leave 41, even if it is in neither list above.
  EXPECT_EQ(shared, 51 - 9);
  EXPECT_EQ(shared, 57 - 15);
}

TEST(Catalogue, ExactRows) {
  struct row {
    const param_entry* table;
    int slot;
    int resource;
    const char* name;
    int32_t type;
    int command;
    // Limits are written as raw bits so that a float is compared exactly, without rounding:
    // 0x41800000 is 16.0. In an integer row the bits are the number itself, such as 359. The
    // maximum comes before the minimum.
    uint32_t max_bits;
    uint32_t min_bits;
    int32_t rw;
    const char* info;
  };
  // Some names appear once per catalogue because their rows differ: AECSILENCELEVEL has the
  // maximum 0x3F800000 in SmartHome and 0x3F6E147B in SmartTV. The last row comes from the tuning
  // table, where the command is -1 and both limits have all bits set.
  const row rows[] = {
      {params_smarthome, 0, 18, "AECFREEZEONOFF", PARAM_INT, 7, 1, 0, RW_READ_WRITE,
       "Adaptive Echo Canceler updates inhibit.\n0 = Adaptation enabled\n1 = Freeze adaptation, "
       "filter only"},
      {params_smarthome, 1, 18, "AECNORM", PARAM_FLOAT, 19, 0x41800000, 0x3E800000, RW_READ_WRITE,
       "Limit on norm of AEC filter coefficients"},
      {params_smarthome, 3, 18, "RT60", PARAM_FLOAT, 26, 0x3F666666, 0x3E800000, RW_READ_ONLY,
       "Current RT60 estimate in seconds"},
      {params_smarthome, 6, 18, "AECSILENCELEVEL", PARAM_FLOAT, 30, 0x3F800000, 0x3089705F,
       RW_READ_WRITE,
       "Threshold for signal detection in AEC [-inf .. 0] dBov (Default: -80dBov = "
       "10log10(1x10-8))"},
      {params_smarthome, 10, 19, "AGCDESIREDLEVEL", PARAM_FLOAT, 2, 0x3F7D70A4, 0x322BCC77,
       RW_READ_WRITE,
       "Target power level of the output signal. \n[-inf .. 0] dBov (default: -23dBov = "
       "10log10(0.005))"},
      {params_smarthome, 11, 19, "AGCGAIN", PARAM_FLOAT, 3, 0x447A0000, 0x3F800000, RW_READ_WRITE,
       "Current AGC gain factor. \n[0 .. 60] dB (default: 0.0dB = 20log10(1.0))"},
      {params_smarthome, 12, 19, "AGCTIME", PARAM_FLOAT, 4, 0x3F800000, 0x3DCCCCCD, RW_READ_WRITE,
       "Ramps-up / down time-constant in seconds."},
      {params_smarthome, 40, 21, "DOAANGLE", PARAM_INT, 0, 359, 0, RW_READ_ONLY,
       "DOA angle. Current value. Orientation depends on build configuration."},
      {params_smarthome, 44, 24, "SPKFILTER", PARAM_INT, 3, 1, 0, RW_READ_WRITE, "SPKFILTER "},
      {params_smarthome, 50, 24, "NB9", PARAM_INT, 9, 5000, 0, RW_READ_WRITE, "9rd setting "},
      {params_smarttv, 1, 18, "AECNORM", PARAM_FLOAT, 21, 0x41800000, 0x3E800000, RW_READ_WRITE,
       "Limit on norm of AEC filter coefficients"},
      {params_smarttv, 5, 18, "MAX_RT60", PARAM_FLOAT, 36, 0x3F666666, 0x322BCC77, RW_WRITE_ONLY,
       "Set the upper limit for the revest T60 estimator in seconds."},
      {params_smarttv, 6, 18, "AECSILENCELEVEL", PARAM_FLOAT, 30, 0x3F6E147B, 0x3089705F,
       RW_READ_WRITE,
       "Threshold for signal detection in AEC [-inf .. 0] dBov (Default: -80dBov = "
       "10log10(1x10-8))"},
      {params_smarttv, 8, 18, "AECERLMAX", PARAM_FLOAT, 32, 0x47C30800, 0x3F800000, RW_WRITE_ONLY,
       "Max ERL estimate."},
      {params_smarttv, 16, 19, "BEAMWIDTH", PARAM_FLOAT, 8, 0x3F800000, 0x3E4CCCCD, RW_READ_WRITE,
       "Width of the beam for desired speech sources. \n[23 .. 180] (default: 60 = sin-1(0.5) "
       "360/ pi)"},
      {params_smarttv, 17, 19, "BEAMANGLE", PARAM_FLOAT, 9, 0x3F800000, 0xBF800000, RW_READ_WRITE,
       "Center of the beam for desired speech sources. \n[-90 .. 90] (default: 0 = sin-1(0.0) "
       "360/2pi)"},
      {params_smarttv, 35, 19, "FSBFREEZEONOFF", PARAM_INT, 35, 1, 0, RW_READ_WRITE,
       "Adaptive beamformer updates.\n0 = Adaptation enabled\n1 = Freeze adaptation, filter only"},
      {params_smarttv, 43, 19, "SR_ABSQFLOOR", PARAM_FLOAT, 44, 0x447A0000, 0, RW_READ_WRITE,
       "Absolute noise floor for voice activity detection. \n[-inf .. 60dB] (default: -infdB = "
       "20log10(0.0))"},
      {params_smarttv, 44, 19, "SR_GAMMA_VAD", PARAM_FLOAT, 45, 0x447A0000, 0, RW_READ_WRITE,
       "Set the threshold for voice activity detection.\n[-inf .. 60] dB (default: 3.5dB "
       "20log10(1.5))"},
      {params_smarttv, 56, 24, "NB9", PARAM_INT, 9, 5000, 0, RW_READ_WRITE, "9rd setting "},
      {tuning_cmd_table, 2, 23, "AECFILTER", PARAM_TUNING_CMD, -1, 0xFFFFFFFF, 0xFFFFFFFF,
       RW_READ_ONLY,
       "Coefficients of the AEC filter for a specific  mic. \nIt needs one extra input parameter "
       "for the mic index, ex: AECFILTER 0"},
  };
  for (const row& r : rows) {
    const param_entry& e = r.table[r.slot];
    // The trace gives the expected name, so a row inserted or removed earlier in a table shows up
    // as a run of mismatches under the names that moved.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(e.resource_id, r.resource);
    EXPECT_STREQ(e.name, r.name);
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.command_id, r.command);
    EXPECT_EQ(e.max.bits, r.max_bits);
    EXPECT_EQ(e.min.bits, r.min_bits);
    EXPECT_EQ(e.rw, r.rw);
    EXPECT_STREQ(e.info, r.info);
  }
  // Of these two tuning commands only the name and the resource are checked.
  EXPECT_STREQ(tuning_cmd_table[0].name, "PRINTALL");
  EXPECT_EQ(tuning_cmd_table[0].resource_id, 19);
  EXPECT_STREQ(tuning_cmd_table[1].name, "NLMODEL");
  EXPECT_EQ(tuning_cmd_table[1].resource_id, 22);
}

// A hit returns the slot, a miss -1. The misses cover a change of case, a prefix, an extra letter,
// a trailing space, the empty name, names of the other catalogue and the tuning commands, which
// are kept in a table of their own.
TEST(FindParam, ExactMatchWithinTheTypesCount) {
  const device_type& home = *find_device_type(DEVICE_TYPE_SMARTHOME);
  EXPECT_EQ(find_param(home, "AECFREEZEONOFF"), 0);
  EXPECT_EQ(find_param(home, "NB9"), home.num_params - 1);
  EXPECT_EQ(find_param(home, "GAMMAVAD_SR"), 38);
  for (const char* miss : {"aecnorm", "AEC", "AECNORMX", "AECNORM ", "", "BEAMWIDTH",
                           "SR_GAMMA_VAD", "PRINTALL", "NLMODEL", "AECFILTER"}) {
    EXPECT_EQ(find_param(home, miss), -1) << miss;
  }
  const device_type& tv = *find_device_type(DEVICE_TYPE_SMARTTV);
  EXPECT_EQ(find_param(tv, "AECFREEZEONOFF"), 0);
  EXPECT_EQ(find_param(tv, "NB9"), tv.num_params - 1);
  EXPECT_EQ(find_param(tv, "SPEECHDETECTED"), -1);
  EXPECT_EQ(find_param(tv, "SR_GAMMA_VAD"), 44);
  // Only the type's own count of slots is searched.
  const device_type part{tv.code, tv.name, tv.catalogue, 10, tv.section};
  EXPECT_EQ(find_param(part, "AGCONOFF"), 9);
  EXPECT_EQ(find_param(part, "AGCMAXGAIN"), -1);
}

// `size` counts the terminating NUL: "abc" fits in 4 bytes, "abcd" needs 5, and with size 0 not
// even the empty name fits.
TEST(UpperCaseName, AsciiLettersOnlyAndTheCopyMustFit) {
  struct row {
    const char* name;
    size_t size;
    bool fits;
    const char* upper;
  };
  // In "\xe4x" the escape ends before the x, which is not a hex digit, so the name is two bytes
  // long and only the second changes.
  const row rows[] = {
      {"agcGain", 32, true, "AGCGAIN"},
      {"gamma_ns_sr9", 32, true, "GAMMA_NS_SR9"},
      {"\xe4x", 32, true, "\xe4X"},  // bytes above 0x7F stay as they are
      {"", 1, true, ""},
      {"abc", 4, true, "ABC"},
      {"abcd", 4, false, nullptr},  // no room for the NUL
      {"", 0, false, nullptr},
  };
  for (const row& r : rows) {
    // No row may give a size above 32, the real length of this buffer.
    char out[32] = {};
    EXPECT_EQ(params::upper_case_name(r.name, out, r.size), r.fits) << r.name << " in " << r.size;
    // After a refusal the buffer's content is left unchecked, and `upper` is null in those rows.
    if (r.fits) {
      EXPECT_STREQ(out, r.upper) << r.name;
    }
  }
}
