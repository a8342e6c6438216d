// bounded_copy / bounded_append: the strlcpy / strlcat contracts, checked on
// the whole destination including the bytes past the capacity.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bounded_text.h"

namespace {

// Checks bounded_copy and bounded_append against the strlcpy and strlcat contracts: each returns
// the length the text would have had without a limit, writes at most capacity bytes, ends what it
// writes with a NUL when capacity allows, and leaves every later byte alone. The table tests run
// each case on a 24-byte buffer of guard bytes and compare all 24 bytes. A sequence test feeds
// bounded_append several parts in turn. A loop over exact-sized heap buffers leaves no slack where
// a stray write could land.
const char kGuard = '#';
const size_t kBufferSize = 24;

// Destination prepared with `initial` bytes (no terminator added) and the
// rest filled with guard bytes, so every stray write shows.
std::string prepared(const std::string &initial) {
  // initial must be at most kBufferSize bytes; a longer one would grow the string, and the
  // comparisons would then be against a different length.
  std::string buffer(kBufferSize, kGuard);
  buffer.replace(0, initial.size(), initial);
  return buffer;
}

struct CopyCase {
  const char *label;
  std::string source;
  int capacity;
  std::string expected_buffer;  // the first bytes; the rest must stay guard bytes
  int expected_result;
};

// Lets gtest print the label instead of dumping the struct's bytes when a case fails.
void PrintTo(const CopyCase &c, std::ostream *out) { *out << c.label; }

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, WritesWithinCapacityAndReturnsSourceLength) {
  const CopyCase &c = GetParam();
  std::string buffer = prepared("");
  // &buffer[0] hands the std::string's storage to the C function; its size stays 24 whatever is
  // written, so the comparison below also sees bytes past the capacity.
  int result = bounded_copy(&buffer[0], c.source.c_str(), c.capacity);
  EXPECT_EQ(result, c.expected_result);
  // Example: cut_to_three with capacity 4 must leave a, b, c, NUL and then 20 untouched '#' bytes,
  // with result 6 = strlen("abcdef").
  EXPECT_EQ(buffer, prepared(c.expected_buffer));
}

// Expected buffers that hold a NUL are built with an explicit length, because a plain literal
// would stop at the NUL. empty_source expects a single NUL followed by guard bytes, so the
// remaining four bytes of capacity must not be padded. capacity 0 expects no byte written at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedCopy,
    ::testing::Values(CopyCase{"cut_to_three", "abcdef", 4, std::string("abc\0", 4), 6},
                      CopyCase{"capacity_zero_writes_nothing", "abcdef", 0, "", 6},
                      CopyCase{"exact_fit", "abcdef", 7, std::string("abcdef\0", 7), 6},
                      CopyCase{"one_short", "abcdef", 6, std::string("abcde\0", 6), 6},
                      CopyCase{"capacity_one_gives_empty", "abcdef", 1, std::string("\0", 1), 6},
                      CopyCase{"empty_source", "", 5, std::string("\0", 1), 0},
                      CopyCase{"room_to_spare_stops_at_nul", "ab", 20, std::string("ab\0", 3), 2}),
    [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.label); });

struct AppendCase {
  const char *label;
  std::string initial;  // destination bytes before the call (terminator included when wanted)
  std::string source;
  int capacity;
  std::string expected_buffer;
  int expected_result;
};

void PrintTo(const AppendCase &c, std::ostream *out) { *out << c.label; }

class BoundedAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(BoundedAppend, JoinsWithinCapacityAndReturnsUncutLength) {
  const AppendCase &c = GetParam();
  std::string buffer = prepared(c.initial);
  int result = bounded_append(&buffer[0], c.source.c_str(), c.capacity);
  EXPECT_EQ(result, c.expected_result);
  EXPECT_EQ(buffer, prepared(c.expected_buffer));
}

