// store, restore and diff end to end through the virtual device: exact bits
// on the wire, profiles refused before anything is sent, faults at every
// transfer, and the choice among two devices.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "params/catalogue.h"
#include "support/ctl.h"

namespace {

using ctl_test::run;
using ctl_test::temp_dir;
using params::param_entry;

// The two device types: the option that selects each on the virtual device
// and the section header a profile of that type holds.
struct device_type {
  const char* option;
  // The brackets are part of the string, so full_profile can use it as the first line of a file
  // just as it stands.
  const char* section;
  const params::device_type* type;  ///< name in messages, catalogue and count
};
// GoogleTest finds this by argument-dependent lookup when it prints a test's parameter. Without it
// a failure would show the raw bytes of three pointers.
void PrintTo(const device_type& t, std::ostream* os) { *os << t.type->name; }

// type_name, read_write and stored_count follow the type pointer without a check, so a row needs
// an id that find_device_type knows.
const device_type device_types[] = {
    {"--type=smarthome", "[smarthome]", params::find_device_type(params::DEVICE_TYPE_SMARTHOME)},
    {"--type=smarttv", "[smarttv]", params::find_device_type(params::DEVICE_TYPE_SMARTTV)},
};

// Each TEST_P below runs once for each row of device_types, so a new row gets the whole set of
// round-trip and fault tests.
class EachType : public testing::TestWithParam<device_type> {};

// The result becomes the last part of the test's name, so it has to be unique among the rows and
// made of letters, digits or underscores, or GoogleTest rejects it.
std::string type_name(const testing::TestParamInfo<device_type>& info) {
  return info.param.type->name;
}

// The value a read reply carries: the integer, or mantissa * 2^exponent,
// which is exact for the replies the device sends.
uint32_t reply_bits(const param_entry& e, const std::vector<uint8_t>& data) {
  // An integer reply needs one word and a float reply two. at() throws on a reply that is too
  // short, where [] would read past its end.
  const auto w = e2e::words(data);
  if (e.type == params::PARAM_INT) return w.at(0);
  // The casts to int32_t bring back the signs of mantissa and exponent. A double holds any 32-bit
  // mantissa exactly, so only the last conversion to float could round. Mantissa 5 with exponent
  // -1 gives 2.5, whose bits are 0x40200000.
  const float f = static_cast<float>(std::ldexp(static_cast<double>(static_cast<int32_t>(w.at(0))),
                                                static_cast<int32_t>(w.at(1))));
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Read-write entries in catalogue order: the lines of a stored profile.
std::vector<const param_entry*> read_write(const device_type& t) {
  std::vector<const param_entry*> v;
  for (int i = 0; i < t.type->num_params; ++i) {
    // These are pointers into the catalogue itself, not copies: StoreThenRestoreCarriesExactBits
    // uses the same addresses as map keys.
    if (t.type->catalogue[i].rw == params::RW_READ_WRITE) v.push_back(&t.type->catalogue[i]);
  }
  return v;
}

// The number of reads a store makes once the device is identified. Read-only entries are read too,
// so this can be larger than read_write(t).size().
int stored_count(const device_type& t) {
  int n = 0;
  for (int i = 0; i < t.type->num_params; ++i)
    n += t.type->catalogue[i].rw != params::RW_WRITE_ONLY;
  return n;
}

std::string text_of(const param_entry& e, params::param_value v) {
  char buf[32];
  if (e.type == params::PARAM_INT) {
    std::snprintf(buf, sizeof buf, "%d", params::as_int(v));
  } else {
    // Nine significant digits are enough to get the same 32-bit float back from the text. With
    // fewer, neighbouring floats could share one text and the exact-bit checks would fail.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(params::as_float(v)));
  }
  return buf;
}

// A profile setting every read-write entry to its maximum.
std::string full_profile(const device_type& t) {
  std::string p = std::string(t.section) + "\n";
  // The maximum itself is within the range, so the profile passes the check made before connecting
  // and the fault tests do get as far as the transfers.
  for (const auto* e : read_write(t))
    p += std::string(e->name) + " = " + text_of(*e, e->max) + "\n";
  return p;
}

// Runs fn(i) for i in [0, n), several at a time.
template <typename F>
void in_parallel(int n, F fn) {
  // hardware_concurrency() may return 0 when the count is unknown; the floor of 4 covers that as
  // well as small machines. With a width of 8 and n = 20 the batches are [0, 8), [8, 16) and [16,
  // 20).
  const int width = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  for (int base = 0; base < n; base += width) {
    std::vector<std::future<void>> batch;
    for (int i = base; i < std::min(n, base + width); ++i) {
      // launch::async forces a thread of its own; under the default policy a call could be
      // deferred until get() and the cases would run one after another.
      batch.push_back(std::async(std::launch::async, fn, i));
    }
    // Waiting here is what lets callers pass lambdas that capture their locals by reference: no
    // call is still running when in_parallel returns. get() also rethrows what fn threw.
    for (auto& f : batch) f.get();
  }
}

// The read replies of the first device are the reference, not the text of the profile. A value
// that lost a bit on its way through the file therefore shows up as a different write on the
// second device.
TEST_P(EachType, StoreThenRestoreCarriesExactBits) {
  const auto& t = GetParam();
  temp_dir dir;
  const std::string file = dir.file("profile");
  // Awkward values: a third of the way up each float range, which needs all
  // nine digits, and the midpoints elsewhere.
  std::vector<std::string> device{t.option};
  for (const auto* e : read_write(t)) {
    // Only floats can lose digits in decimal text, so integers stay at what the virtual device
    // holds by itself.
    if (e->type != params::PARAM_FLOAT) continue;
    const float lo = params::as_float(e->min), hi = params::as_float(e->max);
    // A range of 0 to 1, for example, gives one third, which text_of writes as 0.333333343.
    device.push_back("--set=" + std::string(e->name) + "=" +
                     text_of(*e, params::float_value(lo + (hi - lo) / 3.0f)));
  }
  const auto stored = run(device, {"store", file});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "");
  EXPECT_EQ(stored.err, "afetunectl: 001:002: stored the " + std::string(t.type->name) +
                            " tuning in " + file + "\n");
  const auto reads = e2e::vendor(stored.log);
  // Two transfers identify the device, then comes one read per entry that can be read. This has to
  // be an ASSERT, since the loop below indexes reads on the strength of it.
  ASSERT_EQ(reads.size(), 2u + stored_count(t));

  // What the first device holds, from its replies.
  std::map<const param_entry*, uint32_t> held;
  // Starts past the two identifying transfers and moves on only for entries that were read, so
  // that reply k stays paired with its catalogue entry. The wIndex check below catches a store
  // that reads in another order.
  size_t k = 2;
  for (int i = 0; i < t.type->num_params; ++i) {
    if (t.type->catalogue[i].rw == params::RW_WRITE_ONLY) continue;
    ASSERT_TRUE(reads[k].in);
    ASSERT_EQ(reads[k].wIndex, t.type->catalogue[i].resource_id);
    held[&t.type->catalogue[i]] = reply_bits(t.type->catalogue[i], reads[k].data);
    ++k;
  }

  // Onto a fresh device: version query, device information, then one write
  // per value with the first device's exact bits, in file order.
  const auto restored = run({t.option}, {"restore", file});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const auto rw = read_write(t);
  EXPECT_EQ(restored.err, "afetunectl: 001:002: restored " + std::to_string(rw.size()) +
                              " values from " + file + "\n");
  // Together with the count of writes below, this leaves room for the two identifying transfers
  // and nothing else: no read-back and no write sent twice.
  EXPECT_EQ(e2e::vendor(restored.log).size(), 2 + rw.size());
  const auto w = ctl_test::writes(restored.log);
  ASSERT_EQ(w.size(), rw.size());
  for (size_t i = 0; i < rw.size(); ++i) {
    EXPECT_EQ(w[i].resource, rw[i]->resource_id) << rw[i]->name;
    EXPECT_EQ(w[i].command_id, static_cast<uint32_t>(rw[i]->command_id)) << rw[i]->name;
    // Stored read-write entries all have a key in held, since only write-only ones were skipped
    // above. A missing key would quietly compare against 0, because operator[] inserts one.
    EXPECT_EQ(w[i].bits, held[rw[i]]) << rw[i]->name;
    EXPECT_EQ(w[i].type, static_cast<uint32_t>(rw[i]->type)) << rw[i]->name;
  }
  EXPECT_EQ(e2e::used_device(restored.log)["closes"], 1);

  // The device the profile came from shows no difference with it.
  const auto same = run(device, {"diff", file});
  // The same options give a device with the same values, so exit 0 means that each line of the
  // file parsed back to the very value it was written from.
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");

  // "-" gives the same profile on stdout, and only there.
  const auto to_stdout = run(device, {"store", "-"});
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.err, "");
  const std::string text = ctl_test::read_file(file);
  // Compares from the first section header on, leaving out the comment lines above it. The text
  // must hold a section: without one, find gives npos and substr throws.
  const auto body = [](const std::string& s) { return s.substr(s.find("\n[")); };
  EXPECT_EQ(body(to_stdout.out), body(text));
  EXPECT_EQ(to_stdout.out.substr(0, to_stdout.out.find('\n')),
            "# afetunectl profile of the " + std::string(t.type->name) +
                " device at bus 001 device 002,");
}

