/*
 * Both write at most capacity-1 bytes and a NUL and return the uncut length, so a result of
 * capacity or more means the text was cut.
 */
#include "bounded_text.h"

#include <string.h>

int bounded_copy(char *destination, const char *source, int capacity) {
  size_t length = strlen(source);
  if (capacity <= 0) return (int)length;
  size_t room = (size_t)capacity - 1;
  size_t count = length < room ? length : room;
  memmove(destination, source, count);
  destination[count] = '\0';
  return (int)length;
}

int bounded_append(char *destination, const char *source, int capacity) {
  size_t source_length = strlen(source);
  if (capacity <= 0) return (int)source_length;
  size_t limit = (size_t)capacity;
  const char *end = (const char *)memchr(destination, '\0', limit);
  // With no NUL inside capacity nothing is written and the result is at least capacity, as for a
  // cut.
  if (end == NULL) return (int)(limit + source_length);
  size_t held = (size_t)(end - destination);
  size_t room = limit - held - 1;
  size_t count = source_length < room ? source_length : room;
  memmove(destination + held, source, count);
  destination[held + count] = '\0';
  return (int)(held + source_length);
}
