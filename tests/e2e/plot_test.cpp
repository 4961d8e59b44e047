// afetunectl plot end to end: the coefficients read from the virtual device,
// drawn by the real gnuplot into SVG and PNG files, the --data columns, and
// the refusals (usage, missing gnuplot, failed transfers).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::read_file;
using ctl_test::temp_dir;

constexpr int AEC_COUNT = 2049;
constexpr int NL_COUNT = 256;

// Coefficients of the virtual device: AECFILTER of mic m at index i reads
// (m+1)*10000+i, NLMODEL index i reads -(i+1).
int aec_value(int mic, int i) { return (mic + 1) * 10000 + i; }
int nl_value(int i) { return -(i + 1); }

#ifdef AFETUNE_SANITIZER_PRELOAD
// The sanitizer runtime preloaded into everything the tests run would make
// gnuplot, which is not built for it, report its own leaks and fail. A
// gnuplot first on PATH runs the real one without the preload.
const std::string& sanitizer_free_gnuplot_dir() {
  static temp_dir dir;
  static const bool written = [] {
    ctl_test::write_file(dir.file("gnuplot"),
                         "#!/bin/sh\nunset LD_PRELOAD\nexec /usr/bin/gnuplot \"$@\"\n");
    return chmod(dir.file("gnuplot").c_str(), 0755) == 0;
  }();
  EXPECT_TRUE(written);
  return dir.path;
}
#endif

// Runs afetunectl under the virtual device through env(1), which sets the
// working folder and PATH for it.
e2e::run_result run_env(const std::vector<std::string>& vdev_args,
                        const std::vector<std::string>& env_args,
                        const std::vector<std::string>& args) {
  temp_dir logs;
  const std::string log = logs.file("usb.log");
  std::vector<std::string> argv{e2e::vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  argv.push_back("--log=" + log);
  argv.push_back("--");
  argv.push_back("/usr/bin/env");
#ifdef AFETUNE_SANITIZER_PRELOAD
  // Ahead of the test's own settings, so that a PATH of its own wins.
  std::vector<std::string> settings{"PATH=" + sanitizer_free_gnuplot_dir() + ":" +
                                    std::getenv("PATH")};
  size_t first_setting = 0;
  while (first_setting < env_args.size() && env_args[first_setting][0] == '-') {
    first_setting += env_args[first_setting] == "-C" ? 2 : 1;
  }
  argv.insert(argv.end(), env_args.begin(), env_args.begin() + first_setting);
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), env_args.begin() + first_setting, env_args.end());
#else
  argv.insert(argv.end(), env_args.begin(), env_args.end());
#endif
  argv.push_back(ctl_test::ctl_path());
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::run_result r = ctl_test::run_command(argv);
  r.log = e2e::parse_log(read_file(log));
  return r;
}

// One line of a gnuplot SVG: the key text of its group and the number of
// points of its longest path piece (the key's sample line is a short one).
struct svg_line {
  std::string title;
  int points;
};

std::vector<svg_line> svg_lines(const std::string& svg) {
  std::vector<svg_line> lines;
  const std::string marker = "<g id=\"gnuplot_plot_";
  for (size_t at = svg.find(marker); at != std::string::npos;) {
    const size_t next = svg.find(marker, at + 1);
    const std::string group =
        svg.substr(at, next == std::string::npos ? std::string::npos : next - at);
    svg_line line{"", 0};
    const size_t t = group.find("<title>");
    if (t != std::string::npos) {
      line.title = group.substr(t + 7, group.find("</title>", t) - t - 7);
    }
    for (size_t d = group.find(" d='"); d != std::string::npos; d = group.find(" d='", d + 1)) {
      const std::string path = group.substr(d + 4, group.find('\'', d + 4) - d - 4);
      int piece = 0;
      for (char c : path) {
        if (c == 'M') piece = 0;
        if (c == 'M' || c == 'L') line.points = std::max(line.points, ++piece);
      }
    }
    lines.push_back(line);
    at = next;
  }
  return lines;
}

