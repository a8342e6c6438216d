// Case-blind comparison of ASCII letters only: the host's locale never
// changes what matches (a Turkish "I" stays the capital of "i").
#ifndef ZELKOR_ASCII_CASE_H
#define ZELKOR_ASCII_CASE_H

// 1 when the two texts are equal, ASCII letters compared without case.
int ascii_equal_nocase(const char *a, const char *b);

// Length of `prefix` when `text` begins with it (ASCII letters compared
// without case), else 0.
int ascii_prefix_nocase(const char *text, const char *prefix);

#endif
