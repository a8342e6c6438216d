/*
 * Reads line-based enumeration text: text_read_line copies each line into a fixed buffer, lines
 * whose first non-blank byte is "[" are section headers, and other non-blank lines are entries of
 * a key, then blanks, ":" or "=", then a value. Each query walks the text from its start, counting
 * headers, entries or lines. The append helpers build text of this form, and
 * zelkor_enum_get_data_list reads the handle as such text and joins one section's entries as
 * "key=value" lines.
 */
#include "enum_text.h"

#include <stdlib.h>
#include <string.h>

#include "bounded_text.h"
#include "zelkor.h"

// Every byte that reads as at most 0x20 when taken as a signed char: the
// controls, the space, and 0x80..0xFF.
static int is_blank(char c) { return c != '\0' && (signed char)c <= 0x20; }

static char *skip_blank(char *p) {
  while (is_blank(*p)) p++;
  return p;
}

// Works like strtok_r: for "a  b" with " " it gives "a", then "b", then NULL, with *position set
// to NULL once the text's end is reached.
char *next_token(char *text, const char *delimiters, char **position) {
  char *p = text != NULL ? text : *position;
  if (p == NULL) return NULL;
  p += strspn(p, delimiters);
  if (*p == '\0') return NULL;
  char *end = p + 1 + strcspn(p + 1, delimiters);
  if (*end == '\0') {
    *position = NULL;
  } else {
    *end = '\0';
    *position = end + 1;
  }
  return p;
}

int text_read_line(char *line, int size, const char **position) {
  const char *p = *position;
  // 0 only at the end of the text; a final line feed adds no empty line after it.
  if (*p == '\0') return 0;
  int count = 0;
  for (;;) {
    // Example: with size 256, a line of 255 bytes or more gives its first 255 bytes, then an empty
    // line.
    if (count == size - 1) {
      // An over-long line: pass over its rest, stopping on its line feed, so
      // the next call reads an empty line.
      while (*p != '\0' && *p != '\n') p++;
      break;
    }
    if (*p == '\0') break;
    if (*p == '\n') {
      p++;
      break;
    }
    line[count++] = *p++;
  }
  line[count] = '\0';
  *position = p;
  return 1;
}

// True when the header line `line` (at its "[") names `section`.
static int header_names(const char *line, const char *section) {
  size_t length = strlen(section);
  // Case matters: "ab" names "[ab]" and "[ab] x" but not "[abc]" or "[AB]".
  return strncmp(line + 1, section, length) == 0 && line[1 + length] == ']';
}

// True when the entry line `line` (at its first non-blank byte) has `key`.
static int line_has_key(const char *line, const char *key) {
  size_t length = strlen(key);
  if (strncmp(line, key, length) != 0) return 0;
  char after = line[length];
  // A key alone on its line, with nothing after it, is not matched.
  return after == ' ' || after == '\t' || after == ':' || after == '=';
}

int text_section_name(const char *text, int index, char *name) {
  if (text == NULL || name == NULL) return 0;
  const char *position = text;
  char line[ENUM_TEXT_LINE_SIZE];
  int header = 0;
  while (text_read_line(line, sizeof line, &position)) {
    char *p = skip_blank(line);
    if (*p == '\0' || *p != '[') continue;
    if (header++ != index) continue;
    char *rest = p + 1;
    char *token_position = NULL;
    // Cuts at the first carriage return, then at the last "]": "[Reader] x]" names "Reader] x".
    next_token(rest, "\r\n", &token_position);
    char *close = strrchr(rest, ']');
    if (close != NULL) *close = '\0';
    bounded_copy(name, rest, ENUM_TEXT_LINE_SIZE);
    return 1;
  }
  return 0;
}

int text_key_name(const char *text, const char *section, int index, char *key) {
  if (text == NULL || section == NULL || section[0] == '\0' || key == NULL) return 0;
  const char *position = text;
  char line[ENUM_TEXT_LINE_SIZE];
  int inside = 0;
  int entry = 0;
  while (text_read_line(line, sizeof line, &position)) {
    char *p = skip_blank(line);
    if (*p == '\0') continue;
    if (*p == '[') {
      // The first matching section ends at the next header, so a later section of the same name is
      // never listed.
      if (inside) return 0;
      inside = header_names(p, section);
      continue;
    }
    if (!inside || entry++ != index) continue;
    char *token_position = NULL;
    next_token(p, " =:\t\r\n", &token_position);
    bounded_copy(key, p, ENUM_TEXT_LINE_SIZE);
    return 1;
  }
  return 0;
}