// Mic index of every AECFILTER chunk select (resource 23) in transfer order.
std::vector<int> selected_mics(const e2e::device_log& log) {
  std::vector<int> mics;
  for (const auto& t : e2e::vendor(log)) {
    if (!t.in && t.wIndex == 23) mics.push_back(static_cast<int>(e2e::words(t.data).at(2)));
  }
  return mics;
}

std::string aec_data(const std::vector<int>& mics) {
  std::string text = "# tap";
  for (int m : mics) text += " mic" + std::to_string(m);
  text += "\n";
  for (int i = 0; i < AEC_COUNT; ++i) {
    text += std::to_string(i);
    for (int m : mics) text += " " + std::to_string(aec_value(m, i));
    text += "\n";
  }
  return text;
}

}  // namespace

TEST(CtlPlot, AecfilterSvgHasALinePerMicWithEveryTap) {
  temp_dir dir;
  const std::string out = dir.file("filters.svg");
  const auto r = run_env({}, {}, {"plot", "AECFILTER", "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, out + "\n");
  const std::string svg = read_file(out);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 200);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  const auto lines = svg_lines(svg);
  ASSERT_EQ(lines.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    // The filter of the virtual device rises to its last tap.
    EXPECT_EQ(lines[m].title, "mic " + std::to_string(m) + " (peak at tap 2048)");
    EXPECT_EQ(lines[m].points, AEC_COUNT) << lines[m].title;
  }
  EXPECT_NE(svg.find("Echo canceller filter (AECFILTER), SmartHome 001:002, firmware 1.2.3"),
            std::string::npos);
  EXPECT_NE(svg.find(">tap index<"), std::string::npos);
  EXPECT_NE(svg.find(">coefficient value<"), std::string::npos);
  // Five select and read pairs per mic, mics in order, over one claimed connection.
  EXPECT_EQ(selected_mics(r.log),
            (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3}));
  const auto dev = e2e::used_device(r.log);
  EXPECT_EQ(dev.at("claims"), 1);
  EXPECT_EQ(dev.at("closes"), 1);
}

TEST(CtlPlot, ChosenMicsNlmodelAndTheDefaultFile) {
  temp_dir dir;
  const auto two = run_env({"--type=smarttv", "--firmware=2.0.1"}, {"-C", dir.path},
                           {"plot", "aecfilter", "3", "1", "3"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, "aecfilter.svg\n");
  const std::string svg = read_file(dir.file("aecfilter.svg"));
  const auto lines = svg_lines(svg);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].title, "mic 3 (peak at tap 2048)");
  EXPECT_EQ(lines[1].title, "mic 1 (peak at tap 2048)");
  EXPECT_NE(svg.find("SmartTV 001:002, firmware 2.0.1"), std::string::npos);
  EXPECT_EQ(selected_mics(two.log), (std::vector<int>{3, 3, 3, 3, 3, 1, 1, 1, 1, 1}));

  const auto nl = run_env({}, {"-C", dir.path}, {"plot", "NLMODEL"});
  ASSERT_EQ(nl.exit_code, 0) << nl.err;
  const auto nl_lines = svg_lines(read_file(dir.file("nlmodel.svg")));
  ASSERT_EQ(nl_lines.size(), 1u);
  EXPECT_EQ(nl_lines[0].points, NL_COUNT);
  EXPECT_EQ(nl_lines[0].title, "NLMODEL (peak at 255)");
  EXPECT_EQ(ctl_test::list_dir(dir.path),
            (std::vector<std::string>{"aecfilter.svg", "nlmodel.svg"}));
}

