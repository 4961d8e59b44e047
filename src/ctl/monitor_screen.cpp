// The monitor's screen drawn with ncurses: the plugin libafetune-screen.so.
#include "ctl/monitor_screen.h"

#include <curses.h>
#include <term.h>

#include <cstdio>
#include <cstring>

#include "ctl/monitor_lines.h"
#include "ctl/monitor_widgets.h"
#include "params/facts.h"
#include "transport/control_host_support.h"

namespace ctl {

namespace {

SCREEN* screen = nullptr;
bool colour = false;

enum colour_pair : short { PAIR_ON = 1, PAIR_FAULT = 2, PAIR_NEEDLE = 3 };

constexpr int FIRST_VALUE_ROW = 3;
constexpr int BAR_WIDTH = 38;

// Text clipped at the right edge instead of wrapping onto the next row.
void put_at(int row, int col, const char* text) {
  if (row < 0 || row >= LINES || col >= COLS) return;
  mvaddnstr(row, col, text, COLS - col);
}

attr_t pair_attr(colour_pair pair) { return colour ? COLOR_PAIR(pair) : A_NORMAL; }

int name_width(const monitor_view& view) {
  int w = 4;
  for (int i = 0; i < view.count; ++i) {
    const int n = static_cast<int>(std::strlen(view.entries[i]->name));
    if (n > w) w = n;
  }
  return w + 2;
}

// Columns a widget takes on its row.
int widget_width(widget_kind kind) {
  switch (kind) {
    case WIDGET_ANGLE: return 3 + BAR_WIDTH + 4;
    case WIDGET_LAMP: return 8;
    default: return 0;
  }
}

// What a person reads of a value: its label, and the label of its choice or
// its dB reading, or its unit. Empty for a name without facts.
void describe(const params::param_entry& e, const ops::sampled_value& v, char* out, size_t size) {
  out[0] = '\0';
  const params::param_facts* f = params::facts_of(e.name);
  if (f == nullptr) return;
  int n = std::snprintf(out, size, "%s", f->label);
  if (v.result != transport::XFER_OK || n < 0 || static_cast<size_t>(n) >= size) return;
  if (const char* choice =
          e.type == params::PARAM_INT ? choice_label(*f, params::as_int(v.value)) : nullptr) {
    std::snprintf(out + n, size - n, ": %s", choice);
  } else if (f->db != params::DB_NONE && e.type == params::PARAM_FLOAT) {
    std::snprintf(out + n, size - n, ", %.2f %s",
                  params::to_db(*f, static_cast<double>(params::as_float(v.value))), f->db_unit);
  } else if (f->unit[0] != '\0') {
    std::snprintf(out + n, size - n, ", in %s", f->unit);
  }
}

void draw_widget(int row, int col, widget_kind kind, const ops::sampled_value& v) {
  const bool ok = v.result == transport::XFER_OK;
  if (kind == WIDGET_ANGLE) {
    char bar[BAR_WIDTH + 1];
    render_angle_bar(ok ? ((params::as_int(v.value) % 360) + 360) % 360 : -1, bar, BAR_WIDTH);
    put_at(row, col, "0");
    put_at(row, col + 2, bar);
    put_at(row, col + 3 + BAR_WIDTH, "359");
  } else if (kind == WIDGET_LAMP && ok) {
    if (params::as_int(v.value) != 0) {
      attron(A_REVERSE | A_BOLD | pair_attr(PAIR_ON));
      put_at(row, col, " ACTIVE ");
      attroff(A_REVERSE | A_BOLD | pair_attr(PAIR_ON));
    } else {
      attron(A_DIM);
      put_at(row, col, "  idle  ");
      attroff(A_DIM);
    }
  }
}

void draw_dial(int top, int left, const ops::sampled_value& v) {
  char grid[DIAL_ROWS][DIAL_COLS + 1];
  const bool ok = v.result == transport::XFER_OK;
  render_dial(ok ? params::as_int(v.value) : -1, grid);
  for (int r = 0; r < DIAL_ROWS; ++r) {
    for (int c = 0; c < DIAL_COLS; ++c) {
      const char ch = grid[r][c];
      if (top + r >= LINES || left + c >= COLS) continue;
      const bool needle = ch == '*' || ch == '@';
      if (needle) attron(A_BOLD | pair_attr(PAIR_NEEDLE));
      mvaddch(top + r, left + c, static_cast<chtype>(static_cast<unsigned char>(ch)));
      if (needle) attroff(A_BOLD | pair_attr(PAIR_NEEDLE));
    }
  }
}

// Whether the terminal on stdout is known and can move the cursor: a
// TERM=dumb screen cannot be redrawn in place, and the plain lines serve it
// better. Asked of terminfo before the screen is made, since a failed
// newterm leaves memory behind.
bool can_redraw() {
  int error = 0;
  if (setupterm(nullptr, fileno(stdout), &error) != OK) return false;
  char cup[] = "cup";
  const char* move = tigetstr(cup);
  const bool ok = move != nullptr && move != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return ok;
}

bool begin() {
  if (screen != nullptr) return true;
  if (!can_redraw()) return false;
  screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  set_term(screen);
  cbreak();
  noecho();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
  colour = has_colors();
  if (colour) {
    start_color();
    use_default_colors();
    init_pair(PAIR_ON, COLOR_GREEN, -1);
    init_pair(PAIR_FAULT, COLOR_RED, -1);
    init_pair(PAIR_NEEDLE, COLOR_CYAN, -1);
  }
  return true;
}

void draw(const monitor_view& view) {
  if (screen == nullptr) return;
  erase();
  char text[256];
  attron(A_BOLD);
  std::snprintf(text, sizeof text, " afetunectl monitor   %s", view.device);
  put_at(0, 0, text);
  attroff(A_BOLD);
  // The key's hint at the right of the first row whose text leaves room for
  // it; on a narrow terminal it is left out rather than written over a row.
  constexpr char hint[] = "q: quit";
  const int hint_col = COLS - 10;
  const int header_width = static_cast<int>(std::strlen(text));
  char status[128];
  std::snprintf(status, sizeof status, " sample %ld   %.3f s   every %.3f s", view.sample,
                view.seconds, view.interval_s);
  put_at(1, 0, status);
  if (header_width < hint_col) {
    put_at(0, hint_col, hint);
  } else if (static_cast<int>(std::strlen(status)) < hint_col) {
    put_at(1, hint_col, hint);
  }

  const int value_col = 1 + name_width(view);
  const int widget_col = value_col + 12;
  int row = FIRST_VALUE_ROW;
  int dial_index = -1;
  for (int i = 0; i < view.count; ++i, ++row) {
    const params::param_entry& e = *view.entries[i];
    const ops::sampled_value& v = view.values[i];
    put_at(row, 1, e.name);
    const bool ok = v.result == transport::XFER_OK;
    if (!ok) attron(A_BOLD | pair_attr(PAIR_FAULT));
    put_at(row, value_col, format_sample_value(e, v).text);
    if (!ok) attroff(A_BOLD | pair_attr(PAIR_FAULT));
    const widget_kind kind = widget_for(e);
    draw_widget(row, widget_col, kind, v);
    char facts[96];
    describe(e, v, facts, sizeof facts);
    attron(A_DIM);
    put_at(row, widget_col + widget_width(kind) + 2, facts);
    attroff(A_DIM);
    if (kind == WIDGET_ANGLE && dial_index < 0) dial_index = i;
  }

  // The dial of the first angle, below the values, where the window has room.
  const int dial_top = row + 1;
  if (dial_index >= 0 && dial_top + DIAL_ROWS <= LINES - 1) {
    draw_dial(dial_top, 3, view.values[dial_index]);
    put_at(dial_top + DIAL_ROWS / 2, 3 + DIAL_COLS + 3, view.entries[dial_index]->name);
  }
  if (view.last_error != nullptr && view.last_error[0] != '\0') {
    attron(pair_attr(PAIR_FAULT));
    std::snprintf(text, sizeof text, " last error: %s", view.last_error);
    put_at(LINES - 1, 0, text);
    attroff(pair_attr(PAIR_FAULT));
  }
  refresh();
}

bool stop_requested() {
  if (screen == nullptr) return false;
  for (int key = getch(); key != ERR; key = getch()) {
    if (key == 'q' || key == 'Q' || key == 27) return true;
    // KEY_RESIZE: ncurses has taken the new size; the next redraw uses it.
  }
  return false;
}

void end() {
  if (screen == nullptr) return;
  curs_set(1);
  endwin();
  delscreen(screen);
  screen = nullptr;
  std::fflush(stdout);
}

}  // namespace

// The plugin's one exported symbol (everything else is hidden), looked up by
// the loader under SCREEN_DRIVER_SYMBOL.
extern "C" [[gnu::visibility("default")]] const screen_driver afetune_screen_driver = {
    AFETUNE_VERSION, sizeof(monitor_view), begin, draw, stop_requested, end};

}  // namespace ctl