// Puts a fault at each transfer of a store in turn, twice over: i = 0 is "1:stall", i = 1 is
// "1:gone", i = 2 is "2:stall" and so on. Transfer positions count from 1.
TEST_P(EachType, FaultDuringStoreLeavesTheOldFile) {
  const auto& t = GetParam();
  const int positions = 2 + stored_count(t);
  in_parallel(positions * 2, [&](int i) {
    const int pos = i / 2 + 1;
    const char* kind = i % 2 == 0 ? "stall" : "gone";
    // The cases run at the same time, so each needs its own directory. That also lets the listing
    // below show a temporary file left behind by this case alone.
    temp_dir dir;
    const std::string file = dir.file("profile");
    ctl_test::write_file(file, "# the old profile\n");
    // Set explicitly so that the mode expected below does not depend on the umask the tests run
    // under.
    chmod(file.c_str(), 0640);
    const std::string where = std::to_string(pos) + ":" + kind;
    const auto r = run({t.option, "--fail=" + where}, {"store", file});
    // A fault in the first two transfers means the device was never identified, which is exit 3.
    // From the third on, the work itself failed, which is exit 4.
    EXPECT_EQ(r.exit_code, pos <= 2 ? 3 : 4) << where << "\n" << r.err;
    EXPECT_EQ(ctl_test::read_file(file), "# the old profile\n") << where;
    EXPECT_EQ(ctl_test::list_dir(dir.path), std::vector<std::string>{"profile"}) << where;
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << where;
    // The failed transfer is logged too, so a log of exactly pos transfers means that nothing was
    // retried or sent after the fault.
    EXPECT_EQ(e2e::vendor(r.log).size(), static_cast<size_t>(pos)) << where;
    EXPECT_EQ(e2e::used_device(r.log)["closes"], 1) << where;
    if (pos > 2) {
      EXPECT_NE(r.err.find("failed; no profile was written\n"), std::string::npos) << r.err;
    }
    // With no file to protect, the rule is the same: nothing is printed until the last read has
    // succeeded, so a reader of the pipe never gets half a profile.
    const auto piped = run({t.option, "--fail=" + where}, {"store", "-"});
    EXPECT_EQ(piped.exit_code, pos <= 2 ? 3 : 4) << where;
    EXPECT_EQ(piped.out, "") << where;
  });
}

