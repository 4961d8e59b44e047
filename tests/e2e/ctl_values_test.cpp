// Values the device cannot report, end to end through the virtual device:
// a profile's -0 restores as 0 and then compares equal, store never writes
// -0, and a float that single precision holds only as zero or a denormal is
// refused before anything is sent.

#include <gtest/gtest.h>

#include <string>

#include "support/ctl.h"

namespace {

using ctl_test::temp_dir;

TEST(CtlValues, MinusZeroRestoresAndThenComparesEqual) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file, "[smarthome]\nGAMMAVAD_SR = -0.0e3\n");
  const std::string ctl = ctl_test::ctl_path();
  const auto r =
      ctl_test::run_command({e2e::vdev_path(), "--set=GAMMAVAD_SR=1", "--", "/bin/sh", "-c",
                             ctl + " restore " + file + " 2>/dev/null && " + ctl + " diff " + file +
                                 " && " + ctl + " store - | grep -c -e '= -0'; echo rc=$?"});
  EXPECT_EQ(r.out, "0\nrc=1\n") << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(CtlValues, FloatsTooCloseToZeroAreRefusedWithTheirLine) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 10\nGAMMAVAD_SR = 1e-46\nAGCGAIN = 1e-40\n");
  for (const char* verb : {"restore", "diff"}) {
    const auto r = ctl_test::run({}, {verb, file});
    EXPECT_EQ(r.exit_code, 2) << verb;
    EXPECT_EQ(r.err, file +
                         ":3: GAMMAVAD_SR: 1e-46 is too close to zero for single precision "
                         "(smallest 1.17549435e-38)\n" +
                         file +
                         ":4: AGCGAIN: 1e-40 is too close to zero for single precision "
                         "(smallest 1.17549435e-38)\n"
                         "afetunectl: " +
                         file + ": 2 errors; nothing was written\n")
        << verb;
    EXPECT_TRUE(r.log.transfers.empty()) << verb;
  }
}

// A device can hold a denormal (written with afetune); store keeps it and
// says why restore will refuse that line, rather than calling it out of range.
TEST(CtlValues, StoreSaysWhyADenormalWillNotRestore) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  const auto r = ctl_test::run({"--set=GAMMAVAD_SR=1e-40"}, {"store", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "afetunectl: 001:002: GAMMAVAD_SR holds 9.9999461e-41, too close to zero for single "
            "precision; restore refuses that line until it is changed\n"
            "afetunectl: 001:002: stored the SmartHome tuning in " +
                file + "\n");
  EXPECT_NE(ctl_test::read_file(file).find("\nGAMMAVAD_SR = 9.9999461e-41\n"), std::string::npos);
}

}  // namespace
