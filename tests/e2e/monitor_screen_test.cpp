// afetunectl monitor on a real terminal (tmux): the live screen with names,
// values and pictures, and the terminal given back after every way out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "support/ctl.h"
#include "support/tmux.h"

namespace {

constexpr int COLS = 80;
constexpr int ROWS = 30;

// The command line typed into the window: the virtual device running the
// monitor, then the exit code printed by the shell. Ctrl-C reaches the whole
// foreground job; on a user's machine that is afetunectl alone, so here the
// virtual device ignores SIGINT and env(1) gives the monitor the default
// disposition back.
std::string command(const std::string& vdev_args, const std::string& monitor_args,
                    const std::string& ctl = ctl_test::ctl_path()) {
  std::string line = "(trap '' INT; exec ";
#ifdef AFETUNE_SANITIZER_PRELOAD
  line += "env LD_PRELOAD=" AFETUNE_SANITIZER_PRELOAD " ";
#endif
  line += std::string(e2e::vdev_path()) + " " + vdev_args + " -- env --default-signal=INT " + ctl +
          " monitor " + monitor_args + "); echo rc=$?";
  return line;
}

// The row of the screen that starts with `name` after one blank.
std::string row_of(const std::string& screen, const std::string& name) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(" " + name + " ", 0) == 0) return line;
  }
  return "";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Number of the sample the screen shows ("sample N" in its header), 0 before
// the first. Polling can miss single samples, so tests wait for one at least.
long shown_sample(const std::string& screen) {
  const size_t at = screen.find(" sample ");
  return at == std::string::npos ? 0 : std::atol(screen.c_str() + at + 8);
}

std::function<bool(const std::string&)> sample_at_least(long n) {
  return [n](const std::string& s) { return shown_sample(s) >= n; };
}

// The terminal is as the shell left it: main screen, cursor shown, and the
// line discipline back in canonical mode with echo.
void expect_restored(tmux_test::terminal& t) {
  EXPECT_EQ(t.query("#{alternate_on}"), "0");
  EXPECT_EQ(t.query("#{cursor_flag}"), "1");
  const std::string stty = t.dir + "/stty";
  t.type_line("stty -a > " + stty + "; echo stty-done");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return contains(s, "\nstty-done"); }, 120));
  std::istringstream in(ctl_test::read_file(stty));
  std::string word, flags = " ";
  while (in >> word) flags += word + " ";
  for (const char* flag : {" icanon ", " echo ", " icrnl ", " opost "}) {
    EXPECT_TRUE(contains(flags, flag)) << flag << " in" << flags;
  }
}

class MonitorScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_test::available()) GTEST_SKIP() << "tmux not installed";
  }
};

}  // namespace

TEST_F(MonitorScreen, ShowsNamesValuesAndPicturesThenGivesTheTerminalBack) {
  tmux_test::terminal t(COLS, ROWS);
  ASSERT_TRUE(t.ok()) << t.failure();
  t.type_line(command("--set=DOAANGLE=90 --set=VOICEACTIVITY=1 --set=AGCGAIN=2.5", "-n 40 -i 0.1"));
  ASSERT_TRUE(t.wait_for(sample_at_least(3), 120)) << t.screen();
  const std::string screen = t.last;
  EXPECT_TRUE(t.last_alternate);
  EXPECT_TRUE(contains(screen, " afetunectl monitor   SmartHome 001:002, firmware 1.2.3"))
      << screen;
  EXPECT_TRUE(contains(screen, "every 0.100 s")) << screen;
  // Each value beside its name; the angle with a bar, the flag lit.
  const std::string angle = row_of(screen, "DOAANGLE");
  EXPECT_TRUE(contains(angle, " 90 ")) << angle;
  EXPECT_TRUE(contains(angle, "0 |")) << angle;
  EXPECT_TRUE(contains(angle, "| 359")) << angle;
  EXPECT_TRUE(contains(angle, "#")) << angle;
  const std::string voice = row_of(screen, "VOICEACTIVITY");
  EXPECT_TRUE(contains(voice, " 1 ")) << voice;
  EXPECT_TRUE(contains(voice, "ACTIVE")) << voice;
  EXPECT_TRUE(contains(row_of(screen, "AGCGAIN"), " 2.5")) << screen;
  // Labels from the parameters' facts: a choice by name, a gain in dB.
  EXPECT_TRUE(contains(voice, "ACTIVE   Voice activity: true (voice activity)")) << voice;
  EXPECT_TRUE(contains(row_of(screen, "AGCGAIN"), "AGC gain, 7.96 dB")) << screen;
  // The dial: its four labels, the needle's tip on the row of "270" and
  // "90", right of the centre.
  EXPECT_TRUE(contains(screen, "\n                  0\n")) << screen;
  EXPECT_TRUE(contains(screen, "180")) << screen;
  std::istringstream rows(screen);
  std::string line, axis;
  while (std::getline(rows, line)) {
    if (contains(line, "270") && contains(line, " 90")) axis = line;
  }
  ASSERT_FALSE(axis.empty()) << screen;
  EXPECT_LT(axis.find('o'), axis.find('@')) << axis;
  EXPECT_LT(axis.find('@'), axis.find(" 90")) << axis;

  ASSERT_TRUE(t.wait_for([](const std::string& s) { return contains(s, "\nrc=0"); }, 120))
      << t.screen();
  EXPECT_FALSE(contains(t.screen(), "afetunectl monitor   SmartHome")) << t.screen();
  expect_restored(t);
}

