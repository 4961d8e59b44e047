// The monitor's lines for logs and pipes: values as afetune prints them, one
// line per sample.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ctl/monitor_lines.h"
#include "support/entries.h"
#include "transport/control_host_support.h"

using namespace ctl;
using test_entries::entry;

namespace {

ops::sampled_value ok_int(int32_t v) { return {params::int_value(v), transport::XFER_OK, 8}; }
ops::sampled_value ok_float(float v) { return {params::float_value(v), transport::XFER_OK, 8}; }
// The value stays zero, so a formatter that looked at the value and not at XFER_FAILED would print
// 0 and miss the expected NA.
ops::sampled_value failed(int rc) { return {params::param_value{0}, transport::XFER_FAILED, rc}; }

}  // namespace

TEST(MonitorLines, ValuesAsAfetunePrintsThemAndNAForAFailedRead) {
  struct row {
    const char* name;
    ops::sampled_value value;
    const char* text;
  };
  const row rows[] = {
      {"DOAANGLE", ok_int(359), "359"},       {"DOAANGLE", ok_int(-1), "-1"},
      {"AGCGAIN", ok_float(500.5f), "500.5"}, {"AGCGAIN", ok_float(1e-6f), "1e-06"},
      {"AGCGAIN", ok_float(0.1f), "0.1"},     {"DOAANGLE", failed(-32), "NA"},
      {"AGCGAIN", failed(-19), "NA"},
  };
  for (const row& r : rows) {
    EXPECT_STREQ(format_sample_value(entry(r.name), r.value).text, r.text) << r.name;
  }
}

TEST(MonitorLines, OneLinePerSampleTimeThenNameValuePairs) {
  const params::param_entry* entries[] = {&entry("DOAANGLE"), &entry("VOICEACTIVITY"),
                                          &entry("AGCGAIN")};
  const ops::sampled_value values[] = {ok_int(90), failed(-32), ok_float(2.5f)};
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_TRUE(write_sample_line(mem, 0.0, entries, values, 3));
  // The count of 1 limits this line to the first pair although both arrays hold three entries. The
  // time is rounded to three decimals, not cut, so 12.3456 gives 12.346.
  EXPECT_TRUE(write_sample_line(mem, 12.3456, entries, values, 1));
  // open_memstream brings buf and len up to date on a flush or close, so the close has to come
  // before they are read. The buffer stays allocated after it and is released by the free below.
  std::fclose(mem);
  EXPECT_EQ(std::string(buf, len),
            "0.000 DOAANGLE=90 VOICEACTIVITY=NA AGCGAIN=2.5\n"
            "12.346 DOAANGLE=90\n");
  std::free(buf);
}