// Results are the held text length plus the source length, or capacity plus source length when no
// NUL lies within capacity. one_byte_fits holds 3 of 5 bytes, so only 'x' fits before the NUL and
// the result is 3 + 3 = 6. no_nul_within_capacity finds no NUL in 5 bytes, writes nothing and
// gives 5 + 3 = 8. capacity_zero gives 0 + 4 = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedAppend,
    ::testing::Values(
        AppendCase{"one_byte_fits", std::string("abc\0", 4), "xyz", 5, std::string("abcx\0", 5), 6},
        AppendCase{"no_nul_within_capacity", "abcde", "xyz", 5, "abcde", 8},
        AppendCase{"empty_source_changes_nothing", std::string("abc\0", 4), "", 10,
                   std::string("abc\0", 4), 3},
        AppendCase{"capacity_zero", std::string("abc\0", 4), "wxyz", 0, std::string("abc\0", 4), 4},
        AppendCase{"exact_fit", std::string("abc\0", 4), "de", 6, std::string("abcde\0", 6), 5},
        AppendCase{"room_to_spare", std::string("abc\0", 4), "de", 10, std::string("abcde\0", 6),
                   5},
        AppendCase{"full_text_keeps_its_terminator", std::string("abcd\0", 5), "x", 5,
                   std::string("abcd\0", 5), 5},
        AppendCase{"to_empty_text", std::string("\0", 1), "hello", 4, std::string("hel\0", 4), 5}),
    [](const ::testing::TestParamInfo<AppendCase> &info) { return std::string(info.param.label); });

// Capacity 16 keeps at most 15 characters plus the NUL; bytes 16 to 23 must stay guard bytes
// throughout.
TEST(BoundedAppendSequence, KeepsTheFirstFifteenBytesOfTheConcatenation) {
  const std::vector<std::string> parts = {"[Reader]\n", "Key=", "value that overflows", "\n",
                                          "more"};
  // Starts as an empty text: a NUL followed by guard bytes.
  std::string buffer = prepared(std::string("\0", 1));
  std::string joined;
  for (const std::string &part : parts) {
    // The result counts from the text held, which stops growing at 15 bytes.
    size_t held = joined.size() < 15 ? joined.size() : 15;
    // Trace: the 9- and 4-byte parts fit whole (held 0, then 9). The 20-byte part arrives with
    // held 13 and must return 33. The last two parts see held 15 and return 16 and 19.
    EXPECT_EQ(bounded_append(&buffer[0], part.c_str(), 16), (int)(held + part.size()));
    joined += part;
  }
  EXPECT_EQ(buffer, prepared(joined.substr(0, 15) + std::string("\0", 1)));
}

// The destination has exactly the capacity: a write past it is a heap error
// in the sanitizer build.
TEST(BoundedText, NeverWritesPastAnExactSizedBuffer) {
  // 40 characters need 41 bytes, so no tested capacity holds them and every copy is cut.
  const std::string source(40, 'q');
  for (int capacity = 1; capacity <= 40; capacity++) {
    // The vector holds exactly capacity bytes of 'z' with no terminator preset, so anything
    // written past them falls outside the allocation.
    std::vector<char> destination((size_t)capacity, 'z');
    bounded_copy(destination.data(), source.c_str(), capacity);
    // Building a std::string from the data also requires the NUL to be inside the buffer.
    EXPECT_EQ(std::string(destination.data()), source.substr(0, (size_t)capacity - 1));
    for (int held = 0; held < capacity; held++) {
      std::vector<char> text((size_t)capacity, 'h');
      // A NUL at index held makes a text of held characters with room for capacity - 1 - held
      // more; e.g. capacity 4 and held 2 must give "hhq".
      text[(size_t)held] = '\0';
      bounded_append(text.data(), source.c_str(), capacity);
      EXPECT_EQ(std::string(text.data()),
                std::string((size_t)held, 'h') + source.substr(0, (size_t)(capacity - 1 - held)));
    }
  }
}

}  // namespace
