#pragma once
// The groups a tuning console shows the parameters in, by what they tune, and
// the group of every parameter name of both catalogues.

#include <string_view>

namespace params {

struct param_group {
  const char* id;     ///< short, for markup and data
  const char* title;  ///< as a person reads it
};

/// In the order they are shown.
inline constexpr param_group PARAM_GROUPS[] = {
    {"echo", "Echo cancellation"},
    {"agc", "Gain control"},
    {"beam", "Beamforming and direction"},
    {"noise", "Noise suppression"},
    {"vad", "Voice activity"},
    {"output", "Output and EQ"},
};
inline constexpr int PARAM_GROUP_COUNT = sizeof PARAM_GROUPS / sizeof PARAM_GROUPS[0];

/// Index into PARAM_GROUPS of the parameter called `name` (exact case); -1
/// for a name no catalogue has.
int group_of(std::string_view name);

}  // namespace params
