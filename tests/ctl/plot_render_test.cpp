// Charts for gnuplot: format by extension, the --data columns, the script, and
// running gnuplot (stand-in programs on PATH show what it is given and what
// happens when it fails or is missing).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ctl/plot_render.h"

using namespace ctl;

namespace {

// A file that cannot be opened gives an empty string and no error, so its absence shows only when
// a caller checks the text.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a writer puts on a stream, as text.
template <typename Writer>
std::string captured(Writer writer) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  // A non-fatal check: when the writer reports failure the test is marked failed, but the stream
  // is still closed and the buffer freed.
  EXPECT_TRUE(writer(mem));
  std::fclose(mem);
  // Built from the pointer and the length, as buf and len are final once the stream is closed. The
  // copy must be made before buf is freed.
  std::string text(buf, len);
  std::free(buf);
  return text;
}

std::string script_text(const plot_chart& chart, image_format format) {
  return captured([&](FILE* f) { return write_plot_script(f, chart, format); });
}

// The chart from two_mics holds pointers to these arrays, not copies, so they need static storage
// to outlive the function that fills it.
const int32_t MIC0[] = {5, -7, 0};
const int32_t MIC2[] = {100, 200, -300};

plot_chart two_mics() {
  plot_chart c{};
  std::snprintf(c.title, sizeof c.title, "Echo filter, firmware 1.2.3");
  c.index_label = "tap index";
  c.index_column = "tap";
  c.value_label = "coefficient value";
  c.num_series = 2;
  std::snprintf(c.series[0].column, PLOT_LABEL_SIZE, "mic0");
  std::snprintf(c.series[0].legend, PLOT_LABEL_SIZE, "mic 0");
  c.series[0].values = MIC0;
  c.series[0].count = 3;
  std::snprintf(c.series[1].column, PLOT_LABEL_SIZE, "mic2");
  // The apostrophe exercises the quoting: the script must carry it doubled as 'mic 2''s', and a
  // real gnuplot must draw it as a single one again.
  std::snprintf(c.series[1].legend, PLOT_LABEL_SIZE, "mic 2's");
  c.series[1].values = MIC2;
  c.series[1].count = 3;
  return c;
}

// A folder on PATH holding stand-in programs; PATH is restored afterwards.
class fake_path : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/afetune-plot-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    const char* p = std::getenv("PATH");
    saved_path = p != nullptr ? p : "";
    setenv("PATH", dir.c_str(), 1);
  }
  void TearDown() override {
    // PATH has to be restored before the cleanup command, because the shell finds rm through it.
    setenv("PATH", saved_path.c_str(), 1);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void program(const char* name, const char* body, mode_t mode = 0755) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A file created by ofstream has no execute permission, so the mode is set explicitly. Passing
    // 0644 makes a file that exists but cannot be run.
    chmod(path.c_str(), mode);
  }
  std::string dir;
  std::string saved_path;
};

}  // namespace

TEST(PlotFormat, ExtensionPicksTheImageFormat) {
  struct row {
    const char* path;
    image_format format;
  };
  const row rows[] = {
      {"aecfilter.svg", IMAGE_SVG},
      {"out/PLOT.SVG", IMAGE_SVG},
      {"a.b.png", IMAGE_PNG},
      {"x.Png", IMAGE_PNG},
      {"plot.svg.bak", IMAGE_UNKNOWN},
      {"plot", IMAGE_UNKNOWN},
      {"charts.svg/plot", IMAGE_UNKNOWN},
      {"plot.jpg", IMAGE_UNKNOWN},
      {"", IMAGE_UNKNOWN},
      {"plot.", IMAGE_UNKNOWN},
  };
  for (const row& r : rows) EXPECT_EQ(image_format_of(r.path), r.format) << r.path;
}

TEST(PlotPeak, LargestMagnitudeFirstOfEquals) {
  const int32_t a[] = {1, -5, 3, 5};
  // -5 and 5 have the same magnitude, so the earlier index 1 wins over index 3.
  EXPECT_EQ(peak_index(a, 4), 1u);
  const int32_t b[] = {INT32_MAX, INT32_MIN};
  EXPECT_EQ(peak_index(b, 2), 1u);  // |INT32_MIN| is one more than INT32_MAX
  const int32_t c[] = {0, 0, 0};
  EXPECT_EQ(peak_index(c, 3), 0u);
  // An empty series answers 0 as well, so the result is an index into the values only when the
  // count is above zero.
  EXPECT_EQ(peak_index(c, 0), 0u);
}

TEST(PlotData, HeaderThenIndexAndOneColumnPerSeries) {
  EXPECT_EQ(captured([](FILE* f) { return write_plot_data(f, two_mics()); }),
            "# tap mic0 mic2\n"
            "0 5 100\n"
            "1 -7 200\n"
            "2 0 -300\n");
}

