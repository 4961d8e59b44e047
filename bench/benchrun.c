/* Times two commands against each other. Each repetition runs LOOP
 * invocations of A, then LOOP of B, so that drifts of a shared machine hit
 * both alike; output is discarded. Prints, for A then B, the median wall time
 * of one repetition in microseconds and the largest peak resident size of any
 * invocation in KiB:
 *   benchrun REPEAT LOOP A [ARGS...] -- B [ARGS...]
 *   -> "<median_us_a> <peak_kib_a> <median_us_b> <peak_kib_b>" */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int cmp(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

/* Runs argv `loop` times; returns the elapsed microseconds, or -1. */
static long run_loop(char **argv, int loop, long *peak) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int l = 0; l < loop; ++l) {
    pid_t pid = fork();
    if (pid == 0) {
      /* Without address randomisation the loader maps the libraries at the
       * same addresses every run, so runs differ only by what the page cache
       * holds: the pages the kernel maps around each fault, and with them the
       * peak resident size, still follow it. */
      personality(ADDR_NO_RANDOMIZE);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp(argv[0], argv);
      _exit(127);
    }
    int status;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
      fprintf(stderr, "benchrun: %s failed\n", argv[0]);
      return -1;
    }
    if (ru.ru_maxrss > *peak) *peak = ru.ru_maxrss;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
}

int main(int argc, char **argv) {
  int split = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) split = i;
  }
  if (argc < 6 || split <= 3 || split == argc - 1) {
    fprintf(stderr, "usage: benchrun REPEAT LOOP A [ARGS...] -- B [ARGS...]\n");
    return 2;
  }
  int repeat = atoi(argv[1]), loop = atoi(argv[2]);
  if (repeat < 1 || loop < 1) return 2;
  argv[split] = NULL;
  char **cmd[2] = {argv + 3, argv + split + 1};
  long *times[2] = {calloc((size_t)repeat, sizeof(long)), calloc((size_t)repeat, sizeof(long))};
  long peak[2] = {0, 0};
  for (int r = 0; r < repeat; ++r) {
    for (int c = 0; c < 2; ++c) {
      times[c][r] = run_loop(cmd[c], loop, &peak[c]);
      if (times[c][r] < 0) return 1;
    }
  }
  for (int c = 0; c < 2; ++c) {
    qsort(times[c], (size_t)repeat, sizeof(long), cmp);
    printf("%s%ld %ld", c ? " " : "", times[c][repeat / 2], peak[c]);
  }
  printf("\n");
  return 0;
}
