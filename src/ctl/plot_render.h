#pragma once
// Charts of coefficient arrays drawn by gnuplot: the script with the data
// inline, the image format picked by the output file's extension, and gnuplot
// run as a child process fed through a pipe. The output path never enters the
// script: gnuplot writes the image to its standard output, which is a file
// this process opened itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ctl {

inline constexpr int PLOT_MAX_SERIES = 4;
inline constexpr int PLOT_LABEL_SIZE = 48;
inline constexpr int PLOT_TITLE_SIZE = 128;

/// One line of a chart: values at index 0, 1, ... `count` - 1.
struct plot_series {
  char column[PLOT_LABEL_SIZE];  ///< header of its column in --data output, no blanks
  char legend[PLOT_LABEL_SIZE];  ///< text of its key entry
  const int32_t* values;
  uint32_t count;
};

struct plot_chart {
  char title[PLOT_TITLE_SIZE];
  const char* index_label;   ///< x axis
  const char* index_column;  ///< header of the first --data column, no blanks
  const char* value_label;   ///< y axis
  plot_series series[PLOT_MAX_SERIES];
  int num_series;
};

enum image_format { IMAGE_UNKNOWN, IMAGE_SVG, IMAGE_PNG };

/// Format named by the extension of `path` (".svg" or ".png", any case).
image_format image_format_of(const char* path);

/// Index of the value of largest magnitude (the first of equals); 0 when empty.
uint32_t peak_index(const int32_t* values, uint32_t count);

/// Writes the gnuplot commands that draw `chart` in `format` on gnuplot's
/// standard output. Returns false when writing to `out` failed.
bool write_plot_script(FILE* out, const plot_chart& chart, image_format format);

/// Writes a '#' header line naming the columns, then one line per index:
/// the index and the value of every series. Returns false on a write error.
bool write_plot_data(FILE* out, const plot_chart& chart);

/// Results of render_plot.
inline constexpr int RENDER_OK = 0;
inline constexpr int RENDER_NO_GNUPLOT = 1;  ///< no gnuplot on PATH
inline constexpr int RENDER_FAILED = 3;      ///< gnuplot ran and did not succeed

/// Looks `program` up on PATH as execvp does and copies the first executable
/// match into `found`. Returns false when there is none.
bool find_program(const char* program, char* found, size_t found_size);

/// Why a render failed, for the caller's message.
struct render_error {
  char text[256];
};

/// Runs gnuplot (found on PATH) on the chart's script, the image going to
/// `out_fd` (the temporary file of a replacement, committed by the caller
/// only on RENDER_OK). gnuplot is registered as the child to stop if a
/// signal ends the process. On a failure `error` tells why; gnuplot's own
/// messages go to stderr as it prints them.
int render_plot(const plot_chart& chart, image_format format, int out_fd, render_error& error);

}  // namespace ctl
