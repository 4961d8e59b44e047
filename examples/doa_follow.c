/* Follows the talker: reads the direction of arrival and voice activity ten
 * times a second through libafetune and draws the direction as a bar, lit
 * while someone speaks. On a terminal the bar is redrawn in place; into a
 * pipe it prints one line per reading.
 *
 *   cc doa_follow.c $(pkg-config --cflags --libs afetune) -o doa_follow
 *   ./doa_follow [-s BUS:DEVNUM] [-n COUNT] [-i SECONDS]
 */
#define _POSIX_C_SOURCE 200809L
#include <afetune.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { BAR_WIDTH = 36 }; /* 10 degrees a column */

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

/* "|----#----|": the column of `angle` (0 to 359), '#' while speaking. */
static void draw_bar(int angle, int speaking, char *out) {
  out[0] = '|';
  for (int i = 0; i < BAR_WIDTH; ++i) out[1 + i] = '-';
  out[1 + angle * BAR_WIDTH / 360] = speaking ? '#' : 'o';
  out[1 + BAR_WIDTH] = '|';
  out[2 + BAR_WIDTH] = '\0';
}

int main(int argc, char **argv) {
  const char *selector = NULL;
  long count = -1;
  double interval = 0.1;
  int opt;
  while ((opt = getopt(argc, argv, "s:n:i:")) != -1) {
    switch (opt) {
      case 's': selector = optarg; break;
      case 'n': count = strtol(optarg, NULL, 10); break;
      case 'i': interval = strtod(optarg, NULL); break;
      default:
        fprintf(stderr, "usage: %s [-s BUS:DEVNUM] [-n COUNT] [-i SECONDS]\n", argv[0]);
        return 2;
    }
  }
  afetune_device *dev = NULL;
  int r = afetune_open(selector, &dev);
  if (r < 0) {
    fprintf(stderr, "doa_follow: %s\n", afetune_strerror(r));
    return 1;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  const int terminal = isatty(STDOUT_FILENO);
  const char *const names[] = {"DOAANGLE", "VOICEACTIVITY"};
  const struct timespec pause = {(time_t)interval, (long)((interval - (time_t)interval) * 1e9)};
  for (long n = 0; !stop && n != count; ++n) {
    afetune_value v[2];
    r = afetune_get_many(dev, names, 2, v);
    if (r < 0) break;
    char bar[BAR_WIDTH + 3];
    draw_bar(v[0].v.i, v[1].v.i, bar);
    printf(terminal ? "\rDOA %3d %s %-8s" : "DOA %3d %s %s\n", (int)v[0].v.i, bar,
           v[1].v.i ? "speaking" : "");
    fflush(stdout);
    nanosleep(&pause, NULL);
  }
  if (terminal) putchar('\n');
  if (r < 0) fprintf(stderr, "doa_follow: %s\n", afetune_last_error(dev));
  afetune_close(dev);
  return r < 0 ? 1 : 0;
}
