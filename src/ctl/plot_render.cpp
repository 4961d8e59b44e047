#include "ctl/plot_render.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ctl/signal_cleanup.h"

extern char** environ;

namespace ctl {

namespace {

// Image size in pixels (SVG user units).
constexpr int CHART_WIDTH = 1000;
constexpr int CHART_HEIGHT = 560;

// Writes `text` as a single-quoted gnuplot string shown as it is (no
// enhanced-text markup); a quote inside is doubled. Each text is marked
// noenhanced itself: with the whole terminal so, the SVG terminal would not
// name each line's group after its key entry.
void put_text(FILE* out, const char* text) {
  std::fputc('\'', out);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') std::fputc('\'', out);
    if (*p != '\n') std::fputc(*p, out);
  }
  std::fputs("' noenhanced", out);
}

void put_terminal(FILE* out, image_format format) {
  if (format == IMAGE_SVG) {
    std::fprintf(out,
                 "set terminal svg size %d,%d dynamic enhanced font 'Sans,12' "
                 "background rgb 'white'\n",
                 CHART_WIDTH, CHART_HEIGHT);
    return;
  }
  // The cairo terminal draws smoother lines; the gd one is there on every build.
  std::fprintf(out,
               "if (strstrt(GPVAL_TERMINALS, ' pngcairo ') > 0) {\n"
               "  set terminal pngcairo size %d,%d enhanced font 'Sans,11' background rgb 'white'\n"
               "} else {\n"
               "  set terminal png size %d,%d enhanced background rgb 'white'\n"
               "}\n",
               CHART_WIDTH, CHART_HEIGHT, CHART_WIDTH, CHART_HEIGHT);
}

uint32_t longest(const plot_chart& chart) {
  uint32_t n = 0;
  for (int s = 0; s < chart.num_series; ++s) {
    if (chart.series[s].count > n) n = chart.series[s].count;
  }
  return n;
}

// One row of the data: the index, then each series' value ("NaN" past its end,
// which gnuplot skips).
void put_row(FILE* out, const plot_chart& chart, uint32_t i) {
  std::fprintf(out, "%u", i);
  for (int s = 0; s < chart.num_series; ++s) {
    const plot_series& series = chart.series[s];
    if (i < series.count) {
      std::fprintf(out, " %d", series.values[i]);
    } else {
      std::fputs(" NaN", out);
    }
  }
  std::fputc('\n', out);
}

void describe(render_error& error, const char* what, const char* path, int err) {
  const int n =
      std::snprintf(error.text, sizeof error.text, "%s %s: %s", what, path, std::strerror(err));
  // A very long path is cut short; the message still reads.
  if (n >= static_cast<int>(sizeof error.text))
    std::memcpy(error.text + sizeof error.text - 4, "...", 4);
}

// Feeds the script to gnuplot's stdin; a gnuplot that dies early must not
// kill this process with SIGPIPE.
bool feed_script(int pipe_fd, const plot_chart& chart, image_format format) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  FILE* in = fdopen(pipe_fd, "w");
  bool ok = in != nullptr;
  if (ok) {
    ok = write_plot_script(in, chart, format);
    ok = std::fclose(in) == 0 && ok;
  } else {
    close(pipe_fd);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

}  // namespace

image_format image_format_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash == nullptr ? path : slash + 1, '.');
  if (dot == nullptr) return IMAGE_UNKNOWN;
  if (strcasecmp(dot, ".svg") == 0) return IMAGE_SVG;
  if (strcasecmp(dot, ".png") == 0) return IMAGE_PNG;
  return IMAGE_UNKNOWN;
}

uint32_t peak_index(const int32_t* values, uint32_t count) {
  uint32_t peak = 0;
  int64_t peak_mag = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t v = values[i];
    const int64_t mag = v < 0 ? -v : v;
    if (mag > peak_mag) {
      peak_mag = mag;
      peak = i;
    }
  }
  return peak;
}