// The names of rw[from, to), as the report lists them.
std::string names(const std::vector<const param_entry*>& rw, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += (s.empty() ? "" : " ") + std::string(rw[i]->name);
  // An empty range is normal: nothing is written yet when the first write fails, and nothing
  // remains after the last one.
  return s.empty() ? "(none)" : s;
}

// Every fault kind at every transfer of a restore. The report is checked
// against the transfer log: "written" is exactly the writes that completed,
// the failed one is "may have been written" when it ended short or timed out
// (it may have reached the device) and "not written" when the device stalled
// it or had gone; a rerun without the fault finishes the job.
TEST_P(EachType, FaultDuringRestoreReportsWhatWasWritten) {
  const auto& t = GetParam();
  const auto rw = read_write(t);
  temp_dir dir;
  const std::string file = dir.file("profile");
  // One file serves all the parallel cases, which is possible because restore only reads it.
  ctl_test::write_file(file, full_profile(t));
  struct fault {
    const char* kind;
    bool may_have_reached;
  };
  const fault faults[] = {{"stall", false}, {"timeout", true}, {"short", true}, {"gone", false}};
  const int positions = 2 + static_cast<int>(rw.size());
  in_parallel(positions * 4, [&](int i) {
    // Four kinds per position: i = 9 gives position 3 and kind "timeout", which is the first
    // write, since transfers 1 and 2 identify the device.
    const int pos = i / 4 + 1;
    const fault& f = faults[i % 4];
    const std::string where = std::to_string(pos) + ":" + f.kind;
    const auto r = run({t.option, "--fail=" + where}, {"restore", file});
    EXPECT_EQ(e2e::vendor(r.log).size(), static_cast<size_t>(pos)) << where;
    EXPECT_EQ(e2e::used_device(r.log)["closes"], 1) << where;
    if (pos <= 2) {
      EXPECT_EQ(r.exit_code, 3) << where << r.err;
      EXPECT_TRUE(ctl_test::writes(r.log).empty());
      // Leaves this case only, not the test. There is no report to check, because no write was
      // attempted.
      return;
    }
    EXPECT_EQ(r.exit_code, 4) << where << r.err;
    const size_t done = static_cast<size_t>(pos - 3);
    // Line 1 is the section header, so value i sits on line i + 2.
    const std::string at = "afetunectl: 001:002: ";
    EXPECT_NE(r.err.find(at + "writing " + rw[done]->name + " (" + file + " line " +
                         std::to_string(done + 2) + ") failed; " + std::to_string(done) + " of " +
                         std::to_string(rw.size()) + " values were written\n"),
              std::string::npos)
        << where << r.err;
    // The report is searched for as one string, so its lines must also come in this order with
    // nothing between them.
    std::string report = at + "written: " + names(rw, 0, done) + "\n";
    if (f.may_have_reached) {
      report += at + "may have been written: " + rw[done]->name + "\n";
      // The failed value has its own line here, so the rest starts one after it. In the other
      // branch the failed value leads the "not written" list. Each value is thus named exactly
      // once.
      report += at + "not written: " + names(rw, done + 1, rw.size()) + "\n";
    } else {
      report += at + "not written: " + names(rw, done, rw.size()) + "\n";
    }
    EXPECT_NE(r.err.find(report), std::string::npos) << where << "\n" << r.err;
    // The device took exactly the writes reported as written; the failed one
    // was the next in the file.
    const auto w = ctl_test::writes(r.log);
    // Guards the indexing in the loop. Inside the lambda a failed ASSERT ends this case and lets
    // the others go on.
    ASSERT_GE(w.size(), done) << where;
    for (size_t j = 0; j < done; ++j) {
      EXPECT_EQ(w[j].command_id, static_cast<uint32_t>(rw[j]->command_id)) << where;
    }
    // The last transfer logged must be the one that failed: an outgoing one for rw[done]. Its
    // result is text, and a completed transfer would show its full length there.
    const auto failed = e2e::vendor(r.log).back();
    EXPECT_FALSE(failed.in) << where;
    EXPECT_EQ(failed.wIndex, rw[done]->resource_id) << where;
    EXPECT_NE(failed.result, std::to_string(failed.wLength)) << where << " did not complete";
  });
  // After a fault part way, running restore again finishes the job: one
  // device, the fault on its fifth transfer only.
  const std::string ctl = ctl_test::ctl_path();
  // All three commands run under one virtual device, so its values and its transfer count carry
  // over between them. The fifth transfer is the third write: the first restore stops with two
  // values in place, the second sends them all again, and the diff reads them back.
  const auto rerun = ctl_test::run_command(
      {e2e::vdev_path(), t.option, "--fail=5:timeout", "--", "/bin/sh", "-c",
       ctl + " restore " + file + "; echo first=$?; " + ctl + " restore " + file +
           " 2>/dev/null; echo again=$?; " + ctl + " diff " + file + "; echo diff=$?"});
  EXPECT_EQ(rerun.out, "first=4\nagain=0\ndiff=0\n") << rerun.err;
}

