// Fault matrix: every command, on both device types, with a fault of every
// kind at every vendor transfer of its clean run, and at the GET_CONFIGURATION
// request that precedes them on a device whose sound driver is bound. Each run
// must end with the outcome worked out by the oracle, make no transfer past
// where it stops, and close the device exactly once (releasing the interface
// whenever it was claimed).

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "params/catalogue.h"
#include "support/e2e.h"
#include "support/oracle.h"

namespace {

struct matrix_case {
  const char* label;
  bool smarttv;
  std::vector<std::string> args;
};

void PrintTo(const matrix_case& c, std::ostream* os) { *os << c.label; }

struct checked_run {
  oracle::fault_plan plan;
  oracle::outcome want;
  e2e::run_result got;
};

// Runs the plans several at a time: most of a self-test run is its pauses.
std::vector<checked_run> run_all(const matrix_case& c,
                                 const std::vector<oracle::fault_plan>& plans) {
  std::vector<checked_run> runs(plans.size());
  const size_t width = std::max(4u, 2 * std::thread::hardware_concurrency());
  for (size_t base = 0; base < plans.size(); base += width) {
    std::vector<std::future<void>> batch;
    for (size_t i = base; i < std::min(plans.size(), base + width); ++i) {
      batch.push_back(std::async(std::launch::async, [&, i] {
        std::vector<std::string> opts = oracle::vdev_options(plans[i]);
        opts.push_back(c.smarttv ? "--type=smarttv" : "--type=smarthome");
        runs[i] = {plans[i], oracle::expect_run(c.smarttv, c.args, plans[i]),
                   e2e::run(opts, c.args)};
      }));
    }
    for (auto& f : batch) f.get();
  }
  return runs;
}

std::string describe(const oracle::fault_plan& p) {
  std::string s = oracle::kind_name(p.kind);
  if (p.get_config) return s + " at GET_CONFIGURATION";
  if (p.kind == oracle::GONE) return s + " from " + std::to_string(p.gone_from);
  s += " at";
  for (uint32_t k : p.at) s += " " + std::to_string(k);
  return s;
}

// What the device answers a faulted GET_CONFIGURATION: an errno or the bytes moved.
std::string get_config_result(oracle::fault_kind kind) {
  switch (kind) {
    case oracle::STALL: return "-EPIPE";
    case oracle::TIMEOUT: return "-ETIMEDOUT";
    case oracle::SHORT: return "0";
    case oracle::GONE: return "-ENODEV";
  }
  return "?";
}

class FaultMatrix : public testing::TestWithParam<matrix_case> {};

}  // namespace

TEST_P(FaultMatrix, EveryTransferEveryFaultKind) {
  const matrix_case& c = GetParam();
  const auto clean = run_all(c, {oracle::fault_plan{}});
  const auto& want_clean = clean[0].want;
  ASSERT_EQ(clean[0].got.out, want_clean.out) << "clean run";
  ASSERT_EQ(clean[0].got.exit_code, want_clean.exit_code);
  const uint32_t positions = static_cast<uint32_t>(e2e::vendor(clean[0].got.log).size());
  ASSERT_EQ(positions, want_clean.transfers);

  std::vector<oracle::fault_plan> plans;
  const bool self_test = c.args[0] == "test";
  for (const auto kind : {oracle::STALL, oracle::TIMEOUT, oracle::SHORT}) {
    if (self_test) {
      // One self-test run takes over a second of pauses. Faults in different
      // records do not interact, so each run faults the j-th transfer of
      // every record at once; together the runs cover every position.
      plans.push_back({kind, {1}, 0});
      plans.push_back({kind, {2}, 0});
      const params::device_type& type = *params::find_device_type(
          c.smarttv ? params::DEVICE_TYPE_SMARTTV : params::DEVICE_TYPE_SMARTHOME);
      const auto* table = type.catalogue;
      const int count = type.num_params;
      std::vector<std::set<uint32_t>> by_offset(5);
      uint32_t start = 3;
      for (int i = 0; i < count; ++i) {
        const uint32_t size = table[i].rw == params::RW_READ_WRITE ? 5 : 1;
        for (uint32_t j = 0; j < size; ++j) by_offset[j].insert(start + j);
        start += size;
      }
      ASSERT_EQ(start - 1, positions);
      for (auto& set : by_offset) plans.push_back({kind, set, 0});
      continue;
    }
    for (uint32_t k = 1; k <= positions; ++k) plans.push_back({kind, {k}, 0});
  }
  for (uint32_t k = 1; k <= positions; ++k) plans.push_back({oracle::GONE, {}, k});
  for (const auto kind : {oracle::STALL, oracle::TIMEOUT, oracle::SHORT, oracle::GONE}) {
    plans.push_back({kind, {}, 0, true});
  }

  const auto runs = run_all(c, plans);
  for (const auto& r : runs) {
    SCOPED_TRACE(describe(r.plan));
    EXPECT_EQ(r.got.exit_code, r.want.exit_code);
    EXPECT_EQ(r.got.out, r.want.out);
    EXPECT_EQ(r.got.err, r.want.err);
    EXPECT_EQ(e2e::vendor(r.got.log).size(), r.want.transfers) << "transfers made";
    // The kernel refuses SET_CONFIGURATION once; afetune asks once what is active.
    const auto std_requests = e2e::standard(r.got.log);
    ASSERT_EQ(std_requests.size(), 1u);
    EXPECT_EQ(std_requests[0].bRequest, 8);
    EXPECT_EQ(std_requests[0].result, r.plan.get_config ? get_config_result(r.plan.kind) : "1");
    const auto s = e2e::used_device(r.got.log);
    EXPECT_EQ(s.at("set_configs"), 1);
    EXPECT_EQ(s.at("releases"), r.plan.get_config ? 0 : 1);
    EXPECT_EQ(s.at("closes"), 1);
  }
  std::printf("fault matrix %s: %zu faulted runs over %u transfer positions\n", c.label,
              runs.size(), positions);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultMatrix,
    testing::Values(matrix_case{"smarthome_float_read", false, {"AGCGAIN"}},
                    matrix_case{"smarttv_float_read", true, {"beamangle"}},
                    matrix_case{"smarthome_int_read", false, {"DOAANGLE"}},
                    matrix_case{"smarttv_int_read", true, {"VOICEACTIVITY"}},
                    matrix_case{"smarthome_write", false, {"SPKVOL", "75"}},
                    matrix_case{"smarttv_write", true, {"AGCTIME", "0.5"}},
                    matrix_case{"smarthome_list", false, {"-p"}},
                    matrix_case{"smarttv_list", true, {"-p"}},
                    matrix_case{"smarthome_help", false, {"--help"}},
                    matrix_case{"smarttv_help", true, {"--help"}},
                    matrix_case{"smarthome_nlmodel", false, {"NLMODEL"}},
                    matrix_case{"smarttv_nlmodel", true, {"NLMODEL"}},
                    matrix_case{"smarthome_aecfilter", false, {"AECFILTER", "0"}},
                    matrix_case{"smarttv_aecfilter", true, {"AECFILTER", "0"}},
                    matrix_case{"smarthome_printall", false, {"PRINTALL"}},
                    matrix_case{"smarttv_printall", true, {"PRINTALL"}},
                    matrix_case{"smarthome_selftest", false, {"test"}},
                    matrix_case{"smarttv_selftest", true, {"test"}}),
    [](const testing::TestParamInfo<matrix_case>& info) { return std::string(info.param.label); });