int text_find_value(const char *text, const char *section, const char *key, char *value,
                    int capacity) {
  if (value != NULL && capacity > 0) value[0] = '\0';
  if (text == NULL) return -1;
  if ((section != NULL && section[0] == '\0') || key == NULL || key[0] == '\0') return -1;
  const char *position = text;
  char line[ENUM_TEXT_LINE_SIZE];
  int inside = section == NULL;
  // Zero-based over every line, headers and blank lines included, with over-long lines counted as
  // text_read_line splits them.
  int number = -1;
  while (text_read_line(line, sizeof line, &position)) {
    number++;
    char *p = skip_blank(line);
    if (*p == '\0') continue;
    if (*p == '[') {
      if (section == NULL) continue;
      if (inside)
        inside = 0;
      else
        inside = header_names(p, section);
      continue;
    }
    if (!inside || !line_has_key(p, key)) continue;
    if (value == NULL || capacity <= 0) return number;
    char *v = p + strlen(key);
    while (is_blank(*v) || *v == ':' || *v == '=') v++;
    bounded_copy(value, v, capacity);
    size_t length = strlen(value);
    while (length > 0 && is_blank(value[length - 1])) value[--length] = '\0';
    return number;
  }
  return -1;
}

void text_get_value(const char *text, const char *section, const char *key, char *value,
                    const char *fallback, int capacity) {
  if (value == NULL) return;
  // The fallback applies only to a missing key; a key with an empty value stays empty.
  if (text_find_value(text, section, key, value, capacity) == -1 && fallback != NULL)
    bounded_copy(value, fallback, capacity);
}

void text_append_section(char *text, int capacity, const char *name) {
  bounded_append(text, "[", capacity);
  bounded_append(text, name, capacity);
  bounded_append(text, "]\n", capacity);
}

void text_append_entry(char *text, int capacity, const char *key, const char *value) {
  // An empty value adds no line at all, not even its key.
  if (value[0] == '\0') return;
  bounded_append(text, key, capacity);
  bounded_append(text, "=", capacity);
  bounded_append(text, value, capacity);
  bounded_append(text, "\n", capacity);
}

char *enum_block_alloc(int size) { return (char *)calloc(1, (size_t)size); }

enum { DATA_LIST_VALUE_SIZE = 512 };

extern "C" ZELKOR_API int zelkor_enum_get_data_list(zelkor_enum_handle handle,
                                                    const char *section, char *output,
                                                    int capacity) {
  if (handle == NULL || section == NULL || output == NULL) return 0;
  const char *text = (const char *)handle;
  // With capacity 0 or less nothing below writes and the result is 0.
  bounded_copy(output, "", capacity);
  char key[ENUM_TEXT_LINE_SIZE];
  char value[DATA_LIST_VALUE_SIZE];
  for (int index = 0; text_key_name(text, section, index, key); index++) {
    // Each value is found by a fresh search of the text, up to 511 bytes.
    text_get_value(text, section, key, value, "", sizeof value);
    bounded_append(output, key, capacity);
    bounded_append(output, "=", capacity);
    bounded_append(output, value, capacity);
    bounded_append(output, "\n", capacity);
  }
  // A list cut short by capacity still gives 1.
  return capacity > 0 && output[0] != '\0' ? 1 : 0;
}

extern "C" ZELKOR_API void zelkor_enum_cleanup(zelkor_enum_handle handle) { free(handle); }

// The USB enumeration's names for the same two operations: one body each.
extern "C" ZELKOR_API int zelkor_usb_enum_get_data_list(zelkor_enum_handle handle,
                                                        const char *section, char *output,
                                                        int capacity)
    __attribute__((alias("zelkor_enum_get_data_list")));
extern "C" ZELKOR_API void zelkor_usb_enum_cleanup(zelkor_enum_handle handle)
    __attribute__((alias("zelkor_enum_cleanup")));