// A comparison cut short must not pass for a result: the exit is 4 even if values read before the
// fault already differed, which by itself would be exit 1.
TEST_P(EachType, FaultDuringDiffEndsWithFour) {
  const auto& t = GetParam();
  const auto rw = read_write(t);
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file, full_profile(t));
  const int positions = 2 + static_cast<int>(rw.size());
  in_parallel(positions, [&](int i) {
    const int pos = i + 1;
    const auto r = run({t.option, "--fail=" + std::to_string(pos) + ":timeout"}, {"diff", file});
    EXPECT_EQ(r.exit_code, pos <= 2 ? 3 : 4) << pos << r.err;
    // full_profile has one line per read-write entry and diff reads only what the profile names.
    // Read number pos - 3, counted from 0, is therefore rw[pos - 3].
    EXPECT_EQ(e2e::vendor(r.log).size(), static_cast<size_t>(pos));
    EXPECT_TRUE(ctl_test::writes(r.log).empty());
    if (pos > 2) {
      EXPECT_NE(r.err.find(std::string("afetunectl: 001:002: reading ") + rw[pos - 3]->name +
                           " failed; the comparison is incomplete\n"),
                std::string::npos)
          << r.err;
    }
  });
}

// The tests get names such as Ctl/EachType.FaultDuringDiffEndsWithFour/SmartHome, which is what a
// test filter has to match.
INSTANTIATE_TEST_SUITE_P(Ctl, EachType, testing::ValuesIn(device_types), type_name);

