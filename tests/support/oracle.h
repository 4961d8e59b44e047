#pragma once
// What afetune must print for a command line when chosen vendor transfers
// fail, worked out step by step from what each command prints: the
// transport's line for each failed transfer, "NA" for a value that could not
// be read, the dump errors on stderr, and the exit code of the command. The device is the
// virtual one: parameters at their midpoint, writes stored, coefficients as
// documented. Transfers are numbered as the virtual device numbers them.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace oracle {

enum fault_kind { STALL, TIMEOUT, GONE, SHORT };

struct fault_plan {
  fault_kind kind = STALL;
  std::set<uint32_t> at;   ///< these transfers fail (STALL, TIMEOUT, SHORT)
  uint32_t gone_from = 0;  ///< with GONE: this and every later transfer fail
  /// The fault hits the GET_CONFIGURATION request with which afetune asks
  /// for the active configuration once the kernel has refused to set it.
  bool get_config = false;
};

struct outcome {
  std::string out;
  std::string err;
  int exit_code = 0;
  uint32_t transfers = 0;  ///< vendor transfers made
};

/// `smarttv` selects the device type; `args` are afetune's arguments. The
/// device is in its default state: the sound driver bound, configuration 1
/// active, so the kernel refuses SET_CONFIGURATION.
outcome expect_run(bool smarttv, const std::vector<std::string>& args, const fault_plan& plan);

/// The vdev option that injects the plan, e.g. "--fail=7:timeout".
std::vector<std::string> vdev_options(const fault_plan& plan);

const char* kind_name(fault_kind k);

}  // namespace oracle