TEST(CtlPlot, EchoShapedFiltersPeakAtTheirDelays) {
  // On --coefficients=echo each microphone's filter peaks at its own echo path
  // delay, 200 + 12 * mic, with the direct sound 1,000,000 - 30,000 * mic.
  const int peak_tap[4] = {200, 212, 224, 236};
  const long peak[4] = {1000000, 970000, 940000, 910000};
  const auto data = run_env({"--coefficients=echo"}, {}, {"plot", "AECFILTER", "--data"});
  ASSERT_EQ(data.exit_code, 0) << data.err;
  std::istringstream lines(data.out);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header, "# tap mic0 mic1 mic2 mic3");
  long largest[4] = {-1, -1, -1, -1};
  int largest_tap[4] = {};
  long at_peak[4] = {};
  int rows = 0;
  for (std::string line; std::getline(lines, line); ++rows) {
    std::istringstream fields(line);
    int tap = -1;
    fields >> tap;
    ASSERT_EQ(tap, rows) << line;
    for (int m = 0; m < 4; ++m) {
      long v = 0;
      ASSERT_TRUE(fields >> v) << line;
      if (std::labs(v) > largest[m]) {
        largest[m] = std::labs(v);
        largest_tap[m] = tap;
      }
      if (tap == peak_tap[m]) at_peak[m] = v;
    }
  }
  EXPECT_EQ(rows, AEC_COUNT);
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(largest_tap[m], peak_tap[m]) << "mic " << m;
    EXPECT_EQ(at_peak[m], peak[m]) << "mic " << m;
  }

  // The chart's key names the same delays.
  temp_dir dir;
  const std::string out = dir.file("echo.svg");
  const auto chart = run_env({"--coefficients=echo"}, {}, {"plot", "AECFILTER", "-o", out});
  ASSERT_EQ(chart.exit_code, 0) << chart.err;
  const auto svg = svg_lines(read_file(out));
  ASSERT_EQ(svg.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(svg[m].title,
              "mic " + std::to_string(m) + " (peak at tap " + std::to_string(peak_tap[m]) + ")");
    EXPECT_EQ(svg[m].points, AEC_COUNT);
  }
}

TEST(CtlPlot, PngByExtension) {
  temp_dir dir;
  const std::string out = dir.file("model.PNG");
  const auto r = run_env({}, {}, {"plot", "NLMODEL", "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string png = read_file(out);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Width and height, big-endian: 1000 x 560.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\xe8\0\0\x02\x30", 8));
}

TEST(CtlPlot, DataColumnsWithoutGnuplot) {
  // --data needs no gnuplot: PATH leads nowhere.
  const auto aec = run_env({}, {"PATH=/nonexistent"}, {"plot", "AECFILTER", "2", "0", "--data"});
  ASSERT_EQ(aec.exit_code, 0) << aec.err;
  EXPECT_EQ(aec.out, aec_data({2, 0}));
  EXPECT_EQ(aec.err, "");

  const auto nl = run_env({}, {}, {"plot", "--data", "nlmodel"});
  ASSERT_EQ(nl.exit_code, 0) << nl.err;
  std::string expected = "# index NLMODEL\n";
  for (int i = 0; i < NL_COUNT; ++i)
    expected += std::to_string(i) + " " + std::to_string(nl_value(i)) + "\n";
  EXPECT_EQ(nl.out, expected);
}

