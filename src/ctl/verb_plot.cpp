// plot: reads the echo canceller's filters (AECFILTER, a line per microphone)
// or the non-linear echo model (NLMODEL) and draws them with gnuplot, or
// prints the numbers in columns with --data.
//
// The connection claims the control interface as afetune does: a dump is a
// sequence of select and read transfers, and another program's selects in
// between would mix chunks of different sources.

#include <getopt.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/file_replace.h"
#include "ctl/messages.h"
#include "ctl/plot_render.h"
#include "ctl/select.h"
#include "ctl/signal_cleanup.h"
#include "ctl/verbs.h"
#include "ops/coef_dump.h"
#include "params/catalogue.h"

namespace ctl {

namespace {

constexpr int MIC_COUNT = ops::MIC_INDEX_MAX + 1;
// The buffers hold the longest dump of the table.
constexpr uint32_t longest_dump() {
  uint32_t n = 0;
  for (const ops::coef_kind& k : ops::COEF_KINDS) n = k.count > n ? k.count : n;
  return n;
}
constexpr uint32_t MAX_COEFS = longest_dump();
/// The coefficients of every series of one chart.
using coef_table = std::array<std::array<int32_t, MAX_COEFS>, MIC_COUNT>;

constexpr const char* NO_GNUPLOT =
    "gnuplot is not installed; install gnuplot-nox to draw plots (or use --data for the numbers)";

/// What each dump is called on a chart, and its default output file.
struct plot_source {
  const ops::coef_kind* kind;
  const char* title;
  const char* index_label;
  const char* index_column;
  const char* default_file;
};

constexpr plot_source PLOT_SOURCES[] = {
    {&ops::coef_kind_named("AECFILTER"), "Echo canceller filter (AECFILTER)", "tap index", "tap",
     "aecfilter.svg"},
    {&ops::coef_kind_named("NLMODEL"), "Non-linear echo model (NLMODEL)", "coefficient index",
     "index", "nlmodel.svg"},
};

constexpr const char* PLOT_HELP =
    "\n"
    "  AECFILTER [MIC...]  echo canceller filters of microphones 0-3, a line each\n"
    "                      (all four by default)\n"
    "  NLMODEL             the non-linear echo model\n"
    "  -o FILE             the image; its extension picks SVG or PNG (default\n"
    "                      aecfilter.svg or nlmodel.svg)\n"
    "  --data              print index and values instead, a column per microphone\n"
    "\n"
    "Drawing needs gnuplot (Debian package gnuplot-nox).\n";

struct plot_args {
  const plot_source* source;
  const ops::coef_kind* kind;
  int mics[MIC_COUNT];
  int num_mics;
  const char* output;
  image_format format;
  bool data;
};

const plot_source* find_source(const char* typed) {
  char upper[16];
  if (!params::upper_case_name(typed, upper, sizeof upper)) return nullptr;
  for (const plot_source& s : PLOT_SOURCES) {
    if (std::strcmp(s.kind->name, upper) == 0) return &s;
  }
  return nullptr;
}

// "0" to "3", nothing else.
bool parse_mic(const char* text, int& mic) {
  if (text[0] < '0' || text[0] > '0' + ops::MIC_INDEX_MAX || text[1] != '\0') return false;
  mic = text[0] - '0';
  return true;
}

// The options: -o FILE and --data.
go_on parse_options(int argc, char** argv, plot_args& out) {
  return verb_getopt(
      argc, argv,
      "o:", {{"data", no_argument, nullptr, 'd'}, {"output", required_argument, nullptr, 'o'}},
      PLOT_HELP, [&](int code, const char* arg) -> go_on {
        if (code == 'd') out.data = true;
        if (code == 'o') {
          if (*arg == '\0') return usage_error("plot: -o needs a file name");
          out.output = arg;
        }
        return std::nullopt;
      });
}

// What to plot, from argv[first] on: the dump and, for AECFILTER, the
// microphones (all four when none is given).
go_on parse_targets(int argc, char** argv, int first, plot_args& out) {
  if (first >= argc) return usage_error("plot: what to plot? AECFILTER [MIC...] or NLMODEL");
  out.source = find_source(argv[first]);
  if (out.source == nullptr) {
    return usage_error("plot: cannot plot '%s': AECFILTER [MIC...] or NLMODEL", argv[first]);
  }
  out.kind = out.source->kind;
  for (int i = first + 1; i < argc; ++i) {
    if (!out.kind->takes_mic) return usage_error("plot: %s takes no microphone", out.kind->name);
    int mic = 0;
    if (!parse_mic(argv[i], mic)) {
      return usage_error("plot: microphone '%s': expected 0 to %d", argv[i], ops::MIC_INDEX_MAX);
    }
    bool repeated = false;
    for (int m = 0; m < out.num_mics; ++m) repeated = repeated || out.mics[m] == mic;
    if (!repeated) out.mics[out.num_mics++] = mic;
  }
  if (out.kind->takes_mic && out.num_mics == 0) {
    for (int m = 0; m < MIC_COUNT; ++m) out.mics[out.num_mics++] = m;
  }
  if (!out.kind->takes_mic) out.mics[out.num_mics++] = 0;
  return std::nullopt;
}

go_on parse_args(int argc, char** argv, plot_args& out) {
  out = {};
  if (const go_on end = parse_options(argc, argv, out)) return end;
  if (const go_on end = parse_targets(argc, argv, optind, out)) return end;
  if (out.data && out.output != nullptr) {
    return usage_error("plot: --data prints the numbers on standard output; -o is for images");
  }
  if (out.output == nullptr) out.output = out.source->default_file;
  out.format = image_format_of(out.output);
  if (!out.data && out.format == IMAGE_UNKNOWN) {
    return usage_error("plot: -o '%s': the extension picks the format, .svg or .png", out.output);
  }
  return std::nullopt;
}

// Reads every series of the chart; EXIT_OK or EXIT_TRANSFER after a message.
int read_series(connected_device& device, const plot_args& args, coef_table& coefs) {
  for (int i = 0; i < args.num_mics; ++i) {
    ops::coef_transfer failed = ops::COEF_READ;
    if (ops::read_coefficients(device.conn, *args.kind, args.mics[i], coefs[i].data(), &failed) !=
        transport::XFER_OK) {
      const char* what = failed == ops::COEF_SELECT ? "selecting" : "reading";
      if (args.kind->takes_mic) {
        message("plot: %s the %s coefficients of microphone %d failed", what, args.kind->name,
                args.mics[i]);
      } else {
        message("plot: %s the %s coefficients failed", what, args.kind->name);
      }
      return EXIT_TRANSFER;
    }
  }
  return EXIT_OK;
}

void describe_chart(const plot_args& args, const connected_device& device, const coef_table& coefs,
                    plot_chart& chart) {
  chart = {};
  std::snprintf(chart.title, sizeof chart.title, "%s, %s %s, firmware %d.%d.%d", args.source->title,
                device.type->name, text_of(device.where).text, ops::version_major_of(device.info),
                ops::version_minor_of(device.info), ops::version_patch_of(device.info));
  chart.index_label = args.source->index_label;
  chart.index_column = args.source->index_column;
  chart.value_label = "coefficient value";
  chart.num_series = args.num_mics;
  for (int i = 0; i < args.num_mics; ++i) {
    plot_series& s = chart.series[i];
    s.values = coefs[i].data();
    s.count = args.kind->count;
    const uint32_t peak = peak_index(s.values, s.count);
    if (args.kind->takes_mic) {
      std::snprintf(s.column, sizeof s.column, "mic%d", args.mics[i]);
      // Where the filter peaks is the delay of the echo path.
      std::snprintf(s.legend, sizeof s.legend, "mic %d (peak at tap %u)", args.mics[i], peak);
    } else {
      std::snprintf(s.column, sizeof s.column, "%s", args.kind->name);
      std::snprintf(s.legend, sizeof s.legend, "%s (peak at %u)", args.kind->name, peak);
    }
  }
}

}  // namespace

int run_plot(const ctl_options& options, int argc, char** argv) {
  plot_args args{};
  if (const go_on end = parse_args(argc, argv, args)) return *end;

  // Without gnuplot there is nothing to draw with: say so before touching the device.
  char gnuplot[PATH_MAX];
  if (!args.data && !find_program("gnuplot", gnuplot, sizeof gnuplot)) {
    message("plot: %s", NO_GNUPLOT);
    return EXIT_USAGE;
  }

  connected_device device{};
  const int connected = connect_one(options, true, device);
  if (connected != EXIT_OK) return connected;

  const auto coefs = std::make_unique<coef_table>();
  const int read = read_series(device, args, *coefs);
  // The device is free again before the drawing starts.
  ctl_disconnect(device);
  if (read != EXIT_OK) return read;

  plot_chart chart{};
  describe_chart(args, device, *coefs, chart);
  if (args.data) {
    if (!write_plot_data(stdout, chart)) note_output_error(errno);
    return finish_standard_output();
  }
  replacement image;
  int made = resolve_replacement(args.output, "nothing was drawn", image);
  if (made == EXIT_OK) made = make_temporary(image);
  if (made != EXIT_OK) return made;
  render_error error{};
  const int rendered = render_plot(chart, args.format, image.fd, error);
  if (rendered != RENDER_OK) {
    abandon_replacement(image);
    message("plot: %s", rendered == RENDER_NO_GNUPLOT ? NO_GNUPLOT : error.text);
    return EXIT_USAGE;
  }
  const int committed = commit_replacement(image);
  if (committed != EXIT_OK) return committed;
  std::printf("%s\n", args.output);
  return EXIT_OK;
}

}  // namespace ctl