// Every way a profile can be wrong: exit 2, the line and what is wrong, and
// not a single transfer, since the profile is checked before connecting.
TEST(CtlRestore, InvalidProfilesSendNothing) {
  struct bad_profile {
    const char* label;
    std::string text;
    std::string message;  // after "FILE:"
  };
  const bad_profile cases[] = {
      {"malformed line", "[smarthome]\nAGCGAIN: 2\n",
       "2: expected NAME = VALUE, found 'AGCGAIN: 2'"},
      {"unknown name", "[smarthome]\nBEAMWIDTH = 20\n",
       "2: unknown parameter 'BEAMWIDTH' for SmartHome devices"},
      {"read-only", "[smarthome]\nVoiceActivity = 1\n",
       "2: VOICEACTIVITY is read-only and cannot be restored"},
      {"duplicate", "[smarthome]\nSPKVOL = 1\nSPKVOL = 2\n",
       "3: SPKVOL is set twice (first on line 2)"},
      {"above range", "[smarthome]\nAGCGAIN = 1000.001\n",
       "2: AGCGAIN: 1000.001 is above the maximum 1000"},
      {"below range", "[smarthome]\nSPKVOL = -1\n", "2: SPKVOL: -1 is below the minimum 0"},
      {"NaN", "[smarthome]\nAGCGAIN = NaN\n", "2: AGCGAIN: 'NaN' is not a number"},
      {"trailing junk", "[smarthome]\nAGCGAIN = 2.5dB\n",
       "2: AGCGAIN: '2.5dB' has characters after the number"},
      {"binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "3: NUL byte in line; not a text file"},
      {"very long line", "[smarthome]\n# " + std::string(5000, 'x') + "\n",
       "2: line longer than 1024 bytes"},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    const std::string file = dir.file("bad");
    ctl_test::write_file(file, c.text);
    for (const char* verb : {"restore", "diff"}) {
      const auto r = run({}, {verb, file});
      EXPECT_EQ(r.exit_code, 2) << c.label << " " << verb;
      EXPECT_NE(r.err.find(file + ":" + c.message + "\n"), std::string::npos) << c.label << "\n"
                                                                              << r.err;
      // Accepts the count in its plural or its singular form.
      EXPECT_NE(r.err.find("errors; nothing was written\n") != std::string::npos ||
                    r.err.find("1 error; nothing was written\n") != std::string::npos,
                false)
          << r.err;
      // The whole transfer log is empty, not just the vendor requests, and that goes for diff as
      // well as restore.
      EXPECT_TRUE(r.log.transfers.empty()) << c.label;
      EXPECT_EQ(r.out, "");
    }
  }
  // From standard input the file is called <stdin>.
  const auto piped = run({}, {"restore", "-"}, "[smarthome]\nSPKVOL = loud\n");
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_NE(piped.err.find("<stdin>:2: SPKVOL: 'loud' is not a decimal integer\n"),
            std::string::npos)
      << piped.err;
}

// These files have no faulty line, so the check made before connecting lets them through. Only the
// type of the attached device shows that the section it needs is absent, hence the two identifying
// transfers here where an invalid profile causes none.
TEST(CtlRestore, ProfileWithoutTheDevicesSectionIsRefusedByRestoreAndDiff) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  for (const std::string text : {"", "# only comments\n", "[smarttv]\nSPKVOL = 3\n"}) {
    ctl_test::write_file(file, text);
    for (const auto& [verb, nothing_done] :
         {std::pair{"restore", "nothing was written"}, std::pair{"diff", "nothing was compared"}}) {
      const auto r = run({"--type=smarthome"}, {verb, file});
      EXPECT_EQ(r.exit_code, 2) << verb << " of " << text;
      EXPECT_EQ(r.err, "afetunectl: 001:002: " + file +
                           " has no [smarthome] section for this SmartHome device; " +
                           nothing_done + "\n");
      // Identified, to know which section applies, and nothing more.
      EXPECT_EQ(e2e::vendor(r.log).size(), 2u);
      EXPECT_TRUE(ctl_test::writes(r.log).empty());
      EXPECT_EQ(r.out, "");
    }
  }
}

