/* Measures the memory a command costs by itself: the peak of its anonymous
 * pages (heap, stack, data and bss once written, copy-on-write pages of its
 * mappings), swapped or resident, read from /proc/PID/smaps_rollup.
 *   memrun COMMAND [ARGS...]  -> "<peak_private_kib>"
 *
 * Pages of the program and its libraries that it only reads are left out:
 * whether the kernel maps them in at a fault, and how many around it, depends
 * on what the page cache holds, so a resident size that counts them moves
 * with the state of the machine. Anonymous pages exist only because the
 * process wrote them, and their number is the same on any machine in any
 * state, given the same environment and no address randomisation.
 *
 * Anonymous memory grows only by page faults and shrinks only in system
 * calls (munmap, brk, madvise, mremap, ...) or when the process ends. The
 * command runs traced, stopping at every system call and at its exit while
 * its memory is still whole; the largest figure read at those stops is the
 * exact peak. Threads are traced too, since they share the memory and may
 * release it. The command's output is discarded. memrun prints the figure
 * and exits 0 only when the command exited 0; otherwise it says why on
 * stderr and exits 1 (127 if the command could not be run or traced). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* The fields of smaps_rollup summed into the figure, in KiB. */
static const char *const fields[] = {"Anonymous:", "Swap:"};

/* Reads the private figure of process `pid` in KiB; -1 if it cannot. */
static long private_kib(pid_t pid) {
  char path[64], buf[4096];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  ssize_t got;
  while (used < sizeof buf - 1 && (got = read(fd, buf + used, sizeof buf - 1 - used)) > 0)
    used += (size_t)got;
  close(fd);
  buf[used] = '\0';
  long total = 0;
  size_t seen = 0;
  for (char *line = buf; *line;) {
    for (size_t f = 0; f < sizeof fields / sizeof *fields; ++f) {
      size_t n = strlen(fields[f]);
      if (strncmp(line, fields[f], n) == 0) {
        total += strtol(line + n, 0, 10);
        ++seen;
      }
    }
    char *end = strchr(line, '\n');
    if (!end) break;
    line = end + 1;
  }
  return seen == sizeof fields / sizeof *fields ? total : -1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: memrun COMMAND [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("memrun: fork");
    return 127;
  }
  if (pid == 0) {
    /* The same layout every run, as for the timed runs. */
    personality(ADDR_NO_RANDOMIZE);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(126);
    execvp(argv[1], argv + 1);
    _exit(127);
  }

  int status;
  /* The first stop is the SIGTRAP after a successful exec. */
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 127;
    fprintf(stderr, "memrun: %s: %s\n", argv[1],
            code == 126 ? "cannot be traced" : "cannot be run");
    return 127;
  }
  ptrace(PTRACE_SETOPTIONS, pid, 0,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  long peak = private_kib(pid);
  int exited = -1, killed = 0;
  ptrace(PTRACE_SYSCALL, pid, 0, 0);
  for (;;) {
    pid_t t = waitpid(-1, &status, __WALL);
    if (t < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (t == pid && WIFEXITED(status)) exited = WEXITSTATUS(status);
      if (t == pid && WIFSIGNALED(status)) killed = WTERMSIG(status);
      continue;
    }
    int sig = WSTOPSIG(status), event = status >> 16, deliver = 0;
    if (sig == (SIGTRAP | 0x80) || event == PTRACE_EVENT_EXIT) {
      long now = private_kib(t);
      if (now > peak) peak = now;
    } else if (event == 0 && sig != SIGSTOP) {
      /* A signal for the program: deliver it. SIGSTOP is the first stop of
       * a new thread. */
      deliver = sig;
    }
    ptrace(PTRACE_SYSCALL, t, 0, deliver);
  }
  if (killed) {
    fprintf(stderr, "memrun: %s: killed by signal %d\n", argv[1], killed);
    return 1;
  }
  if (exited != 0) {
    fprintf(stderr, "memrun: %s: exit status %d\n", argv[1], exited);
    return 1;
  }
  if (peak < 0) {
    fprintf(stderr, "memrun: cannot read /proc/%d/smaps_rollup\n", (int)pid);
    return 1;
  }
  printf("%ld\n", peak);
  return 0;
}
