// The self-test sweep end to end: records, transfers, pauses and the record
// shapes when a transfer fails.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/e2e.h"
#include "support/expect.h"
#include "support/read_commands.h"

using e2e::run;
using params::param_entry;

namespace {

// The first output line of a run. The version is fixed at 1.2.3, so this fits only runs that leave
// the firmware at its default.
std::string connected(const char* type) {
  return std::string("Connected to a ") + type + " device, BCD version 1.2.3.\n";
}

// The record of an entry on a device that stores what it is sent.
std::string record(const param_entry& e, params::param_value current) {
  // Builds the text in field order: range, current value, then the two read-backs. AGCGAIN holding
  // 1 gives "RESULT AGCGAIN READ_WRITE 1:1000:1:1:1000:".
  const std::string head = std::string("RESULT ") + e.name + " ";
  // A write-only entry has nothing to read back, so its record carries no range and current is
  // ignored.
  if (e.rw == params::RW_WRITE_ONLY) return head + "WRITE BLANK\n";
  std::string s = head + (e.rw == params::RW_READ_ONLY ? "READ " : "READ_WRITE ") +
                  expect::value_text(e, e.min) + ":" + expect::value_text(e, e.max) + ":" +
                  expect::value_text(e, current);
  // Only read-write entries are written, first min and then max. A device that stores both reads
  // them back unchanged, and the last colon stays before the newline.
  if (e.rw == params::RW_READ_WRITE) {
    s += ":" + expect::value_text(e, e.min) + ":" + expect::value_text(e, e.max) + ":";
  }
  return s + "\n";
}

// Expected records follow table order, each with the value the entry holds before the sweep writes
// to it.
std::string sweep(const param_entry* table, int count) {
  std::string s = "NUMPARAMS " + std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) s += record(table[i], expect::initial_value(table[i]));
  return s;
}

}  // namespace

