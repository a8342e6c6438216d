// Invariant checks of the fuzz targets: a broken invariant prints what broke
// and aborts, which libFuzzer reports as a crash with the input saved.
#ifndef ZELKOR_FUZZ_CHECK_H
#define ZELKOR_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FUZZ_CHECK(condition, ...)                                          \
  do {                                                                      \
    if (!(condition)) {                                                     \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
              #condition);                                                  \
      fprintf(stderr, __VA_ARGS__);                                         \
      fputc('\n', stderr);                                                  \
      abort();                                                              \
    }                                                                       \
  } while (0)

// Byte that fills caller buffers before a call, so a write that should not
// have happened shows.
enum { FUZZ_SENTINEL = 0xA5 };

// True when the `size` bytes at `data` all hold the sentinel.
static inline bool fuzz_untouched(const unsigned char *data, size_t size) {
  for (size_t i = 0; i < size; i++)
    if (data[i] != FUZZ_SENTINEL) return false;
  return true;
}

// True when `text` holds a NUL within its `capacity` bytes.
static inline bool fuzz_terminated(const char *text, size_t capacity) {
  return capacity > 0 && memchr(text, '\0', capacity) != NULL;
}

#endif
