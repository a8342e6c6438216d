// Register address and value text syntaxes of ostrel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "register_ops.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One text for parse_value, the capacity it is given and the bytes it must give back.
struct ValueCase {
  std::string text;
  uint16_t capacity;
  Bytes bytes;
};

// Lets gtest name a failing parameter by its text and capacity instead of dumping the struct's
// bytes.
std::ostream &operator<<(std::ostream &out, const ValueCase &c) {
  return out << "\"" << c.text << "\" capacity " << c.capacity;
}

Bytes repeated(unsigned char byte, size_t count) { return Bytes(count, byte); }

// The table shows hex pairs with blanks, ".", ":" and tabs skipped between pairs, "=" skipped only
// before the first pair, a lone trailing digit dropped, any other character read as digit 0, "@"
// turning the rest into raw characters, and output stopping at the capacity.
std::vector<ValueCase> value_cases() {
  std::string pairs300;
  // 600 hex digits, 300 pairs, so the 256-byte capacity cuts the result to 256 bytes.
  for (int i = 0; i < 300; ++i) pairs300 += "5A";
  return {
      {"0102FF", 256, {0x01, 0x02, 0xFF}},
      {"01 02:03.04\t05", 256, {0x01, 0x02, 0x03, 0x04, 0x05}},
      {"=: 0102", 256, {0x01, 0x02}},
      {"010", 256, {0x01}},
      {"0", 256, {}},
      {"", 256, {}},
      {"a1B2", 256, {0xA1, 0xB2}},
      {"zz", 256, {0x00}},
      {"0x10", 256, {0x00, 0x10}},
      {"01-02", 256, {0x01, 0x00}},
      {"AB-CD", 256, {0xAB, 0x0C}},
      {"0 1", 256, {0x00}},  // a separator inside a pair is a digit 0
      {"01  ..::\t\t02", 256, {0x01, 0x02}},
      {"01=02", 256, {0x01, 0x00}},  // "=" is passed over only before the first pair
      {"@ABC", 256, {0x41, 0x42, 0x43}},
      {"@ A", 256, {0x20, 0x41}},
      {"@", 256, {}},
      {"=@12", 256, {0x31, 0x32}},
      {" \t@=;#", 256, {'=', ';', '#'}},
      {pairs300, 256, repeated(0x5A, 256)},
      {"@" + std::string(300, 'q'), 256, repeated('q', 256)},
      {"01020304", 3, {0x01, 0x02, 0x03}},
      {"@abcd", 2, {'a', 'b'}},
      {"0102", 0, {}},
      {"@ab", 0, {}},
  };
}

class ParseValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseValueTest, GivesBytes) {
  const ValueCase &c = GetParam();
  unsigned char out[300];
  // Filled with 0xEE so any write at or past count shows up in the check below.
  memset(out, 0xEE, sizeof out);
  uint16_t count = parse_value(c.text.c_str(), out, c.capacity);
  EXPECT_EQ(Bytes(out, out + count), c.bytes);
  // Nothing past the capacity, and no terminator after the bytes.
  for (size_t i = count; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseValueTest, ::testing::ValuesIn(value_cases()));

struct RegisterCase {
  const char *text;
  uint8_t address;
};

class ParseRegisterTest : public ::testing::TestWithParam<RegisterCase> {};

// parse_register reads the first two characters as hex digits, a missing second digit and any
// non-hex character counting as 0 ("5" gives 0x50, "G5" 0x05, " 5" 0x05); the rest is ignored
// ("123" gives 0x12, "05=AA" 0x05).
TEST_P(ParseRegisterTest, GivesAddress) {
  EXPECT_EQ(parse_register(GetParam().text), GetParam().address) << GetParam().text;
}

const RegisterCase REGISTER_CASES[] = {
    {"1a", 0x1A}, {"1A", 0x1A}, {"5", 0x50},     {"123", 0x12}, {"G5", 0x05}, {"", 0x00},
    {"ff", 0xFF}, {"Ff", 0xFF}, {"05=AA", 0x05}, {"9z", 0x90},  {" 5", 0x05},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseRegisterTest, ::testing::ValuesIn(REGISTER_CASES));

}  // namespace
