/* Measures the memory a command costs by itself: the peak of its anonymous
 * pages (heap, stack, data and bss once written, copy-on-write pages of its
 * mappings), swapped or resident, read from /proc/PID/smaps_rollup.
 *   memrun COMMAND [ARGS...]  -> "<peak_private_kib>"
 *
 * Pages of the program and its libraries that it only reads are left out:
 * whether the kernel maps them in at a fault, and how many around it, depends
 * on what the page cache holds, so a resident size that counts them moves
 * with the state of the machine. Anonymous pages exist only because the
 * process wrote them, and with no address randomisation their number is the
 * same in any state of the machine.
 *
 * Anonymous memory grows only by page faults and shrinks only in system
 * calls (munmap, brk, madvise, mremap, ...) or when the process ends. The
 * command runs traced, stopping at every system call and at its exit while
 * its memory is still whole; the largest figure read at those stops is the
 * exact peak. Threads are traced too, since they share the memory and may
 * release it.
 *
 * The pages exec fills with the arguments and the environment are left out
 * too, and the program's own stack starts at the same place in a page
 * whatever their length: a first run finds where exec leaves the stack
 * pointer, and the measured run pads the environment (MEMRUN_PAD) so that it
 * starts on a page boundary. Otherwise a longer path or environment could
 * push the program's frames across one more page.
 *
 * The command's output is discarded. memrun prints the figure and exits 0
 * only when the command exited 0; otherwise it says why on stderr and exits
 * 1 (127 if the command could not be run or traced). */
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

/* Starts argv under trace with a MEMRUN_PAD of `pad` bytes added to the
 * environment; returns its pid, stopped after exec, or -1 having said why. */
static pid_t launch(char **argv, size_t pad) {
  extern char **environ;
  size_t n = 0;
  while (environ[n]) ++n;
  char **env = calloc(n + 2, sizeof *env);
  char *filler = malloc(sizeof "MEMRUN_PAD=" + pad);
  if (!env || !filler) {
    fprintf(stderr, "memrun: out of memory\n");
    exit(127);
  }
  strcpy(filler, "MEMRUN_PAD=");
  memset(filler + strlen(filler), 'x', pad);
  filler[sizeof "MEMRUN_PAD=" - 1 + pad] = '\0';
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (strncmp(environ[i], "MEMRUN_PAD=", 11) != 0) env[kept++] = environ[i];
  }
  env[kept++] = filler;
  env[kept] = 0;

  pid_t pid = fork();
  if (pid < 0) {
    perror("memrun: fork");
    return -1;
  }
  if (pid == 0) {
    /* The same layout every run, as for the timed runs. */
    personality(ADDR_NO_RANDOMIZE);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(126);
    execvpe(argv[0], argv, env);
    _exit(127);
  }
  free(filler);
  free(env);
  int status;
  /* The first stop is the SIGTRAP after a successful exec. */
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 127;
    fprintf(stderr, "memrun: %s: %s\n", argv[0],
            code == 126 ? "cannot be traced" : "cannot be run");
    return -1;
  }
  return pid;
}

/* The stack of a process stopped after exec: where the stack pointer starts
 * (the kernel's startstack) and the top of the stack mapping. */
static int stack_bounds(pid_t pid, unsigned long *start, unsigned long *top) {
  char path[64], buf[4096];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t len = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[len] = '\0';
  /* The fields after the command's name, which is in parentheses and may
   * hold anything; startstack is the 28th field, the 26th after it. */
  char *field = strrchr(buf, ')');
  if (!field) return 0;
  for (int i = 0; i < 26 && field; ++i) field = strchr(field + 1, ' ');
  if (!field) return 0;
  *start = strtoul(field + 1, 0, 10);

  snprintf(path, sizeof path, "/proc/%d/maps", (int)pid);
  f = fopen(path, "r");
  if (!f) return 0;
  int found = 0;
  while (!found && fgets(buf, sizeof buf, f)) {
    unsigned long lo, hi;
    if (strstr(buf, "[stack]") && sscanf(buf, "%lx-%lx", &lo, &hi) == 2) {
      *top = hi;
      found = 1;
    }
  }
  fclose(f);
  return found && *start < *top;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: memrun COMMAND [ARGS...]\n");
    return 2;
  }
  const unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
  unsigned long start, top;

  /* Where exec leaves the stack pointer with no padding; the pad moves it
   * down by its length, which keeps the stack's 16-byte alignment. */
  pid_t pid = launch(argv + 1, 0);
  if (pid < 0) return 127;
  int found = stack_bounds(pid, &start, &top);
  kill(pid, SIGKILL);
  waitpid(pid, 0, 0);
  if (!found) {
    fprintf(stderr, "memrun: cannot read the stack of %s\n", argv[1]);
    return 127;
  }
  pid = launch(argv + 1, start % page);
  if (pid < 0) return 127;
  if (!stack_bounds(pid, &start, &top) || start % page != 0) {
    kill(pid, SIGKILL);
    fprintf(stderr, "memrun: cannot place the stack of %s on a page boundary\n", argv[1]);
    return 127;
  }
  const long arguments = (long)((top - start) / 1024);

  ptrace(PTRACE_SETOPTIONS, pid, 0,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  long peak = private_kib(pid);
  int status, exited = -1, killed = 0;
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
  printf("%ld\n", peak - arguments);
  return 0;
}
