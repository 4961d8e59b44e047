/* A program whose own memory is known, for memrun's tests:
 *   memrun_fixture idle [ANY...]     nothing beyond starting
 *   memrun_fixture keep KIB          maps and writes KIB, held until exit
 *   memrun_fixture release KIB       maps and writes KIB, unmaps it, exits
 *   memrun_fixture heap KIB          grows the heap by KIB, writes it, gives it back
 *   memrun_fixture thread KIB        a thread maps, writes and unmaps KIB
 *   memrun_fixture fail              exits 3 */
#define _DEFAULT_SOURCE
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static size_t size;

static char *written(void) {
  char *p = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) exit(2);
  memset(p, 1, size);
  return p;
}

static void *release(void *arg) {
  munmap(written(), size);
  return arg;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  size = argc > 2 ? (size_t)atol(argv[2]) * 1024 : 0;
  if (strcmp(argv[1], "idle") == 0) return 0;
  if (strcmp(argv[1], "fail") == 0) return 3;
  if (strcmp(argv[1], "keep") == 0) {
    written();
  } else if (strcmp(argv[1], "release") == 0) {
    release(0);
  } else if (strcmp(argv[1], "heap") == 0) {
    char *p = sbrk((intptr_t)size);
    if (p == (void *)-1) return 2;
    memset(p, 1, size);
    sbrk(-(intptr_t)size);
  } else if (strcmp(argv[1], "thread") == 0) {
    pthread_t t;
    if (pthread_create(&t, 0, release, 0) != 0 || pthread_join(t, 0) != 0) return 2;
  } else {
    return 2;
  }
  return 0;
}