TEST(SelfTest, SweepOfEachDeviceType) {
  for (const auto& w : expect::device_types) {
    for (const char* word : {"test", "-t"}) {
      const auto r = run({w.option}, {word});
      EXPECT_EQ(r.exit_code, 0);
      // Comparing the whole output also catches reordered, missing or extra records.
      EXPECT_EQ(r.out, connected(w.type->name) + sweep(w.type->catalogue, w.type->num_params));
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(SelfTest, TransfersOfEachAccessMode) {
  const auto r = run({"--type=smarttv"}, {"test"});
  const auto v = e2e::vendor(r.log);
  // k is the next transfer to check. It starts at 2 because the first two transfers identify the
  // device.
  size_t k = 2;
  const params::device_type& tv = *params::find_device_type(params::DEVICE_TYPE_SMARTTV);
  for (int i = 0; i < tv.num_params; ++i) {
    const param_entry& e = tv.catalogue[i];
    SCOPED_TRACE(e.name);
    const uint32_t cmd = static_cast<uint32_t>(e.command_id);
    const uint32_t type = static_cast<uint32_t>(e.type);
    // The two tables are paired by position. Without this check a shifted row would compare one
    // entry's read with another's request value.
    ASSERT_STREQ(expect::SMARTTV_READ_COMMANDS[i].name, e.name);
    auto expect_read = [&](const e2e::transfer& t) {
      EXPECT_TRUE(t.in);
      EXPECT_EQ(t.wValue, expect::SMARTTV_READ_COMMANDS[i].wvalue);
      EXPECT_EQ(t.wIndex, e.resource_id);
      EXPECT_EQ(t.wLength, 8);
    };
    // A write leaves wValue at 0 and carries the command id in its data, followed by the value's
    // raw bits and the type. Comparing bits avoids any float rounding.
    auto expect_write = [&](const e2e::transfer& t, params::param_value value) {
      EXPECT_FALSE(t.in);
      EXPECT_EQ(t.wValue, 0);
      EXPECT_EQ(t.wIndex, e.resource_id);
      EXPECT_EQ(e2e::words(t.data), (std::vector<uint32_t>{cmd, value.bits, type}));
    };
    ASSERT_LT(k, v.size());
    if (e.rw == params::RW_WRITE_ONLY) {
      expect_write(v[k++], e.min);
    } else if (e.rw == params::RW_READ_ONLY) {
      expect_read(v[k++]);
    } else {
      // Five transfers belong to a read-write entry, so all five must exist before they are
      // indexed: read, write min, read, write max, read.
      ASSERT_LE(k + 5, v.size());
      expect_read(v[k]);
      expect_write(v[k + 1], e.min);
      expect_read(v[k + 2]);
      expect_write(v[k + 3], e.max);
      expect_read(v[k + 4]);
      k += 5;
    }
  }
  // Nothing may follow the last entry's transfers.
  EXPECT_EQ(k, v.size());
}

TEST(SelfTest, PausesSixteenMillisecondsAfterEachWrite) {
  const auto r = run({}, {"test"});
  const auto v = e2e::vendor(r.log);
  std::vector<double> after_read;
  int writes = 0;
  // Each gap is charged to the transfer before it. Starting at 3 makes the first gap the one after
  // the first entry's read at index 2, leaving out identification.
  for (size_t i = 3; i < v.size(); ++i) {
    const double gap = v[i].t - v[i - 1].t;
    if (!v[i - 1].in) {
      ++writes;
      // Only a lower bound is checked, since a busy machine can stretch a pause but not shorten
      // it.
      EXPECT_GE(gap, 0.016) << "write " << i - 1 << " to its read-back";
    } else {
      after_read.push_back(gap);
    }
  }
  // Two writes per read-write entry, min and max. The count also keeps the gap check from passing
  // on a log without writes.
  EXPECT_EQ(writes, 2 * expect::count_with_access(expect::default_type, params::RW_READ_WRITE));
  // No pause follows a read.
  std::sort(after_read.begin(), after_read.end());
  // The median is used so that a few slow reads on a loaded machine do not fail the test.
  EXPECT_LT(after_read[after_read.size() / 2], 0.012);
}

TEST(SelfTest, ExampleRecords) {
  const auto r = run({"--set=DOAANGLE=90", "--set=AGCGAIN=1"}, {"test"});
  // The newline in front ties the match to the start of a line.
  EXPECT_NE(r.out.find("\nRESULT DOAANGLE READ 0:359:90\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nRESULT AGCGAIN READ_WRITE 1:1000:1:1:1000:\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nRESULT AECSILENCELEVEL READ_WRITE 1e-09:1:0.5:1e-09:1:\n"),
            std::string::npos);
  const auto tv = run({"--type=smarttv"}, {"-t"});
  // The match runs into the next record, which shows that nothing is printed between the two.
  EXPECT_NE(tv.out.find("\nRESULT MAX_RT60 WRITE BLANK\nRESULT AECSILENCELEVEL "),
            std::string::npos);
  EXPECT_NE(tv.out.find("\nRESULT RT60 READ 0.25:0.9:0.575\n"), std::string::npos);
}

TEST(SelfTest, DeviceThatClampsOrIgnoresWrites) {
  const auto ign = run({"--writes=ignore", "--set=SPKVOL=70"}, {"test"});
  // Both read-backs repeat 70 because neither write changed the stored value.
  EXPECT_NE(ign.out.find("\nRESULT SPKVOL READ_WRITE 0:150:70:70:70:\n"), std::string::npos);
  // The device reports what it holds, not what was sent.
  const auto clamp = run({"--writes=clamp"}, {"test"});
  // Min and max lie inside the range, so clamping leaves them alone and they read back as 0 and
  // 150.
  EXPECT_NE(clamp.out.find("\nRESULT SPKVOL READ_WRITE 0:150:75:0:150:\n"), std::string::npos);
}

TEST(SelfTest, RecordShapesWhenOneTransferFails) {
  // AECFREEZEONOFF is slot 0: its transfers are 3 (current value), 4 (write
  // min), 5 (read back), 6 (write max) and 7 (read back). Current value 0.
  const std::string t = expect::transport_line("Broken pipe");
  const std::string head = "RESULT AECFREEZEONOFF READ_WRITE 0:1:";
  struct row {
    int fault;
    std::string record;
  };
  // A failed write prints the error line and no read-back value, while a failed read-back adds NA
  // after the error. A fault in the min half does not stop the max half: fault 4 still ends with
  // "1:".
  const row rows[] = {
      {3, head + t},
      {4, head + "0:" + t + "1:\n"},
      {5, head + "0:" + t + "NA:\n" + "1:\n"},
      {6, head + "0:0:" + t + "\n"},
      {7, head + "0:0:" + t + "NA:\n" + "\n"},
  };
  // Slot 0 is left out because the rows supply its record. The other records must come out as if
  // nothing had failed.
  std::string rest;
  const params::device_type& home = expect::default_type;
  for (int i = 1; i < home.num_params; ++i) {
    rest += record(home.catalogue[i], expect::initial_value(home.catalogue[i]));
  }
  for (const row& w : rows) {
    const auto r = run({"--fail=" + std::to_string(w.fault)}, {"test"});
    // A failed transfer is reported in the output and does not change the exit code.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, connected("SmartHome") + "NUMPARAMS " + std::to_string(home.num_params) +
                         "\n" + w.record + rest)
        << "fault " << w.fault;
    // No write reaches an entry whose current value could not be read.
    if (w.fault == 3) {
      const auto v = e2e::vendor(r.log);
      // Index 3 is the fourth transfer, right after the failed read at index 2. A write to slot 0
      // would show up here.
      EXPECT_TRUE(v[3].in) << "the next transfer is the next entry's read";
      EXPECT_EQ(v[3].wIndex, 18);
      EXPECT_EQ(v[3].wValue, 0x93);
    }
  }
}

TEST(SelfTest, WriteOnlyFailureAndFailingWrites) {
  const std::string t = expect::transport_line("Broken pipe");
  // SmartTV: slots 0 to 4 make 5+5+1+5+5 transfers after the two of
  // identification, so MAX_RT60's write is transfer 24.
  const auto r = run({"--type=smarttv", "--fail=24"}, {"test"});
  // The record line is complete before the write is tried, so the error follows on a line of its
  // own.
  EXPECT_NE(r.out.find("\nRESULT MAX_RT60 WRITE BLANK\n" + t + "RESULT AECSILENCELEVEL "),
            std::string::npos);
  EXPECT_EQ(r.exit_code, 0);

  // Every write fails, every read works: each read-write record takes three lines.
  const auto w = run({"--fail-writes"}, {"test"});
  EXPECT_EQ(w.exit_code, 0);
  // The current value 75 is still read. The two error lines stand for the min and max writes, and
  // the last newline closes the record.
  EXPECT_NE(w.out.find("\nRESULT SPKVOL READ_WRITE 0:150:75:" + t + t + "\n"), std::string::npos)
      << w.out.substr(0, 400);
  EXPECT_NE(w.out.find("NUMPARAMS " + std::to_string(expect::default_type.num_params) +
                       "\nRESULT AECFREEZEONOFF READ_WRITE 0:1:0:" + t + t + "\n"),
            std::string::npos);
}
