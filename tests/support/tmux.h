#pragma once
// A real terminal for tests of full-screen programs: a tmux server of its own
// (private socket, no configuration file) with one window running an
// interactive shell, driven by send-keys and read by capture-pane.

#include <functional>
#include <string>

namespace tmux_test {

/// Whether tmux can be run at all.
bool available();

struct terminal {
  /// Starts the server and a `cols` x `rows` window with bash at a "$ " prompt.
  terminal(int cols, int rows);
  ~terminal();
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  /// Whether the window came up; if not, `failure()` says why.
  bool ok() const { return started; }
  const std::string& failure() const { return why; }

  /// Types `text` literally, then Enter.
  void type_line(const std::string& text);
  /// Presses one key in tmux's names ("q", "C-c", "Escape").
  void press(const std::string& key);
  /// The visible window, one line per row, trailing blanks dropped.
  std::string screen();
  /// A tmux format evaluated for the window, e.g. "#{alternate_on}".
  std::string query(const std::string& format);
  /// Polls the screen until `done` holds or `seconds` have passed; returns
  /// whether it held. The screen it held on is kept in `last`, and whether
  /// the alternate screen was on at that moment in `last_alternate`: a
  /// program that goes on drawing, or ends, cannot change them afterwards.
  bool wait_for(const std::function<bool(const std::string&)>& done, double seconds);

  std::string dir;  ///< a folder of its own, removed at the end
  std::string last;
  bool last_alternate = false;

 private:
  std::string socket;
  bool started = false;
  std::string why;
};

}  // namespace tmux_test
