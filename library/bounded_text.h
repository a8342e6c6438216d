// Copy and append with a capacity, with the contracts of BSD strlcpy/strlcat.
#ifndef ZELKOR_BOUNDED_TEXT_H
#define ZELKOR_BOUNDED_TEXT_H

#include <stddef.h>

// Copies `source` into `destination` (capacity bytes, NUL included).
// Returns the length of `source`, cut or not.
int bounded_copy(char *destination, const char *source, int capacity);

// Appends `source` to the text in `destination` (capacity bytes).
// Returns the length the joined text would have had without cutting.
int bounded_append(char *destination, const char *source, int capacity);

#endif
