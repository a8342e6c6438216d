// Register address and value text syntaxes of ostrel (parse_register,
// parse_value) on arbitrary text and capacities. Besides staying inside the
// output buffer, the value parser must read back what a dump writes: every
// byte string, rendered as "%02X" pairs with or without separators, parses
// to the same bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "register_ops.h"

static void check_arbitrary_text(const std::string &text, uint16_t capacity) {
  // Exactly `capacity` bytes, so any write beyond them is caught.
  std::vector<unsigned char> out(capacity > 0 ? capacity : 1);
  unsigned char *buffer = capacity > 0 ? out.data() : nullptr;
  unsigned char none;
  uint16_t count = parse_value(text.c_str(), buffer != nullptr ? buffer : &none, capacity);
  FUZZ_CHECK(count <= capacity, "parse_value gave %u bytes for capacity %u", count, capacity);
  parse_register(text.c_str());
}

static void check_dump_text_reads_back(const std::vector<unsigned char> &value, char separator) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < value.size(); i++) {
    if (i > 0 && separator != '\0') text += separator;
    snprintf(pair, sizeof pair, "%02X", value[i]);
    text += pair;
  }
  std::vector<unsigned char> out(REG_VALUE_MAX);
  uint16_t count = parse_value(text.c_str(), out.data(), REG_VALUE_MAX);
  FUZZ_CHECK(count == value.size() && std::equal(value.begin(), value.end(), out.begin()),
             "value text \"%s\" read back as %u bytes", text.c_str(), count);

  // Register keys are written the same way, upper and lower case.
  for (unsigned char byte : value) {
    char key[3];
    snprintf(key, sizeof key, "%02X", byte);
    FUZZ_CHECK(parse_register(key) == byte, "register key %s", key);
    snprintf(key, sizeof key, "%02x", byte);
    FUZZ_CHECK(parse_register(key) == byte, "register key %s", key);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  uint16_t capacity = input.ConsumeIntegralInRange<uint16_t>(0, 2 * REG_VALUE_MAX);
  const char separators[] = {'\0', ' ', '\t', '.', ':'};
  char separator = input.PickValueInArray(separators);
  std::string text = input.ConsumeRemainingBytesAsString();

  check_arbitrary_text(text, capacity);

  size_t length = text.size() < REG_VALUE_MAX ? text.size() : REG_VALUE_MAX;
  std::vector<unsigned char> value(text.begin(), text.begin() + length);
  check_dump_text_reads_back(value, separator);
  return 0;
}
