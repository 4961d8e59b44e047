/* Preloaded to count heap allocations: at exit it appends the number of
 * malloc, calloc, realloc and aligned allocation calls to the file named by
 * MALLOC_COUNT_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned long count;
static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static int (*real_memalign)(void **, size_t, size_t);
/* dlsym itself may call calloc before real_calloc is known. */
static char early[4096];
static size_t early_used;

/* RTLD_NEXT searches the objects after this one, so it finds the real function and not the wrapper
   here, which would call itself without end. */
static void *lookup(const char *name) { return dlsym(RTLD_NEXT, name); }

void *malloc(size_t n) {
  if (!real_malloc) {
    void *p = lookup("malloc");
    /* Copied as bytes because ISO C defines no conversion from an object pointer to a function
       pointer. */
    memcpy(&real_malloc, &p, sizeof p);
  }
  ++count;
  return real_malloc(n);
}

void *calloc(size_t a, size_t b) {
  if (!real_calloc) {
    static int resolving;
    /* Set only while dlsym runs below: a nested calloc is served from the static buffer, already
       zero as calloc promises, and is not counted. */
    if (resolving) {
      void *p = early + early_used;
      /* Rounds up to a multiple of 16 to keep the next block's offset aligned: 20 bytes take 32. */
      early_used += (a * b + 15) & ~(size_t)15;
      return p;
    }
    resolving = 1;
    void *p = lookup("calloc");
    memcpy(&real_calloc, &p, sizeof p);
    resolving = 0;
  }
  ++count;
  return real_calloc(a, b);
}

void *realloc(void *q, size_t n) {
  if (!real_realloc) {
    void *p = lookup("realloc");
    memcpy(&real_realloc, &p, sizeof p);
  }
  ++count;
  return real_realloc(q, n);
}

int posix_memalign(void **out, size_t align, size_t n) {
  if (!real_memalign) {
    void *p = lookup("posix_memalign");
    memcpy(&real_memalign, &p, sizeof p);
  }
  ++count;
  return real_memalign(out, align, n);
}

__attribute__((destructor)) static void report(void) {
  const char *path = getenv("MALLOC_COUNT_FILE");
  if (!path) return;
  /* Appending lets several processes that share the file each add their own line. */
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  char line[32];
  int len = snprintf(line, sizeof line, "%lu\n", count);
  if (write(fd, line, (size_t)len) < 0) {
  }
  close(fd);
}
