// The enumeration text: line reading, the tokenizer, section, key and value
// lookups, and the data list, on small hand-written texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enum_text.h"
#include "zelkor.h"

namespace {

// An enumeration block holding `text`, released when it goes out of scope.
struct Block {
  // Holds the block returned by enum_block_alloc. The constructor checks it for null before
  // copying, and the destructor hands it to zelkor_enum_cleanup, which also takes null.
  char *data;
  // The text is copied without its terminator. The block's zero fill, checked in
  // BlocksStartZeroFilled, ends it, which holds while the text is shorter than the block size.
  explicit Block(const std::string &text, int size = USB_ENUM_BLOCK_SIZE)
      : data(enum_block_alloc(size)) {
    if (data != nullptr && !text.empty()) memcpy(data, text.data(), text.size());
  }
  ~Block() { zelkor_enum_cleanup(data); }
  // Copying is deleted so each block is released exactly once, by the one Block that allocated it.
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
};

// Collects every line text_read_line yields until it returns false. The cap of 100 lines ends the
// loop should the reader stop advancing, so a failure shows as a wrong list instead of a hang.
std::vector<std::string> read_lines(const std::string &text) {
  std::vector<std::string> lines;
  // Exactly the line size: a write past it is a heap error in the sanitizer build.
  std::vector<char> line(ENUM_TEXT_LINE_SIZE);
  const char *position = text.c_str();
  while (text_read_line(line.data(), ENUM_TEXT_LINE_SIZE, &position)) {
    // The line is taken up to its first zero byte, so this also checks that each line read is
    // terminated inside the buffer.
    lines.push_back(line.data());
    if (lines.size() > 100) break;
  }
  // After the last line the position must rest on the terminator: the whole text was consumed and
  // nothing past it was read.
  EXPECT_EQ(*position, '\0');
  return lines;
}

std::string section_name(const std::string &text, int index, int *found) {
  // The '#' fill makes a missing terminator or an unexpected write show up as extra characters in
  // the result.
  std::vector<char> name(256, '#');
  *found = text_section_name(text.c_str(), index, name.data());
  // When nothing is found the buffer is ignored, so tests compare an empty string whatever the
  // function left there.
  return *found ? std::string(name.data()) : std::string();
}

std::string key_name(const std::string &text, const char *section, int index, int *found) {
  std::vector<char> key(256, '#');
  *found = text_key_name(text.c_str(), section, index, key.data());
  return *found ? std::string(key.data()) : std::string();
}

// Unlike the name helpers, the value buffer is read even when the key is absent. The expected
// empty strings for misses therefore show that the lookup writes an empty string then too, instead
// of leaving the '#' fill.
std::string find_value(const std::string &text, const char *section, const char *key, int capacity,
                       int *line) {
  std::vector<char> value((size_t)capacity, '#');
  *line = text_find_value(text.c_str(), section, key, value.data(), capacity);
  return std::string(value.data());
}

// The output is read whatever the result, so cases with an empty list also check that an empty
// string was written.
std::string data_list(zelkor_enum_handle handle, const char *section, int capacity, int *result) {
  std::vector<char> output((size_t)capacity, '#');
  *result = zelkor_enum_get_data_list(handle, section, output.data(), capacity);
  return std::string(output.data());
}

// Lines at and past the 255-byte read limit: x255 fills a line exactly, and x300 overflows it by
// 45 bytes.
const std::string x255(255, 'x');
const std::string x300(300, 'x');

// ---------------------------------------------------------------------------
// Lines and tokens

TEST(EnumText, ReadLineSplitsAtLineFeedsAndCutsAt255Bytes) {
  struct Case {
    const char *label;
    std::string text;
    std::vector<std::string> lines;
  };
  // Traced: 254 bytes plus the line feed fit in one read. 255 bytes fill the line, so the line
  // feed is read next as an empty line. Of 300 bytes, the 45 past the limit are dropped up to the
  // line feed, which again reads as an empty line before "z". A carriage return is kept as text.
  const std::vector<Case> cases = {
      {"two lines", "a\nb\n", {"a", "b"}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"empty text", "", {}},
      {"empty lines", "\n\n", {"", ""}},
      {"carriage return stays", "a\r\nb", {"a\r", "b"}},
      {"254 bytes fit with the line feed",
       std::string(254, 'x') + "\nz",
       {std::string(254, 'x'), "z"}},
      {"255 bytes leave an empty line", x255 + "\nz", {x255, "", "z"}},
      {"300 bytes read as 255", x300 + "\nz\n", {x255, "", "z"}},
      {"300 bytes at the end of the text", x300, {x255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_lines(c.text), c.lines);
  }
}

TEST(EnumText, NextTokenSplitsInPlaceAndKeepsThePosition) {
  // Traced: the two leading spaces are skipped so the token starts at offset 2, and the space
  // after "ab" becomes a zero byte. The position moves to offset 5, just past it. The second call
  // resumes there, finds "cd" running to the end and sets the position to null, after which a
  // further call yields nothing.
  char text[] = "  ab cd";
  char *position = nullptr;
  char *token = next_token(text, " ", &position);
  EXPECT_EQ(token, text + 2);
  EXPECT_EQ(std::string(text, sizeof text), std::string("  ab\0cd\0", 8));
  EXPECT_EQ(position, text + 5);
  token = next_token(nullptr, " ", &position);
  EXPECT_EQ(token, text + 5);
  EXPECT_EQ(position, nullptr);
  EXPECT_EQ(next_token(nullptr, " ", &position), nullptr);
  EXPECT_EQ(position, nullptr);
}

TEST(EnumText, NextTokenOnDelimitersOnlyLeavesThePosition) {
  char spaces[] = "   ";
  char empty[] = "";
  char marker = 'm';
  // Text holding only delimiters, or nothing at all, yields no token and leaves the position as it
  // was, here still pointing at the marker.
  for (char *text : {spaces, empty}) {
    char *position = &marker;
    EXPECT_EQ(next_token(text, " ", &position), nullptr);
    EXPECT_EQ(position, &marker);
  }
  // A null text with a null saved position also yields no token.
  char *position = nullptr;
  EXPECT_EQ(next_token(nullptr, " ", &position), nullptr);
}

TEST(EnumText, NextTokenCases) {
  struct Case {
    const char *label;
    std::string text;
    const char *delimiters;
    std::vector<std::string> tokens;
  };
  // A run of delimiters counts as one split, a trailing delimiter yields no empty token, and any
  // byte from the delimiter string splits.
  const std::vector<Case> cases = {
      {"single token", "ab", " ", {"ab"}},
      {"delimiter run inside", "a==b", "=", {"a", "b"}},
      {"trailing delimiter", "ab ", " ", {"ab"}},
      {"line ends", "Name]\r\n", "\r\n", {"Name]"}},
      {"several delimiters", "Key = value\tx", " =\t", {"Key", "value", "x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // next_token writes zero bytes into its text, so each case gets a writable copy with its own
    // terminator.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    std::vector<std::string> tokens;
    char *position = nullptr;
    for (char *token = next_token(text.data(), c.delimiters, &position); token != nullptr;
         token = next_token(nullptr, c.delimiters, &position)) {
      tokens.push_back(token);
      // The cap ends a tokenizer that never returns null, failing the comparison instead of
      // hanging.
      if (tokens.size() > 10) break;
    }
    EXPECT_EQ(tokens, c.tokens);
  }
}

// ---------------------------------------------------------------------------
// Sections and keys

TEST(EnumText, SectionNamesInTextOrder) {
  // Traced: a bracket after other text, as in "x[not a header]", starts no header. Leading spaces
  // and a 0xA0 byte before the bracket are passed over. The name runs to the last ']' of the line
  // ("Third]x"), keeps inner spaces, runs to the line end when ']' is missing, and may be empty.
  const std::string text =
      "[First]\n"
      "A=1\n"
      "x[not a header]\n"
      "  [Second]\r\n"
      "\xA0[Third]x]\n"
      "[ Fourth]\n"
      "[NoClose\n"
      "[]\n"
      "[" +
      x300 + "]\n";
  // The last header is longer than a line: 254 bytes of name are left.
  const std::vector<std::string> expected = {
      "First", "Second", "Third]x", " Fourth", "NoClose", "", std::string(254, 'x')};
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    int found = 0;
    EXPECT_EQ(section_name(text, (int)i, &found), expected[i]);
    EXPECT_EQ(found, 1);
  }
  // An index one past the last header, and any index into an empty text, report not found.
  int found = 1;
  section_name(text, (int)expected.size(), &found);
  EXPECT_EQ(found, 0);
  section_name("", 0, &found);
  EXPECT_EQ(found, 0);
}

// Key rules traced on this text: a key may be followed by '=' or ':' with spaces or tabs around
// it, and a line with no separator ("Delta") is still a key. A separator in the first position
// stays part of the key ("=x=1" gives "=x"). Empty lines and the "\xFF\xFE" line are not keys.
const std::string kKeysText =
    "[D]\n"
    "Alpha=1\n"
    "  Beta : 2\n"
    "\tGamma\t=3\n"
    "Delta\n"
    "=x=1\n"
    "\n"
    "\xFF\xFE\n"
    "Eps:5\r\n"
    "[E]\n"
    "Zeta=6\n"
    "[D]\n"
    "Later=7\n";

TEST(EnumText, KeyNamesOfTheFirstMatchingSection) {
  struct Case {
    const char *section;
    int index;
    int found;
    std::string key;
  };
  // Only the first [D] counts, so "Later" is never listed. Section names match exactly, so "d", an
  // empty name and a null name find nothing.
  const std::vector<Case> cases = {
      {"D", 0, 1, "Alpha"}, {"D", 1, 1, "Beta"}, {"D", 2, 1, "Gamma"}, {"D", 3, 1, "Delta"},
      {"D", 4, 1, "=x"},    {"D", 5, 1, "Eps"},  {"D", 6, 0, ""},      {"E", 0, 1, "Zeta"},
      {"E", 1, 0, ""},      {"", 0, 0, ""},      {nullptr, 0, 0, ""},  {"X", 0, 0, ""},
      {"d", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + " " + std::to_string(c.index));
    int found = -1;
    EXPECT_EQ(key_name(kKeysText, c.section, c.index, &found), c.key);
    EXPECT_EQ(found, c.found);
  }
  // A null output buffer gives not found instead of a write.
  EXPECT_EQ(text_key_name(kKeysText.c_str(), "D", 0, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Values

const std::string kValuesText =
    "[Reader A]\n"                  // 0
    "SerialNumber=  SN-001 \t\r\n"  // 1
    "Serial=short\n"                // 2
    "Location = = port  \t\n"       // 3
    "LocationInformation=1-2.3\n"   // 4
    "\n"                            // 5
    "KeyOnly\n"                     // 6
    "Dup=1\n"                       // 7
    "Dup=2\n"                       // 8
    "High=\xE9t\xE9\x80\n"          // 9
    "Mid=a\x80"
    "b\n"                    // 10
    "Colon::=:x\n"           // 11
    "Spaced=ab  cd\n"        // 12
    "[Reader B]\n"           // 13
    "SerialNumber=SN-002\n"  // 14
    "Empty=\n";              // 15

// Lines of kValuesText are numbered from 0 at the first header, as its trailing comments show.
// Traced on it: repeated separators and surrounding blanks are skipped ("Location = = port" gives
// "port"), and trailing blanks and carriage returns are dropped. The 0xE9 and 0x80 bytes at the
// edges of "High" are trimmed while the 0x80 inside "Mid" is kept. Of two duplicate keys the first
// wins.
TEST(EnumText, FindValueTable) {
  struct Case {
    const char *section;
    const char *key;
    int capacity;
    int line;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"Reader A", "SerialNumber", 256, 1, "SN-001"},
      {"Reader A", "Serial", 256, 2, "short"},
      {"Reader A", "Location", 256, 3, "port"},
      {"Reader A", "LocationInformation", 256, 4, "1-2.3"},
      {"Reader A", "KeyOnly", 256, -1, ""},
      {"Reader A", "Dup", 256, 7, "1"},
      {"Reader A", "High", 256, 9, "t"},
      {"Reader A", "Mid", 256, 10,
       "a\x80"
       "b"},
      {"Reader A", "Colon", 256, 11, "x"},
      {"Reader A", "Spaced", 256, 12, "ab  cd"},
      {"Reader A", "Missing", 256, -1, ""},
      {"Reader A", "Empty", 256, -1, ""},
      {"Reader A", "serialnumber", 256, -1, ""},
      {"Reader B", "SerialNumber", 256, 14, "SN-002"},
      {"Reader B", "Empty", 256, 15, ""},
      {"Reader B", "Dup", 256, -1, ""},
      {"Reader", "SerialNumber", 256, -1, ""},
      {"Reader C", "SerialNumber", 256, -1, ""},
      {"", "SerialNumber", 256, -1, ""},
      {"Reader A", "", 256, -1, ""},
      {"Reader A", nullptr, 256, -1, ""},
      // Without a section name every entry line is searched.
      {nullptr, "Empty", 256, 15, ""},
      // Cut to the capacity first, then trimmed.
      {"Reader A", "SerialNumber", 4, 1, "SN-"},
      {"Reader A", "Spaced", 5, 12, "ab"},
      {"Reader A", "Dup", 1, 7, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + " / " +
                 (c.key ? c.key : "(null)") + " / " + std::to_string(c.capacity));
    // The -2 start proves the call sets the line. Capacity traced: Spaced with capacity 5 keeps 4
    // bytes, "ab  ", then loses its trailing spaces to give "ab". Capacity 1 leaves room only for
    // the terminator, yet the line is still reported.
    int line = -2;
    EXPECT_EQ(find_value(kValuesText, c.section, c.key, c.capacity, &line), c.value);
    EXPECT_EQ(line, c.line);
  }
  // With a null value buffer the lookup still returns the line number.
  EXPECT_EQ(text_find_value(kValuesText.c_str(), "Reader B", "SerialNumber", nullptr, 0), 14);
}

TEST(EnumText, LinesAreNumberedIncludingSkippedAndCutLines) {
  int line = 0;
  EXPECT_EQ(find_value("[D]\n\n   \n\xFF\xFE\nK=v\n", "D", "K", 256, &line), "v");
  EXPECT_EQ(line, 4);

  // The 300-byte line reads as 255 bytes; its rest counts as one more (empty) line.
  const std::string text = "[D]\nK=" + std::string(298, 'v') + "\nNext=ok\n";
  EXPECT_EQ(find_value(text, "D", "K", 512, &line), std::string(253, 'v'));
  EXPECT_EQ(line, 1);
  EXPECT_EQ(find_value(text, "D", "Next", 256, &line), "ok");
  EXPECT_EQ(line, 3);
}

TEST(EnumText, SectionsOfTheSameName) {
  const std::string text =
      "[A]\n"   // 0
      "X=1\n"   // 1
      "[A]\n"   // 2
      "K=2\n"   // 3
      "[B]\n"   // 4
      "K=3\n"   // 5
      "[A]\n"   // 6
      "K=4\n";  // 7
  int line = 0;
  // A second [A] right after the first is passed over; a later one is searched.
  EXPECT_EQ(find_value(text, "A", "K", 256, &line), "4");
  EXPECT_EQ(line, 7);
  EXPECT_EQ(find_value(text, "A", "X", 256, &line), "1");
  EXPECT_EQ(line, 1);
  // Key names and the data list see only the first [A], listing X alone.
  int found = 0;
  EXPECT_EQ(key_name(text, "A", 0, &found), "X");
  key_name(text, "A", 1, &found);
  EXPECT_EQ(found, 0);

  Block block(text);
  int result = 0;
  EXPECT_EQ(data_list(block.data, "A", 256, &result), "X=1\n");
  EXPECT_EQ(result, 1);
}

TEST(EnumText, EmptySectionNameIsNeverSelected) {
  // A header with an empty name is listed by index, but lookups and data lists with an empty
  // section name never select it.
  const std::string text = "[]\nK=v\n";
  int found = 0;
  EXPECT_EQ(section_name(text, 0, &found), "");
  EXPECT_EQ(found, 1);
  int line = 0;
  find_value(text, "", "K", 256, &line);
  EXPECT_EQ(line, -1);
  Block block(text);
  int result = 1;
  EXPECT_EQ(data_list(block.data, "", 256, &result), "");
  EXPECT_EQ(result, 0);
}

TEST(EnumText, GetValueFallsBackOnlyWhenTheKeyIsAbsent) {
  struct Case {
    const char *label;
    const char *key;
    const char *fallback;
    int capacity;
    std::string value;
  };
  // A key-only line reads as absent and takes the fallback. A fallback longer than the capacity is
  // cut to capacity minus one bytes, giving "def" for 4. A null fallback gives an empty string.
  const std::vector<Case> cases = {
      {"present", "Serial", "dflt", 256, "short"},
      {"key-only line reads as absent", "KeyOnly", "dflt", 256, "dflt"},
      {"absent", "Missing", "dflt", 256, "dflt"},
      {"absent, cut default", "Missing", "default-long", 4, "def"},
      {"absent, no default", "Missing", nullptr, 256, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<char> value((size_t)c.capacity, '#');
    text_get_value(kValuesText.c_str(), "Reader A", c.key, value.data(), c.fallback, c.capacity);
    EXPECT_EQ(std::string(value.data()), c.value);
  }
  // A key that is present with an empty value yields that empty value, not the fallback.
  std::vector<char> value(16, '#');
  text_get_value(kValuesText.c_str(), "Reader B", "Empty", value.data(), "dflt", 16);
  EXPECT_EQ(std::string(value.data()), "");
  // This call with a null value buffer has no expectation; it passes when the function writes
  // nothing through the null pointer.
  text_get_value(kValuesText.c_str(), "Reader B", "Empty", nullptr, "dflt", 16);
}

// ---------------------------------------------------------------------------
// Data list and the block

TEST(EnumText, DataListRewritesEachEntryWithItsLookedUpValue) {
  // Each key of the first matching section is written back as key=value with its looked-up value.
  // So "Delta" gains an empty value, and "=x=1" splits into key "=x" and value "1". The result is
  // 1 when a list was written.
  Block block(kKeysText);
  int result = 0;
  EXPECT_EQ(data_list(block.data, "D", 256, &result),
            "Alpha=1\nBeta=2\nGamma=3\nDelta=\n=x=1\nEps=5\n");
  EXPECT_EQ(result, 1);

  // Both "Dup" entries print "1" because each is rewritten through a lookup by key, which returns
  // the first match. Trimming and the kept inner 0x80 follow the lookup rules.
  Block values(kValuesText);
  EXPECT_EQ(data_list(values.data, "Reader A", 512, &result),
            "SerialNumber=SN-001\n"
            "Serial=short\n"
            "Location=port\n"
            "LocationInformation=1-2.3\n"
            "KeyOnly=\n"
            "Dup=1\n"
            "Dup=1\n"
            "High=t\n"
            "Mid=a\x80"
            "b\n"
            "Colon=x\n"
            "Spaced=ab  cd\n");
  EXPECT_EQ(result, 1);
}

TEST(EnumText, DataListCutsAtTheCapacity) {
  Block block(kKeysText);
  struct Case {
    int capacity;
    std::string output;
  };
  // Traced: capacity 10 holds "Alpha=1\n" and "B" plus the terminator, and 9 holds exactly the
  // first entry. Capacity 2 holds one byte, and 1 holds only the terminator, which counts as no
  // list and returns 0.
  const std::vector<Case> cases = {
      {10, "Alpha=1\nB"},
      {9, "Alpha=1\n"},
      {2, "A"},
      {1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    int result = -1;
    EXPECT_EQ(data_list(block.data, "D", c.capacity, &result), c.output);
    EXPECT_EQ(result, c.output.empty() ? 0 : 1);
  }
}

TEST(EnumText, DataListOfAnAbsentOrEmptySection) {
  // "Empty" has a header but no entries and "Missing" has no header; both give an empty list and
  // 0.
  Block block("[Empty]\n[Full]\nK=v\n");
  for (const char *section : {"Empty", "Missing"}) {
    SCOPED_TRACE(section);
    int result = -1;
    EXPECT_EQ(data_list(block.data, section, 64, &result), "");
    EXPECT_EQ(result, 0);
  }
}

TEST(EnumText, DataListWithNullArgumentsWritesNothing) {
  Block block("[D]\nK=v\n");
  char output[16];
  // The '#' fill shows that no null argument leads to a write into the output.
  memset(output, '#', sizeof output);
  EXPECT_EQ(zelkor_enum_get_data_list(nullptr, "D", output, sizeof output), 0);
  EXPECT_EQ(zelkor_enum_get_data_list(block.data, nullptr, output, sizeof output), 0);
  EXPECT_EQ(zelkor_enum_get_data_list(block.data, "D", nullptr, sizeof output), 0);
  EXPECT_EQ(std::string(output, sizeof output), std::string(sizeof output, '#'));
  // Both cleanup names take a null block.
  zelkor_enum_cleanup(nullptr);
  zelkor_usb_enum_cleanup(nullptr);
}

TEST(EnumText, BothExportNamesGiveTheSameList) {
  Block block(kKeysText);
  char pcsc[128], usb[128];
  EXPECT_EQ(zelkor_enum_get_data_list(block.data, "E", pcsc, sizeof pcsc), 1);
  EXPECT_EQ(zelkor_usb_enum_get_data_list(block.data, "E", usb, sizeof usb), 1);
  EXPECT_STREQ(pcsc, "Zeta=6\n");
  EXPECT_STREQ(usb, "Zeta=6\n");

  // A block of the PC/SC size is released through the USB cleanup name, so either cleanup name
  // takes either size.
  char *other = enum_block_alloc(PCSC_ENUM_BLOCK_SIZE);
  ASSERT_NE(other, nullptr);
  zelkor_usb_enum_cleanup(other);
}

TEST(EnumText, TextCutInsideItsLastValueOrWithoutFinalLineFeed) {
  // The last entry has no line feed, yet the list adds one after it.
  Block block("[D]\nA=1\nB=part");
  int result = 0;
  EXPECT_EQ(data_list(block.data, "D", 64, &result), "A=1\nB=part\n");
  EXPECT_EQ(result, 1);

  // A header cut before its ']' still names a section, running to the end of the text.
  Block header_only("[D]\nA=1\n[Cut");
  int found = 0;
  EXPECT_EQ(section_name(header_only.data, 1, &found), "Cut");
  EXPECT_EQ(found, 1);
}

TEST(EnumText, BlocksStartZeroFilled) {
  for (int size : {(int)USB_ENUM_BLOCK_SIZE, (int)PCSC_ENUM_BLOCK_SIZE}) {
    char *block = enum_block_alloc(size);
    ASSERT_NE(block, nullptr);
    // Both sizes must be all zero bytes, which Block relies on to terminate the text it copies.
    EXPECT_EQ(std::string(block, (size_t)size), std::string((size_t)size, '\0'));
    zelkor_enum_cleanup(block);
  }
}

// Texts of arbitrary bytes through every query, with buffers of exactly the
// documented sizes; the sanitizer build checks the memory.
TEST(EnumText, ArbitraryBytesStayWithinTheBuffers) {
  // A fixed seed makes the 300 texts the same on every run, so a failure can be repeated.
  unsigned int seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Bytes that build headers, separators, line ends and a key are drawn for a third of the text.
  // This makes sections and entries common enough to reach the key and value queries.
  const char common[] = "[]=: \t\r\n\n\nKey";
  for (int round = 0; round < 300; round++) {
    std::string text;
    size_t length = next() % 1200;
    for (size_t i = 0; i < length; i++) {
      unsigned int pick = next();
      // Other bytes range over 1 to 255, so the text never holds a zero byte that would end it
      // early.
      char byte = pick % 3 == 0 ? common[pick % (sizeof common - 1)] : (char)(1 + pick % 255);
      text += byte;
    }
    Block block(text);
    for (int index = 0; index < 40; index++) {
      // Names and keys get exactly 256 bytes, terminator included, and values and lists exactly
      // their capacity, so a write past any of them is caught.
      std::vector<char> name(256);
      if (!text_section_name(text.c_str(), index, name.data())) break;
      ASSERT_LT(strlen(name.data()), 256u);
      for (int key_index = 0; key_index < 40; key_index++) {
        std::vector<char> key(256);
        if (!text_key_name(text.c_str(), name.data(), key_index, key.data())) break;
        ASSERT_LT(strlen(key.data()), 256u);
        for (int capacity : {1, 7, 256}) {
          std::vector<char> value((size_t)capacity);
          text_find_value(text.c_str(), name.data(), key.data(), value.data(), capacity);
          // Each result must end inside its buffer, whatever the capacity.
          ASSERT_LT(strlen(value.data()), (size_t)capacity);
        }
      }
      for (int capacity : {1, 33, 600}) {
        std::vector<char> output((size_t)capacity);
        zelkor_enum_get_data_list(block.data, name.data(), output.data(), capacity);
        ASSERT_LT(strlen(output.data()), (size_t)capacity);
      }
    }
  }
}

}  // namespace
