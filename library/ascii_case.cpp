/*
 * Both functions fold only 'a' to 'z' to capitals before comparing; every other byte must match
 * exactly.
 */
#include "ascii_case.h"

static char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

int ascii_equal_nocase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++)
    if (ascii_upper(*a) != ascii_upper(*b)) return 0;
  return *a == *b;
}

int ascii_prefix_nocase(const char *text, const char *prefix) {
  int length = 0;
  for (; prefix[length] != '\0'; length++)
    if (text[length] == '\0' || ascii_upper(text[length]) != ascii_upper(prefix[length])) return 0;
  // An empty prefix gives 0, the same as a mismatch.
  return length;
}