bool write_plot_script(FILE* out, const plot_chart& chart, image_format format) {
  put_terminal(out, format);
  // No file name: the image goes to gnuplot's standard output.
  std::fputs("set output\n", out);
  std::fputs("$coefficients << EOD\n", out);
  const uint32_t n = longest(chart);
  for (uint32_t i = 0; i < n; ++i) put_row(out, chart, i);
  std::fputs("EOD\n", out);

  std::fputs("set title ", out);
  put_text(out, chart.title);
  std::fputs("\nset xlabel ", out);
  put_text(out, chart.index_label);
  std::fputs("\nset ylabel ", out);
  put_text(out, chart.value_label);
  std::fprintf(out, "\nset xrange [0:%u]\n", n > 0 ? n - 1 : 0);
  // The key between the title and the chart, where it hides no line.
  std::fputs(
      "set grid\nset xzeroaxis\nset key outside top center horizontal\n"
      "set format y '%.0f'\n",
      out);
  std::fputs("set datafile missing 'NaN'\n", out);
  std::fputs("plot", out);
  for (int s = 0; s < chart.num_series; ++s) {
    std::fprintf(out, "%s $coefficients using 1:%d with lines linewidth 1.5 title ",
                 s == 0 ? "" : ",", s + 2);
    put_text(out, chart.series[s].legend);
  }
  std::fputs("\n", out);
  std::fflush(out);
  return std::ferror(out) == 0;
}

bool write_plot_data(FILE* out, const plot_chart& chart) {
  std::fprintf(out, "# %s", chart.index_column);
  for (int s = 0; s < chart.num_series; ++s) std::fprintf(out, " %s", chart.series[s].column);
  std::fputc('\n', out);
  const uint32_t n = longest(chart);
  for (uint32_t i = 0; i < n; ++i) put_row(out, chart, i);
  std::fflush(out);
  return std::ferror(out) == 0;
}

bool find_program(const char* program, char* found, size_t found_size) {
  if (std::strchr(program, '/') != nullptr) {
    if (access(program, X_OK) != 0) return false;
    return std::snprintf(found, found_size, "%s", program) < static_cast<int>(found_size);
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
  for (const char* dir = path;;) {
    const char* colon = std::strchr(dir, ':');
    const int len =
        colon == nullptr ? static_cast<int>(std::strlen(dir)) : static_cast<int>(colon - dir);
    // An empty entry means the current folder.
    const int n = len == 0 ? std::snprintf(found, found_size, "./%s", program)
                           : std::snprintf(found, found_size, "%.*s/%s", len, dir, program);
    struct stat st {};
    if (n > 0 && static_cast<size_t>(n) < found_size && stat(found, &st) == 0 &&
        S_ISREG(st.st_mode) && access(found, X_OK) == 0) {
      return true;
    }
    if (colon == nullptr) return false;
    dir = colon + 1;
  }
}

namespace {

// Starts gnuplot with the script pipe's read end as its stdin and `out_fd` as
// its stdout; its own messages go to our stderr. Closes `script_in` either
// way. False after describing the failure in `error`.
bool spawn_gnuplot(char* gnuplot, int script_in, int out_fd, pid_t& pid, render_error& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, script_in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  char* argv[] = {gnuplot, nullptr};
  const int spawn_err = posix_spawn(&pid, gnuplot, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(script_in);
  if (spawn_err != 0) {
    describe(error, "cannot start", gnuplot, spawn_err);
    return false;
  }
  return true;
}

// The outcome of a finished gnuplot: an image only when it ended well, took
// the whole script and wrote something; otherwise why not, in `error`.
int explain_status(int status, bool fed, bool wrote, render_error& error) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && fed && wrote) return RENDER_OK;
  if (WIFSIGNALED(status)) {
    std::snprintf(error.text, sizeof error.text, "gnuplot was killed by signal %d",
                  WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::snprintf(error.text, sizeof error.text, "gnuplot failed with exit status %d",
                  WEXITSTATUS(status));
  } else {
    std::snprintf(error.text, sizeof error.text, "gnuplot produced no image");
  }
  return RENDER_FAILED;
}

}  // namespace

int render_plot(const plot_chart& chart, image_format format, int out_fd, render_error& error) {
  error.text[0] = '\0';
  char gnuplot[PATH_MAX];
  if (!find_program("gnuplot", gnuplot, sizeof gnuplot)) {
    std::snprintf(error.text, sizeof error.text, "gnuplot is not installed");
    return RENDER_NO_GNUPLOT;
  }
  int script_pipe[2];
  if (pipe2(script_pipe, O_CLOEXEC) != 0) {
    describe(error, "cannot start", gnuplot, errno);
    return RENDER_FAILED;
  }
  pid_t pid = 0;
  if (!spawn_gnuplot(gnuplot, script_pipe[0], out_fd, pid, error)) {
    close(script_pipe[1]);
    return RENDER_FAILED;
  }
  register_child(pid);

  const bool fed = feed_script(script_pipe[1], chart, format);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  register_child(0);
  struct stat st {};
  const bool wrote = fstat(out_fd, &st) == 0 && st.st_size > 0;
  return explain_status(status, fed, wrote, error);
}

}  // namespace ctl