TEST(PlotScript, DataInlineLabelsQuotedAndImageOnStdout) {
  const std::string s = script_text(two_mics(), IMAGE_SVG);
  // rfind with position 0 matches only at the very start, so this requires the terminal line to be
  // the first one in the script.
  EXPECT_EQ(s.rfind("set terminal svg ", 0), 0u) << s;
  EXPECT_NE(s.find("\nset output\n"), std::string::npos) << s;
  // These are the rows of write_plot_data without its "# tap" header, enclosed in a gnuplot data
  // block that the plot command can refer to by name.
  EXPECT_NE(s.find("$coefficients << EOD\n0 5 100\n1 -7 200\n2 0 -300\nEOD\n"), std::string::npos)
      << s;
  EXPECT_NE(s.find("set title 'Echo filter, firmware 1.2.3' noenhanced\n"), std::string::npos);
  EXPECT_NE(s.find("set xlabel 'tap index' noenhanced\n"), std::string::npos);
  EXPECT_NE(s.find("set ylabel 'coefficient value' noenhanced\n"), std::string::npos);
  // Column 1 is the index, so the first series is column 2 and the second is column 3. Only the
  // second check below ends in a newline, since its series is the last of the plot command.
  EXPECT_NE(s.find("using 1:2 with lines linewidth 1.5 title 'mic 0' noenhanced"),
            std::string::npos);
  // A quote inside a label is doubled, so it cannot end the string early.
  EXPECT_NE(s.find("using 1:3 with lines linewidth 1.5 title 'mic 2''s' noenhanced\n"),
            std::string::npos);

  const std::string png = script_text(two_mics(), IMAGE_PNG);
  EXPECT_NE(png.find("set terminal pngcairo "), std::string::npos);
  EXPECT_NE(png.find("set terminal png "), std::string::npos);
}

TEST_F(fake_path, FindProgramSearchesPathLikeExecvp) {
  program("gnuplot", "exit 0");
  program("notexec", "exit 0", 0644);
  // A directory normally carries execute permission too, so a search that tested only for that
  // would wrongly accept this one.
  mkdir((dir + "/adir").c_str(), 0755);
  char found[PATH_MAX];
  ASSERT_TRUE(find_program("gnuplot", found, sizeof found));
  EXPECT_EQ(std::string(found), dir + "/gnuplot");
  EXPECT_FALSE(find_program("notexec", found, sizeof found));
  EXPECT_FALSE(find_program("adir", found, sizeof found));
  EXPECT_FALSE(find_program("missing", found, sizeof found));
  // Later entries are searched when earlier ones lack it.
  setenv("PATH", ("/nonexistent::" + dir).c_str(), 1);
  ASSERT_TRUE(find_program("gnuplot", found, sizeof found));
  EXPECT_EQ(std::string(found), dir + "/gnuplot");
  // The full path is far longer than eight bytes, so the search must report failure and not hand
  // back a shortened path.
  char tiny[8];
  EXPECT_FALSE(find_program("gnuplot", tiny, sizeof tiny));
}

// Renders into a fresh file at `out`, as the replacement's temporary file.
int render_into(const std::string& out, render_error& error) {
  // O_TRUNC empties what an earlier run left in the file, so the "partial" of one failing row
  // cannot count as the image of the next. O_CLOEXEC keeps this descriptor itself from staying
  // open in the program that is started.
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const int r = render_plot(two_mics(), IMAGE_SVG, fd, error);
  close(fd);
  return r;
}

TEST_F(fake_path, GnuplotGetsTheScriptOnStdinAndWritesTheImageToStdout) {
  // A stand-in that copies its input to its output: the "image" is the script.
  program("gnuplot", "exec /bin/cat");
  const std::string out = dir + "/chart.svg";
  render_error error{};
  ASSERT_EQ(render_into(out, error), RENDER_OK);
  const std::string image = read_file(out);
  // Since cat echoes its input, equality proves both directions at once: the whole script arrived
  // on stdin, and stdout ended up in the file behind the descriptor.
  EXPECT_EQ(image, script_text(two_mics(), IMAGE_SVG));
  EXPECT_EQ(image.find(out), std::string::npos) << "the output path is not part of the script";
}

TEST_F(fake_path, FailedRendersSayWhy) {
  const std::string out = dir + "/chart.svg";
  struct row {
    const char* body;
    const char* why;
  };
  // The first row writes output and then exits with 1, so the exit status must count for more than
  // the bytes received. The next two exit with 0 but write nothing, one of them without reading
  // its input. In the last the shell kills itself.
  const row rows[] = {
      {"/bin/cat > /dev/null; echo partial; exit 1", "gnuplot failed with exit status 1"},
      {"/bin/cat > /dev/null", "gnuplot produced no image"},
      {"exit 0", "gnuplot produced no image"},
      {"kill -9 $$", "gnuplot was killed by signal 9"},
  };
  for (const row& r : rows) {
    program("gnuplot", r.body);
    render_error error{};
    EXPECT_EQ(render_into(out, error), RENDER_FAILED) << r.why;
    EXPECT_STREQ(error.text, r.why);
  }
}

TEST_F(fake_path, MissingGnuplot) {
  render_error error{};
  // The fixture's folder is still empty here and is the whole of PATH, so no gnuplot can be found.
  EXPECT_EQ(render_into(dir + "/chart.svg", error), RENDER_NO_GNUPLOT);
}

// Uses no fixture, so the search runs over the machine's own PATH, and the test is skipped where
// gnuplot is not installed.
TEST(PlotRender, RealGnuplotDrawsOneLinePerSeries) {
  char gnuplot[PATH_MAX];
  if (!find_program("gnuplot", gnuplot, sizeof gnuplot)) GTEST_SKIP() << "gnuplot not installed";
  char templ[] = "/tmp/afetune-plot-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string out = std::string(templ) + "/chart.svg";
  render_error error{};
  ASSERT_EQ(render_into(out, error), RENDER_OK);
  const std::string svg = read_file(out);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("<title>mic 0</title>"), std::string::npos);
  EXPECT_NE(svg.find("<title>mic 2's</title>"), std::string::npos);
  // gnuplot numbers the plots in its SVG from 1, so two series give 1 and 2, and a third would
  // mean an extra line was drawn.
  EXPECT_EQ(svg.find("gnuplot_plot_3"), std::string::npos);
  // rmdir removes only an empty folder, so the chart has to go first.
  std::remove(out.c_str());
  rmdir(templ);
}