// One small file covers several liberties at once: CRLF line ends, section and parameter names in
// another case, no spaces around the equals sign, and a last line without a newline.
TEST(CtlRestore, CrlfAndMissingLastNewlineReadAsAnyFile) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file,
                       "# from an editor elsewhere\r\n[SmartHome]\r\nagcgain = 2.5\r\nSPKVOL=9");
  const auto r = run({}, {"restore", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto w = ctl_test::writes(r.log);
  ASSERT_EQ(w.size(), 2u);
  // 2.5 is 1.25 * 2^1. A carriage return left on the line would have made it a number with
  // characters after it, and so exit 2.
  EXPECT_EQ(w[0].bits, 0x40200000u);  // 2.5f
  EXPECT_EQ(w[1].bits, 9u);
}

TEST(CtlStore, KeepsAValueOutsideItsRangeAndSaysRestoreRefusesIt) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  const auto r = run({"--set=SPKVOL=500"}, {"store", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 asks whether the text starts with this, so the warning has to come first
  // and other messages may follow it.
  EXPECT_EQ(r.err.rfind("afetunectl: 001:002: SPKVOL holds 500, outside its range 0 to 150; "
                        "restore refuses that line until it is changed\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(ctl_test::read_file(file).find("\nSPKVOL = 500\n"), std::string::npos);
  const auto back = run({}, {"restore", file});
  EXPECT_EQ(back.exit_code, 2);
  EXPECT_NE(back.err.find("SPKVOL: 500 is above the maximum 150"), std::string::npos) << back.err;
}

TEST(CtlFiles, HostileFileArgumentsAreRefusedClearly) {
  temp_dir dir;
  const std::string fifo = dir.file("fifo");
  // A plain open of a FIFO for reading waits for a writer, and there is none here. If the file
  // type were not checked in time, this test would hang rather than fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big");
  // One byte over the limit of 1048576. It is also a single line far longer than 1024 bytes, so
  // the message expected below shows that the size is judged first.
  ctl_test::write_file(big, std::string((1 << 20) + 1, '#'));
  struct file_case {
    std::string path;
    std::string message;
  };
  const file_case cases[] = {
      {dir.path, "afetunectl: " + dir.path + " is a directory, not a profile\n"},
      {fifo, "afetunectl: " + fifo + " is not a regular file, not a profile\n"},
      {"/dev/zero", "afetunectl: /dev/zero is not a regular file, not a profile\n"},
      {dir.file("missing"),
       "afetunectl: cannot open " + dir.file("missing") + ": No such file or directory\n"},
      {big, "afetunectl: " + big + " is larger than 1048576 bytes; not a profile\n"},
  };
  for (const auto& c : cases) {
    const auto r = run({}, {"restore", c.path});
    EXPECT_EQ(r.exit_code, 2) << c.path;
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(r.log.transfers.empty()) << c.path;
  }
  // Standard input is a stream of blank lines here, harmless as a profile, so that its size is the
  // only thing to refuse.
  const auto huge_stdin = run({}, {"diff", "-"}, std::string((1 << 20) + 10, '\n'));
  EXPECT_EQ(huge_stdin.exit_code, 2);
  EXPECT_EQ(huge_stdin.err, "afetunectl: <stdin> is larger than 1048576 bytes; not a profile\n");

  // store onto a directory, or into a folder two levels missing: refused,
  // after the reads, and nothing is left behind.
  const auto onto_dir = run({}, {"store", dir.path});
  EXPECT_EQ(onto_dir.exit_code, 2);
  EXPECT_EQ(onto_dir.err, "afetunectl: " + dir.path + ": not a regular file; nothing was stored\n");
  const auto deep = run({}, {"store", dir.file("a/b/profile")});
  EXPECT_EQ(deep.exit_code, 2);
  EXPECT_EQ(deep.err, "afetunectl: " + dir.file("a/b/profile") +
                          ": No such file or directory; nothing was stored\n");
  // Neither failed store left anything: no temporary file, and no folder "a" made on the way to
  // the deeper path.
  EXPECT_EQ(ctl_test::list_dir(dir.path), (std::vector<std::string>{"big", "fifo"}));
  // One missing folder is made, as for the first store to /etc/afetune.
  const auto fresh = run({}, {"store", dir.file("etc/profile")});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(ctl_test::list_dir(dir.file("etc")), std::vector<std::string>{"profile"});
}

TEST(CtlFiles, StoreReplacesThroughALinkAndKeepsPermissions) {
  temp_dir dir;
  const std::string real = dir.file("real");
  ctl_test::write_file(real, "old\n");
  chmod(real.c_str(), 0600);
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const auto r = run({}, {"store", link});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  // lstat looks at the link itself, to show that it was not replaced by a regular file; the stat
  // below looks at the file it points to.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ctl_test::read_file(real).rfind("# afetunectl profile", 0), 0u);
  EXPECT_EQ(ctl_test::list_dir(dir.path), (std::vector<std::string>{"link", "real"}));
}

// Two spellings of one float are equal, while 0.5 differs from the nearby 0.495000005: no
// tolerance is applied. The -0 line must count as equal although its bits differ from +0, because
// an integer mantissa times a power of two cannot express a negative zero.
TEST(CtlDiff, ComparesTheThirtyTwoBitValues) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file,
                       "[smarthome]\n"
                       "AGCGAIN = 2.50000\n"        // same bits as the device's 2.5
                       "SPKVOL = 11\n"              // device 10
                       "GAMMAVAD_SR = -0\n"         // device +0: the device has no -0
                       "AECNORM = 8.125\n"          // the device's midpoint
                       "AGCDESIREDLEVEL = 0.5\n");  // midpoint 0.495000005
  const std::vector<std::string> device{"--set=AGCGAIN=2.5", "--set=SPKVOL=10",
                                        "--set=GAMMAVAD_SR=0"};
  const auto r = run(device, {"diff", file});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "SPKVOL: device 10, profile 11\n"
            "AGCDESIREDLEVEL: device 0.495000005, profile 0.5\n");
  EXPECT_EQ(r.err, "");
  // One read for each of the five lines in the profile; the rest of the catalogue is not read.
  EXPECT_EQ(e2e::vendor(r.log).size(), 2u + 5u);
  EXPECT_TRUE(ctl_test::writes(r.log).empty());

  // Write-only parameters cannot be read back: noted, not counted.
  ctl_test::write_file(file, "[smarttv]\nMAX_RT60 = 0.5\nSPKVOL = 75\n");
  const auto tv = run({"--type=smarttv"}, {"diff", file});
  EXPECT_EQ(tv.exit_code, 0) << tv.err;
  EXPECT_EQ(tv.out, "");
  EXPECT_EQ(tv.err, "afetunectl: 001:002: MAX_RT60 is write-only; not compared\n");
  // Two identifying transfers and the read of SPKVOL. MAX_RT60 is not even asked for.
  EXPECT_EQ(e2e::vendor(tv.log).size(), 3u);
}

TEST(CtlDevices, ChoosesAmongTwoDevices) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n");
  const std::vector<std::string> two{"--second-device"};

  for (const char* verb : {"store", "restore", "diff"}) {
    const auto r = run(two, {verb, file});
    EXPECT_EQ(r.exit_code, 3) << verb;
    EXPECT_EQ(r.err,
              "afetunectl: 2 devices are attached; choose one with -s BUS:DEVNUM (restore, diff, "
              "get, set, monitor and metrics also take -a for all of them):\n  001:002\n  "
              "001:003\n")
        << verb;
    // The choice is refused before either device is identified, so no vendor request goes to a
    // device the user did not pick.
    EXPECT_TRUE(e2e::vendor(r.log).empty()) << verb;
  }

  // A selector that leaves both is no choice either.
  const auto both = run(two, {"-s", "1:", "store", file});
  EXPECT_EQ(both.exit_code, 3);
  EXPECT_EQ(both.err.rfind("afetunectl: 2 devices match; choose one with -s BUS:DEVNUM", 0), 0u)
      << both.err;
  EXPECT_TRUE(e2e::vendor(both.log).empty());

  for (const char* dev : {"001:002", "001:003"}) {
    const std::string selector = std::string(dev).replace(3, 1, ":");
    const auto r = run(two, {"-s", selector, "restore", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ctl_test::writes(r.log, dev).size(), 2u) << dev;
    // The total equals the count for the chosen device, so the other one received no write.
    EXPECT_EQ(ctl_test::writes(r.log).size(), 2u) << "only " << dev;
    // substr(4) leaves "002" or "003", the form of selector that gives the device number without a
    // bus.
    const auto s = run(two, {"-s", selector.substr(4), "store", dir.file("s")});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    for (const auto& t : e2e::vendor(s.log)) EXPECT_EQ(t.dev, dev);
    EXPECT_NE(ctl_test::read_file(dir.file("s")).find("bus 001 device " + selector.substr(4)),
              std::string::npos);
  }

  const auto all = run(two, {"-a", "restore", file});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.err, "afetunectl: 001:002: restored 2 values from " + file + "\n" +
                         "afetunectl: 001:003: restored 2 values from " + file + "\n");
  for (const char* dev : {"001:002", "001:003"}) {
    EXPECT_EQ(ctl_test::writes(all.log, dev).size(), 2u) << dev;
    EXPECT_EQ(all.log.summary.at(dev).at("closes"), 1) << dev;
  }

  // Both devices show their starting values again, because each run has a virtual device of its
  // own and the restore above left no trace. With -a every line of output names its device, and
  // the number of differences goes to stderr.
  const auto diff = run(two, {"-a", "diff", file});
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_EQ(diff.out,
            "001:002: SPKVOL: device 75, profile 11\n001:002: AGCGAIN: device 500.5, profile 3\n"
            "001:003: SPKVOL: device 75, profile 11\n001:003: AGCGAIN: device 500.5, profile 3\n");
  EXPECT_EQ(diff.err, "afetunectl: 001:002: 2 differences\nafetunectl: 001:003: 2 differences\n");

  // -a goes on past a failing device and ends with the worst code.
  const auto failing = run({"--second-device", "--fail=4"}, {"-a", "restore", file});
  EXPECT_EQ(failing.exit_code, 4);
  for (const char* dev : {"001:002", "001:003"}) {
    // The second write fails on each device in turn.
    EXPECT_EQ(ctl_test::writes(failing.log, dev).size(), 1u) << dev;
  }
  EXPECT_NE(failing.err.find("001:002: not written: AGCGAIN\n"), std::string::npos) << failing.err;
  EXPECT_NE(failing.err.find("001:003: not written: AGCGAIN\n"), std::string::npos) << failing.err;
  // -s narrows the devices first and -a then takes all that remain. If none remain, as with bus 2
  // below, the exit is 3, the same as with no device attached.
  const auto narrowed = run(two, {"-s", "1:", "-a", "diff", file});
  EXPECT_EQ(narrowed.exit_code, 1);
  const auto none = run(two, {"-s", "2:", "-a", "restore", file});
  EXPECT_EQ(none.exit_code, 3);
}

TEST(CtlDevices, NoDeviceExitsWithThree) {
  temp_dir dir;
  const std::string file = dir.file("profile");
  // The profile has to be valid, or restore and diff would end with exit 2 before they looked for
  // a device.
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\n");
  for (const char* verb : {"store", "restore", "diff"}) {
    const auto r = run({"--no-device"}, {verb, file});
    EXPECT_EQ(r.exit_code, 3) << verb;
    EXPECT_EQ(r.err, "afetunectl: no device found (USB id 0000:0011)\n") << verb;
  }
  // The loop ran store on this same file, so its unchanged text shows that a store without a
  // device leaves an existing profile alone.
  EXPECT_EQ(ctl_test::read_file(file), "[smarthome]\nSPKVOL = 11\n");
  const auto all = run({"--no-device"}, {"-a", "restore", file});
  EXPECT_EQ(all.exit_code, 3);
}

}  // namespace
