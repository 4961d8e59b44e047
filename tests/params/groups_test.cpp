// Every parameter of both catalogues sits in a console group, and every
// group has parameters.

#include "params/groups.h"

#include <gtest/gtest.h>

#include "params/catalogue.h"

namespace {

TEST(ParamGroups, EveryCatalogueNameHasAGroupAndEveryGroupIsUsed) {
  // Counts the parameters in each group; it must start at zero for the check after the loops to
  // find unused groups.
  int used[params::PARAM_GROUP_COUNT] = {};
  for (const params::device_type& t : params::DEVICE_TYPES) {
    for (int i = 0; i < t.num_params; ++i) {
      const int g = params::group_of(t.catalogue[i].name);
      // The two ASSERTs guard the index below: group_of returns -1 for a name without a group, and
      // used[-1] would lie outside the array.
      ASSERT_GE(g, 0) << t.name << " " << t.catalogue[i].name;
      ASSERT_LT(g, params::PARAM_GROUP_COUNT);
      ++used[g];
    }
  }
  for (int g = 0; g < params::PARAM_GROUP_COUNT; ++g) {
    EXPECT_GT(used[g], 0) << params::PARAM_GROUPS[g].id;
  }
}

TEST(ParamGroups, LiveValuesSitWhereATunerLooksForThem) {
  // Groups are compared by id, not by index, so reordering PARAM_GROUPS doesn't break these
  // checks.
  EXPECT_STREQ(params::PARAM_GROUPS[params::group_of("DOAANGLE")].id, "beam");
  EXPECT_STREQ(params::PARAM_GROUPS[params::group_of("VOICEACTIVITY")].id, "vad");
  EXPECT_STREQ(params::PARAM_GROUPS[params::group_of("AGCGAIN")].id, "agc");
  EXPECT_STREQ(params::PARAM_GROUPS[params::group_of("SPKVOL")].id, "output");
  // The match is case-sensitive, and an unknown name gives -1, not a fallback group.
  EXPECT_EQ(params::group_of("agcgain"), -1);
  EXPECT_EQ(params::group_of("NOSUCH"), -1);
}

}  // namespace
