// The INI-like enumeration text that both enumerations write and query.
#ifndef ZELKOR_ENUM_TEXT_H
#define ZELKOR_ENUM_TEXT_H

enum {
  ENUM_TEXT_LINE_SIZE = 256,
  USB_ENUM_BLOCK_SIZE = 65536,
  PCSC_ENUM_BLOCK_SIZE = 131072,
};

// strtok-like tokenizer with the position kept by the caller.
char *next_token(char *text, const char *delimiters, char **position);

// Reads one line (at most size - 1 bytes) from *position into `line`.
// Returns 1 when a line was read, 0 at the end of the text.
int text_read_line(char *line, int size, const char **position);

// Name of header line number `index` into `name` (256 bytes). 1 found, 0 not.
int text_section_name(const char *text, int index, char *name);

// Key of entry `index` in the first section named `section` into `key`
// (256 bytes). 1 found, 0 not.
int text_key_name(const char *text, const char *section, int index, char *key);

// Line number of the first line of `section` holding `key`, or -1; the
// trimmed value goes into `value` (may be null) within `capacity`.
int text_find_value(const char *text, const char *section, const char *key, char *value,
                    int capacity);

// Value of `key`, or `fallback` (may be null) when absent.
void text_get_value(const char *text, const char *section, const char *key, char *value,
                    const char *fallback, int capacity);

// Appends the header line "[name]\n".
void text_append_section(char *text, int capacity, const char *name);

// Appends the entry line "key=value\n" when the value is non-empty.
void text_append_entry(char *text, int capacity, const char *key, const char *value);

// Allocates a zero-filled enumeration block; released with zelkor_enum_cleanup.
char *enum_block_alloc(int size);

#endif
