// The catalogues: invariants over every row, and which names each type has.
// Every field of every row is held to the golden listing catalogue_rows.txt
// (the CTest params.catalogue_rows), not restated here.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "params/catalogue.h"

using namespace params;

namespace {

// Scans exactly count rows, so the caller must pass the size belonging to that table. It stays
// apart from find_param so that the name lists below don't depend on the lookup tested further
// down.
bool in_table(const param_entry* table, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(table[i].name, name) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(DeviceTypes, CodeSelectsNameCatalogueAndCount) {
  const device_type* tv = find_device_type(1);
  ASSERT_NE(tv, nullptr);
  EXPECT_STREQ(tv->name, "SmartTV");
  EXPECT_EQ(tv->catalogue, params_smarttv);
  // The count is held to the array's real length, so a row added without raising num_params, which
  // lookups would then miss, fails here.
  EXPECT_EQ(tv->num_params, static_cast<int>(std::size(params_smarttv)));
  const device_type* home = find_device_type(2);
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->name, "SmartHome");
  EXPECT_EQ(home->catalogue, params_smarthome);
  EXPECT_EQ(home->num_params, static_cast<int>(std::size(params_smarthome)));
  // 0x101 has 1 as its low byte: a lookup that cut the code to eight bits would wrongly find
  // SmartTV.
  for (int code : {0, 3, 0xFF, -1, 0x101}) EXPECT_EQ(find_device_type(code), nullptr) << code;
}

TEST(Catalogue, InvariantsOfEveryRow) {
  for (const device_type& c : DEVICE_TYPES) {
    // Both sets start afresh for each catalogue, because the two device types may share names and
    // addresses; only a repeat within one catalogue is an error.
    std::set<std::string> names;
    std::set<std::pair<int, int>> addresses;
    for (int i = 0; i < c.num_params; ++i) {
      const param_entry& e = c.catalogue[i];
      SCOPED_TRACE(std::string(c.name) + " " + e.name);
      EXPECT_TRUE(names.insert(e.name).second) << "duplicate name";
      // The pair has to be unique, not either id alone: rows of one resource differ in their
      // command id.
      EXPECT_TRUE(addresses.insert({e.resource_id, e.command_id}).second) << "duplicate address";
      for (const char* p = e.name; *p; ++p) {
        // find_param matches exactly, so a name with a lower-case letter could not be reached with
        // a text that upper_case_name has folded.
        EXPECT_TRUE((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_');
      }
      EXPECT_GE(e.command_id, 0);
      EXPECT_LT(e.command_id, 0x40);
      // ASSERT, not EXPECT: the range check below takes whatever is not PARAM_INT as a float, so
      // an unknown type has to end the test here.
      ASSERT_TRUE(e.type == PARAM_INT || e.type == PARAM_FLOAT);
      EXPECT_TRUE(e.rw == RW_READ_ONLY || e.rw == RW_WRITE_ONLY || e.rw == RW_READ_WRITE);
      if (e.type == PARAM_INT) {
        // The limits are raw bits and need comparing by type. As integers, the bits of -2.0f
        // (0xC0000000) are greater than those of -1.0f (0xBF800000), so negative floats would come
        // out in reverse order.
        EXPECT_LE(as_int(e.min), as_int(e.max));
      } else {
        EXPECT_LE(as_float(e.min), as_float(e.max));
      }
      const std::string info = e.info;
      EXPECT_FALSE(info.empty());
      EXPECT_NE(info.front(), '\n');
      EXPECT_NE(info.back(), '\n');
      EXPECT_EQ(info.find("\n\n"), std::string::npos);
      if (i > 0) {
        // Ids that never fall from row to row keep all rows of one resource next to each other.
        // Equal neighbours are allowed, and the first row has no predecessor.
        EXPECT_LE(c.catalogue[i - 1].resource_id, e.resource_id) << "grouped by resource";
      }
    }
  }
}

TEST(Catalogue, NamesOfOneCatalogueOnly) {
  const char* home_only[] = {
      "AECPATHCHANGE", "SPEECHDETECTED", "STATNOISEONOFF_SR", "NONSTATNOISEONOFF_SR", "GAMMA_NS_SR",
      "GAMMA_NN_SR",   "MIN_NS_SR",      "MIN_NN_SR",         "GAMMAVAD_SR"};
  const char* tv_only[] = {"MAX_RT60",       "AECERLMAX",         "BEAMWIDTH",
                           "BEAMANGLE",      "SPTHRESH",          "XNLTRAINONOFF",
                           "FSBFREEZEONOFF", "SR_STATNOISEONOFF", "SR_NONSTATNOISEONOFF",
                           "SR_GAMMA_NS",    "SR_GAMMA_NN",       "SR_MIN_NS",
                           "SR_MIN_NN",      "SR_ABSQFLOOR",      "SR_GAMMA_VAD"};
  const device_type& home = *find_device_type(DEVICE_TYPE_SMARTHOME);
  const device_type& tv = *find_device_type(DEVICE_TYPE_SMARTTV);
  for (const char* n : home_only) {
    EXPECT_TRUE(in_table(home.catalogue, home.num_params, n)) << n;
    EXPECT_FALSE(in_table(tv.catalogue, tv.num_params, n)) << n;
  }
  for (const char* n : tv_only) {
    EXPECT_TRUE(in_table(tv.catalogue, tv.num_params, n)) << n;
    EXPECT_FALSE(in_table(home.catalogue, home.num_params, n)) << n;
  }
  // Every other name is shared, with the same text in both.
  int shared = 0;
  for (int i = 0; i < home.num_params; ++i) {
    for (int j = 0; j < tv.num_params; ++j) {
      // Names are unique within a catalogue, so a shared name matches in just one pair and is
      // counted once.
      if (std::strcmp(home.catalogue[i].name, tv.catalogue[j].name) == 0) {
        ++shared;
        EXPECT_STREQ(home.catalogue[i].info, tv.catalogue[j].info);
      }
    }
  }
  // These totals show that the two lists are complete. With 9 home names and 15 TV names, the TV
  // catalogue must have 6 rows more. A new parameter in one catalogue only has to join its list,
  // or the sum is off by one.
  EXPECT_EQ(shared, home.num_params - static_cast<int>(std::size(home_only)));
  EXPECT_EQ(shared, tv.num_params - static_cast<int>(std::size(tv_only)));
}

TEST(FindParam, ExactMatchWithinTheTypesCount) {
  const device_type& home = *find_device_type(DEVICE_TYPE_SMARTHOME);
  EXPECT_EQ(find_param(home, "AECFREEZEONOFF"), 0);
  EXPECT_EQ(find_param(home, "NB9"), home.num_params - 1);
  // The fixed positions here and below pin the row order: a row inserted ahead of one of them
  // shifts its index.
  EXPECT_EQ(find_param(home, "GAMMAVAD_SR"), 38);
  // Near misses: wrong case, a bare prefix, an extra letter, a trailing space, the empty name, and
  // names that only the TV catalogue has.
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
  // With a count of 10 the last slot searched is index 9, which is AGCONOFF. AGCMAXGAIN lies
  // beyond it in the same array and must not be found.
  EXPECT_EQ(find_param(part, "AGCONOFF"), 9);
  EXPECT_EQ(find_param(part, "AGCMAXGAIN"), -1);
}

TEST(UpperCaseName, AsciiLettersOnlyAndTheCopyMustFit) {
  struct row {
    const char* name;
    size_t size;
    bool fits;
    const char* upper;
  };
  // The size includes the terminating NUL: "abc" just fits in 4, "abcd" would need 5, and even the
  // empty name needs 1.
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
    char out[32] = {};
    EXPECT_EQ(params::upper_case_name(r.name, out, r.size), r.fits) << r.name << " in " << r.size;
    // After a refusal the contents of the buffer are not specified here, so only the return value
    // is checked.
    if (r.fits) {
      EXPECT_STREQ(out, r.upper) << r.name;
    }
  }
}