// Ctrl-C ends the monitor by SIGINT (130, so that a loop around it stops);
// the quit key is an ordinary end.
TEST_F(MonitorScreen, CtrlCAndTheQuitKeyEndItCleanly) {
  struct row {
    const char* key;
    const char* rc;
  };
  for (const row r : {row{"C-c", "\nrc=130"}, row{"q", "\nrc=0"}}) {
    const char* key = r.key;
    const std::string rc = r.rc;
    tmux_test::terminal t(COLS, ROWS);
    ASSERT_TRUE(t.ok()) << t.failure();
    t.type_line(command("", "-i 0.05"));
    ASSERT_TRUE(t.wait_for(sample_at_least(2), 120)) << key << "\n" << t.screen();
    t.press(key);
    ASSERT_TRUE(t.wait_for([&](const std::string& s) { return contains(s, rc); }, 120))
        << key << "\n"
        << t.screen();
    expect_restored(t);
  }
}

TEST_F(MonitorScreen, FailedReadIsShownAndAVanishedDeviceGivesTheTerminalBack) {
  tmux_test::terminal t(COLS, ROWS);
  ASSERT_TRUE(t.ok()) << t.failure();
  // Sample 2 (transfers 6-8) loses DOAANGLE; sample 3 finds the device gone.
  t.type_line(command("--fail=6 --fail=9:gone", "-i 1.5"));
  ASSERT_TRUE(t.wait_for(sample_at_least(2), 120)) << t.screen();
  const std::string screen = t.last;
  EXPECT_TRUE(contains(row_of(screen, "DOAANGLE"), " NA")) << screen;
  EXPECT_TRUE(contains(row_of(screen, "AGCGAIN"), " 500.5")) << screen;
  EXPECT_TRUE(contains(screen, " last error: libusb_control_transfer returned")) << screen;
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return contains(s, "\nrc=4"); }, 120))
      << t.screen();
  EXPECT_TRUE(contains(t.screen(), "afetunectl: monitor: 001:002 has gone away (no such device)"))
      << t.screen();
  expect_restored(t);
}

TEST_F(MonitorScreen, TerminalThatCannotRedrawGetsPlainLines) {
  for (const char* term : {"dumb", "no-such-terminal"}) {
    tmux_test::terminal t(COLS, ROWS);
    ASSERT_TRUE(t.ok()) << t.failure();
    t.type_line(std::string("(export TERM=") + term + "; " + command("", "-n 2") + ")");
    ASSERT_TRUE(t.wait_for([](const std::string& s) { return contains(s, "\nrc=0"); }, 120))
        << term << "\n"
        << t.screen();
    const std::string screen = t.last;
    EXPECT_TRUE(contains(screen, "\n0.000 DOAANGLE=179 VOICEACTIVITY=0 AGCGAIN=500.5\n")) << screen;
    EXPECT_FALSE(contains(screen, "afetunectl monitor   SmartHome")) << screen;
    expect_restored(t);
  }
}

// The screen is a plugin loaded from beside afetunectl or from its private
// library directory. Without it, or with a file there that is no plugin, the
// monitor says so once and prints its lines.
TEST_F(MonitorScreen, WithoutItsPluginTheMonitorSaysWhyAndPrintsLines) {
  struct setup {
    const char* beside;  // contents of a libafetune-screen.so beside the copy, or none
    const char* said;
  };
  const setup setups[] = {
      {nullptr,
       "afetunectl: monitor: cannot load the screen: libafetune-screen.so is not installed\n"},
      {"not a shared object", "afetunectl: monitor: cannot load the screen: "},
  };
  for (const setup& s : setups) {
    // Wide enough that the message and the command line stay on one row each.
    tmux_test::terminal t(4 * COLS, ROWS);
    ASSERT_TRUE(t.ok()) << t.failure();
    const std::string bin = t.dir + "/bin";
    const std::string copy = bin + "/afetunectl";
    std::string prepare = "mkdir " + bin + " && cp " + ctl_test::ctl_path() + " " + copy;
    if (s.beside != nullptr) {
      prepare += " && echo '" + std::string(s.beside) + "' > " + bin + "/libafetune-screen.so";
    }
    t.type_line(prepare + " && " + command("", "-n 2", copy));
    ASSERT_TRUE(t.wait_for([](const std::string& sc) { return contains(sc, "\nrc=0"); }, 120))
        << t.screen();
    const std::string screen = t.last;
    EXPECT_TRUE(contains(screen, s.said)) << screen;
    EXPECT_TRUE(contains(screen, "\n0.000 DOAANGLE=179 VOICEACTIVITY=0 AGCGAIN=500.5\n")) << screen;
    EXPECT_FALSE(contains(screen, "afetunectl monitor   SmartHome")) << screen;
    expect_restored(t);
  }
}

namespace {

// On a terminal too narrow for the header and the key's hint, the header is
// cut at the right edge and nothing is written over it or the sample line.
TEST_F(MonitorScreen, NarrowTerminalKeepsItsHeader) {
  tmux_test::terminal t(30, ROWS);
  ASSERT_TRUE(t.ok()) << t.failure();
  t.type_line(command("", "-i 0.05"));
  ASSERT_TRUE(t.wait_for(sample_at_least(2), 120)) << t.screen();
  const std::string screen = t.last;
  std::istringstream rows(screen);
  std::string header, status;
  // The typed command may wrap over several rows before the screen starts.
  while (std::getline(rows, header) && header.rfind(" afetunectl monitor", 0) != 0) {
  }
  std::getline(rows, status);
  EXPECT_EQ(header.substr(0, 30),
            std::string(" afetunectl monitor   SmartHome 001:002").substr(0, 30))
      << screen;
  EXPECT_EQ(status.rfind(" sample ", 0), 0u) << screen;
  EXPECT_FALSE(contains(screen, "q: quit")) << screen;
  t.press("q");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return contains(s, "\nrc=0"); }, 120))
      << t.screen();
}

}  // namespace