TEST(CtlPlot, MissingGnuplotIsToldBeforeTheDeviceIsTouched) {
  temp_dir dir;
  const auto r = run_env({}, {"-C", dir.path, "PATH=/nonexistent"}, {"plot", "AECFILTER"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("afetunectl: plot: gnuplot is not installed; install gnuplot-nox"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(e2e::vendor(r.log).empty());
  EXPECT_TRUE(ctl_test::list_dir(dir.path).empty());
}

TEST(CtlPlot, BadUsageSendsNothing) {
  struct bad {
    std::vector<std::string> args;
    const char* message;
  };
  const bad cases[] = {
      {{"plot"}, "what to plot?"},
      {{"plot", "PRINTALL"}, "cannot plot 'PRINTALL'"},
      {{"plot", "AECFILTER", "4"}, "microphone '4': expected 0 to 3"},
      {{"plot", "AECFILTER", "-1"}, "unknown option '-1'"},
      {{"plot", "AECFILTER", "01"}, "microphone '01'"},
      {{"plot", "NLMODEL", "0"}, "NLMODEL takes no microphone"},
      {{"plot", "AECFILTER", "-o", "a.jpg"}, "the extension picks the format, .svg or .png"},
      {{"plot", "AECFILTER", "-o", "svg"}, "the extension picks the format"},
      {{"plot", "AECFILTER", "-o", ""}, "-o needs a file name"},
      {{"plot", "AECFILTER", "-o"}, "option -o needs an argument"},
      {{"plot", "AECFILTER", "--data", "-o", "a.svg"}, "--data prints the numbers"},
      {{"-a", "plot", "AECFILTER"}, "plot does not take -a"},
  };
  for (const bad& c : cases) {
    const auto r = run_env({}, {}, c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::vendor(r.log).empty()) << c.message;
  }
}

TEST(CtlPlot, FailedTransferKeepsTheExistingImage) {
  // Transfers 1 and 2 identify the device; mic m's pairs start at 3 + 10m.
  struct fault {
    const char* rule;
    const char* message;
  };
  const fault cases[] = {
      {"--fail=3", "plot: selecting the AECFILTER coefficients of microphone 0 failed"},
      {"--fail=14:timeout", "plot: reading the AECFILTER coefficients of microphone 1 failed"},
      {"--fail=42:short", "plot: reading the AECFILTER coefficients of microphone 3 failed"},
  };
  temp_dir dir;
  const std::string out = dir.file("aec.svg");
  for (const fault& f : cases) {
    ctl_test::write_file(out, "previous picture");
    const auto r = run_env({f.rule}, {}, {"plot", "AECFILTER", "-o", out});
    EXPECT_EQ(r.exit_code, 4) << f.rule;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), "previous picture");
    EXPECT_EQ(ctl_test::list_dir(dir.path), std::vector<std::string>{"aec.svg"});
    EXPECT_EQ(e2e::used_device(r.log).at("closes"), 1) << f.rule;
  }
  const auto gone = run_env({"--fail=3:gone"}, {}, {"plot", "NLMODEL", "--data"});
  EXPECT_EQ(gone.exit_code, 4);
  EXPECT_EQ(gone.out, "");
  EXPECT_NE(gone.err.find("plot: selecting the NLMODEL coefficients failed"), std::string::npos);
}

TEST(CtlPlot, OutputPathIsAFileNameNotGnuplotText) {
  temp_dir dir;
  // Quotes, a newline and gnuplot commands in the name: a file of that name
  // is written and no command runs.
  const std::string name = "x'\nsystem('touch ran')\n'.svg";
  const auto r = run_env({}, {"-C", dir.path}, {"plot", "NLMODEL", "-o", name});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ctl_test::list_dir(dir.path), std::vector<std::string>{name});
  EXPECT_NE(read_file(dir.file(name)).find("</svg>"), std::string::npos);
}

TEST(CtlPlot, DeviceChoice) {
  temp_dir dir;
  const auto none = run_env({"--second-device"}, {}, {"plot", "NLMODEL", "-o", dir.file("a.svg")});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_NE(none.err.find("choose one with -s"), std::string::npos) << none.err;
  EXPECT_TRUE(e2e::vendor(none.log).empty());

  const auto chosen =
      run_env({"--second-device"}, {}, {"-s", "003", "plot", "NLMODEL", "-o", dir.file("b.svg")});
  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  for (const auto& t : e2e::vendor(chosen.log)) EXPECT_EQ(t.dev, "001:003");
  EXPECT_NE(read_file(dir.file("b.svg")).find("001:003"), std::string::npos);

  const auto absent = run_env({"--no-device"}, {}, {"plot", "NLMODEL", "--data"});
  EXPECT_EQ(absent.exit_code, 3);
  EXPECT_EQ(absent.out, "");
}
