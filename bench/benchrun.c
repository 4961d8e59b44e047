/* Runs a command REPEAT times (each time LOOP invocations back to back) with
 * its output discarded, and prints the median wall time of one repetition in
 * microseconds and the largest peak resident size of any invocation in KiB:
 *   benchrun REPEAT LOOP COMMAND [ARGS...]  ->  "<median_us> <peak_kib>" */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int cmp(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: benchrun REPEAT LOOP COMMAND [ARGS...]\n");
    return 2;
  }
  int repeat = atoi(argv[1]), loop = atoi(argv[2]);
  if (repeat < 1 || loop < 1) return 2;
  long *times = calloc((size_t)repeat, sizeof *times);
  long peak = 0;
  for (int r = 0; r < repeat; ++r) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int l = 0; l < loop; ++l) {
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[3], argv + 3);
        _exit(127);
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        fprintf(stderr, "benchrun: %s failed\n", argv[3]);
        return 1;
      }
      if (ru.ru_maxrss > peak) peak = ru.ru_maxrss;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    times[r] = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  }
  qsort(times, (size_t)repeat, sizeof *times, cmp);
  printf("%ld %ld\n", times[repeat / 2], peak);
  return 0;
}
