/*
 * Keeps a small table of files and one child pid where a signal handler can reach them. Verbs
 * register and forget entries as they work; on a stop signal the handler removes the active files,
 * stops the child and lets the signal end the process.
 */
#include "ctl/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace ctl {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct removal {
  int folder_fd;
  const char* name;
  volatile sig_atomic_t active;
};
// A replaced file holds two: its temporary file and a dangling link's target.
removal removals[4];
volatile pid_t child = 0;

void on_stop_signal(int sig) {
  for (removal& r : removals) {
    if (r.active != 0) unlinkat(r.folder_fd, r.name, 0);
  }
  if (child > 0) kill(child, SIGTERM);
  // The default action ends the process once this handler returns, since
  // the signal is blocked until then.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void end_by_signal_with_cleanup() {
  for (const int sig : STOP_SIGNALS) {
    struct sigaction previous {};
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked while the handler runs, so a SIGTERM arriving during the
    // cleanup for SIGINT waits instead of interrupting it.
    for (const int other : STOP_SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

void hold_stop_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : STOP_SIGNALS) sigaddset(&set, sig);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int register_removal(int folder_fd, const char* name) {
  for (int i = 0; i < static_cast<int>(sizeof removals / sizeof removals[0]); ++i) {
    if (removals[i].active != 0) continue;
    removals[i].folder_fd = folder_fd;
    removals[i].name = name;
    // Set last, since the handler uses the folder and name of any slot marked active.
    removals[i].active = 1;
    return i;
  }
  return -1;
}

void forget_removal(int slot) {
  // Accepts the -1 that register_removal returns for a full table, so callers need not test for
  // it.
  if (slot >= 0) removals[slot].active = 0;
}

void register_child(pid_t pid) { child = pid; }

void end_by(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A blocked signal would only stay pending after raise.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Reached only if raise did not end the process; SIGINT, number 2, then gives the 130 a shell
  // would report.
  std::_Exit(128 + sig);
}

}  // namespace ctl
