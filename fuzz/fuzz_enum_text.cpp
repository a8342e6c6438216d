// The enumeration text queries (text_section_name, text_key_name,
// text_find_value, the data list export) on arbitrary text of up to the
// PC/SC block size. The text sits in a heap block that ends right after its
// NUL, so a query reading past the end of the text is caught; no query may
// write into the text.
#include <stdint.h>

#include <string>
#include <vector>

#include "enum_text.h"
#include "fuzz_check.h"
#include "zelkor.h"

namespace {

// Queries per input stay bounded: every query walks the whole text.
enum { MAX_SECTIONS = 16, MAX_KEYS = 8 };

bool is_blank(char c) { return c != '\0' && (signed char)c <= 0x20; }

// Lines the queries number: a line of 255 bytes or more is read in one go
// and its line feed then reads as an empty line of its own.
int count_lines(const char *text) {
  int lines = 1;
  size_t length = 0;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p != '\n') {
      length++;
      continue;
    }
    lines += length >= ENUM_TEXT_LINE_SIZE - 1 ? 2 : 1;
    length = 0;
  }
  return lines;
}

void check_value(const char *text, const char *section, const char *key, int capacity) {
  std::vector<char> value(capacity > 0 ? capacity : 1, (char)FUZZ_SENTINEL);
  int line = text_find_value(text, section, key, capacity > 0 ? value.data() : nullptr, capacity);
  FUZZ_CHECK(line >= -1 && line < count_lines(text), "line %d", line);
  if (capacity <= 0) return;
  FUZZ_CHECK(fuzz_terminated(value.data(), capacity), "value not terminated in %d", capacity);
  size_t length = strlen(value.data());
  if (line == -1) {
    FUZZ_CHECK(length == 0, "a missing key gave a value");
    return;
  }
  if (length == 0) return;
  // Separators before a value and blanks after it are never part of it.
  char first = value[0];
  FUZZ_CHECK(!is_blank(first) && first != ':' && first != '=', "value starts with %02X",
             (unsigned char)first);
  FUZZ_CHECK(!is_blank(value[length - 1]), "value ends with a blank");
}

void check_data_list(const char *text, const char *section, int capacity) {
  std::vector<char> output(capacity > 0 ? capacity : 1, (char)FUZZ_SENTINEL);
  int result = zelkor_enum_get_data_list((zelkor_enum_handle)text, section, output.data(),
                                         capacity);
  if (capacity <= 0) {
    FUZZ_CHECK(result == 0 && (unsigned char)output[0] == FUZZ_SENTINEL,
               "capacity %d: result %d", capacity, result);
    return;
  }
  FUZZ_CHECK(fuzz_terminated(output.data(), capacity), "list not terminated in %d", capacity);
  FUZZ_CHECK(result == (output[0] != '\0' ? 1 : 0), "result %d for %s list", result,
             output[0] != '\0' ? "a non-empty" : "an empty");
}

void check_section(const char *text, const char *section, int capacity) {
  for (int index = 0; index < MAX_KEYS; index++) {
    std::vector<char> key(ENUM_TEXT_LINE_SIZE, (char)FUZZ_SENTINEL);
    if (!text_key_name(text, section, index, key.data())) break;
    FUZZ_CHECK(fuzz_terminated(key.data(), key.size()), "key not terminated");
    check_value(text, section, key.data(), capacity);
    // The key as it stands in the line, or cut short by one byte.
    size_t length = strlen(key.data());
    if (length > 1) {
      key[length - 1] = '\0';
      check_value(text, section, key.data(), capacity);
    }
  }
  check_data_list(text, section, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size >= PCSC_ENUM_BLOCK_SIZE) return 0;
  // The last byte picks the output capacity; the rest is the text.
  int capacity = data[size - 1] % 2 == 0 ? data[size - 1] : 512 + data[size - 1];
  size_t length = size - 1;
  char *text = (char *)malloc(length + 1);
  memcpy(text, data, length);
  text[length] = '\0';
  std::string before(text, length + 1);

  for (int index = 0; index < MAX_SECTIONS; index++) {
    std::vector<char> name(ENUM_TEXT_LINE_SIZE, (char)FUZZ_SENTINEL);
    if (!text_section_name(text, index, name.data())) break;
    FUZZ_CHECK(fuzz_terminated(name.data(), name.size()), "section name not terminated");
    check_section(text, name.data(), capacity);
  }

  // Names that are not in the text: the first line read as "section.key".
  std::string first(text, strcspn(text, "\n"));
  size_t dot = first.find('.');
  std::string section = first.substr(0, dot);
  std::string key = dot == std::string::npos ? "" : first.substr(dot + 1);
  check_value(text, section.c_str(), key.c_str(), capacity);
  check_value(text, nullptr, key.c_str(), capacity);
  check_data_list(text, section.c_str(), capacity);

  FUZZ_CHECK(before.compare(0, std::string::npos, text, length + 1) == 0,
             "a query wrote into the text");
  free(text);
  return 0;
}
