// Configuration file store on real files: placement of new keys, replacing
// and removing lines, the reading rules, and the guarantee that a change
// which cannot be completed leaves the file exactly as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config_store.h"

namespace {

// Exercises the configuration store on real files in a fresh temporary directory per test. Change
// cases start from a fixture or from no file, apply a list of steps and compare the whole result;
// generated cases add lines longer than one read unit and binary or NUL bytes. Further tests check
// what a rewrite preserves, paths that are directories, FIFOs or too long, and unfinished changes:
// no write access, a file size limit, a full tmpfs. Each must leave the old content and no "~"
// backup. NOBODY is the uid and gid that unprivileged children run as.
const uid_t NOBODY = 65534;

std::string fixture(const std::string &name) {
  // CONFIG_STORE_FIXTURES must be defined at compile time as the directory holding the fixture
  // files.
  return std::string(CONFIG_STORE_FIXTURES) + "/" + name;
}

bool read_file(const std::string &path, std::string *content) {
  // Binary mode and fread keep NUL and non-text bytes intact, which the generated cases rely on.
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // content is cleared only once the file has opened, so a failed open leaves the caller's string
  // as it was.
  content->clear();
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, count);
  fclose(file);
  return true;
}

// Content of a file, or a marker that no file could be read.
std::string contents(const std::string &path) {
  std::string content;
  // The marker makes an absent file show up plainly in an EXPECT_EQ diff instead of looking like
  // an empty file.
  return read_file(path, &content) ? content : std::string("<no file>");
}

void write_file(const std::string &path, const std::string &content) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
  ASSERT_EQ(fclose(file), 0);
}

bool exists(const std::string &path) {
  struct stat status;
  // lstat, so a symbolic link counts as existing even when dangling and is never followed; the
  // backup-link test depends on this.
  return lstat(path.c_str(), &status) == 0;
}

// Runs `body` in a child process and gives its exit code (128 + signal when
// it was killed).
template <typename Body>
int run_in_child(Body body) {
  // Flushing first keeps pending stdio output from being written twice, once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit skips atexit handlers and stdio flushing, so the child never runs the test framework's
  // exit code.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // Example: a child killed by SIGKILL (9) gives 137; -1 means fork or waitpid failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Permission bits do not stop root: the "no write access" cases run as an
// unprivileged user.
bool drop_to_nobody() {
  // Groups and gid are dropped before the uid, because after setuid the process can no longer
  // change them.
  return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created directory's name.
    char pattern[] = "/tmp/ostrel-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/reader.cfg";
    // The backup name is the file's path with "~" appended; most tests check that no such file
    // remains.
    backup_ = path_ + "~";
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors are ignored so that a failed cleanup does not fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
  std::string path_;
  std::string backup_;
};

// ---------------------------------------------------------------------
// Changes: each case starts from a fixture (or no file), applies its steps
// and compares the whole file with the expected one.

enum class Op { Set, Delete, DeleteLine };

// One change: line is used only by DeleteLine and is -1 otherwise; section defaults to "raw".
struct Step {
  Op op;
  const char *key;
  const char *value;
  int line;
  const char *section;
};

Step set(const char *key, const char *value, const char *section = "raw") {
  return {Op::Set, key, value, -1, section};
}
Step del(const char *key, const char *section = "raw") {
  return {Op::Delete, key, "", -1, section};
}
Step del_line(int line) { return {Op::DeleteLine, "", "", line, "raw"}; }

// Return values are ignored; each case is judged only by the file left behind.
void apply_steps(const std::string &path, const std::vector<Step> &steps) {
  for (const Step &step : steps) {
    switch (step.op) {
      case Op::Set:
        cfg_set_key(path.c_str(), step.section, step.key, step.value);
        break;
      case Op::Delete:
        cfg_delete_key(path.c_str(), step.section, step.key);
        break;
      case Op::DeleteLine:
        cfg_delete_line(path.c_str(), step.line);
        break;
    }
  }
}

// NO_FILE and UNCHANGED are compared by address, not content, so cases must use these constants
// and not a literal of their own.
const char *const NO_FILE = nullptr;
const char *const UNCHANGED = "";

struct FileCase {
  const char *name;
  const char *input;  // fixture, or NO_FILE
  std::vector<Step> steps;
  const char *expected;  // fixture, UNCHANGED or NO_FILE
  bool stale_backup;     // a "~" file is there before the change
};

std::string case_name(const char *name) { return name; }

void PrintTo(const FileCase &c, std::ostream *out) { *out << c.name; }

class FileCaseTest : public StoreDir, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileCaseTest, GivesExpectedFile) {
  const FileCase &c = GetParam();
  std::string input;
  // With NO_FILE nothing is written and input stays empty.
  if (c.input != NO_FILE) {
    ASSERT_TRUE(read_file(fixture(c.input), &input)) << c.input;
    write_file(path_, input);
  }
  if (c.stale_backup) write_file(backup_, "stale backup\n");

  apply_steps(path_, c.steps);

  if (c.expected == NO_FILE) {
    EXPECT_FALSE(exists(path_));
  } else {
    // UNCHANGED expects the input bytes back unchanged.
    std::string expected = input;
    if (c.expected != UNCHANGED) {
      ASSERT_TRUE(read_file(fixture(c.expected), &expected)) << c.expected;
    }
    EXPECT_EQ(contents(path_), expected);
  }
  // Even cases that start with a stale backup must end with none.
  EXPECT_FALSE(exists(backup_));
}

// A missing file stays missing when set to an empty value or only deleted from. equal_value and
// empty_value must leave every byte as it was. del_line(4) must give the same file as deleting key
// 02. A missing key, a missing section, and the key "0" (a prefix of 02) all change nothing. Line
// indices 8 and -1 change nothing in delete.cfg.
const FileCase FILE_CASES[] = {
    {"section_at_end", "section_at_end.cfg", {set("03", "CC")}, "section_at_end.expected", true},
    {"section_then_other",
     "section_then_other.cfg",
     {set("03", "CC")},
     "section_then_other.expected",
     false},
    {"blank_line_in_section",
     "blank_line_in_section.cfg",
     {set("03", "CC")},
     "blank_line_in_section.expected",
     false},
    {"header_last_line",
     "header_last_line.cfg",
     {set("01", "AA")},
     "header_last_line.expected",
     false},
    {"header_then_comment_no_newline",
     "header_no_newline.cfg",
     {set("01", "AA")},
     "header_no_newline.expected",
     false},
    {"header_alone_no_newline",
     "header_alone_no_newline.cfg",
     {set("01", "AA")},
     "header_alone_no_newline.expected",
     false},
    {"no_section", "no_section.cfg", {set("01", "AA")}, "no_section.expected", false},
    {"no_section_no_newline",
     "no_section_no_newline.cfg",
     {set("01", "AA")},
     "no_section_no_newline.expected",
     false},
    {"no_file",
     NO_FILE,
     {set("01", "AA"), set("02", "BB"), set("03", "CC")},
     "new_file_three_keys.expected",
     true},
    {"no_file_empty_value", NO_FILE, {set("01", "")}, NO_FILE, false},
    {"no_file_delete", NO_FILE, {del("01"), del_line(0)}, NO_FILE, false},
    {"repeated_sections",
     "repeated_sections.cfg",
     {set("02", "CC"), set("03", "DD")},
     "repeated_sections.expected",
     false},
    {"replace_in_place",
     "replace_in_place.cfg",
     {set("02", "DD")},
     "replace_in_place.expected",
     true},
    {"replace_last_no_newline",
     "replace_last_no_newline.cfg",
     {set("01", "BB")},
     "replace_last_no_newline.expected",
     false},
    {"insert_before_last_no_newline",
     "replace_last_no_newline.cfg",
     {set("02", "BB")},
     "insert_before_last_no_newline.expected",
     false},
    {"equal_value", "replace_in_place.cfg", {set("02", "BB"), set("01", "AA")}, UNCHANGED, false},
    {"empty_value", "empty_value.cfg", {set("01", ""), set("02", "")}, UNCHANGED, false},
    {"delete", "delete.cfg", {del("02")}, "delete.expected", true},
    {"delete_missing", "delete.cfg", {del("04"), del("02", "none"), del("0")}, UNCHANGED, false},
    {"delete_line", "delete.cfg", {del_line(4)}, "delete.expected", false},
    {"delete_line_outside", "delete.cfg", {del_line(8), del_line(-1)}, UNCHANGED, false},
    {"crlf",
     "crlf.cfg",
     {set("01", "DD"), set("03", "CC"), set("02", "BB")},
     "crlf.expected",
     false},
    {"white_space",
     "white_space.cfg",
     {set("0A", "1F"), set("01", "AB"), set("04", "AABB")},
     "white_space.expected",
     false},
};

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Fixtures, FileCaseTest, ::testing::ValuesIn(FILE_CASES),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                           return case_name(info.param.name);
                         });

// Cases whose files are awkward to keep in the tree: lines longer than one
// read unit, binary and NUL bytes.
struct TextCase {
  const char *name;
  std::string input;
  std::vector<Step> steps;
  std::string expected;
};

std::string repeat(char c, size_t count) { return std::string(count, c); }

std::vector<TextCase> text_cases() {
  const std::string a700 = repeat('A', 700);
  const std::string b700 = repeat('B', 700);
  const std::string z100k = repeat('z', 100000);
  // "02=" and 636 digits fill a read unit exactly; the newline is a unit of
  // its own.
  const std::string b636 = repeat('B', 636);
  // static because set() keeps only the pointer: a local string would be destroyed when text_cases
  // returns and the Step would point at freed memory.
  static const std::string a636 = repeat('A', 636);
  // Explicit lengths keep the embedded NULs: 24 and 30 bytes, the expected file being longer by
  // the 6 bytes of "03=DD\n".
  const std::string nul_file("[raw]\n01=A\0B\n\0[x]\n02=CC\n", 24);
  const std::string nul_expected("[raw]\n01=A\0B\n\0[x]\n03=DD\n02=CC\n", 30);
  // A new key goes before the last line of a section that runs to the end of the file, as in
  // long_last_line. The NUL case shows a line starting with NUL is not read as the [x] header. A
  // read unit holds 639 characters: "01=" plus 700 is 703, so long_line_delete_by_tail_unit
  // deleting index 2 removes the line spanning 1 and 2. "#" plus 638 fills a unit, so "[raw]"
  // starts the next one still as comment. one_100k_line has no final newline, so one is added
  // before the new section.
  return {
      {"long_last_line",
       "[raw]\n01=AA\n02=" + b700 + "\n",
       {set("03", "CC")},
       "[raw]\n01=AA\n03=CC\n02=" + b700 + "\n"},
      {"unit_boundary_last_line",
       "[raw]\n01=AA\n02=" + b636 + "\n",
       {set("03", "CC")},
       "[raw]\n01=AA\n03=CC\n02=" + b636 + "\n"},
      {"long_line_then_header",
       "[raw]\n01=" + a700 + "\n[x]\n",
       {set("02", "BB")},
       "[raw]\n01=" + a700 + "\n02=BB\n[x]\n"},
      {"long_header_line",
       "[raw] " + a700 + "\n",
       {set("01", "AA")},
       "[raw] " + a700 + "\n01=AA\n"},
      {"long_key_line_replaced",
       "[raw]\n01=" + a700 + "\n02=BB\n",
       {set("01", "CC")},
       "[raw]\n01=CC\n02=BB\n"},
      // The first unit's value is only a prefix of the line: not equal.
      {"long_key_line_prefix_value",
       "[raw]\n01=" + a700 + "\n02=BB\n",
       {set("01", a636.c_str())},
       "[raw]\n01=" + repeat('A', 636) + "\n02=BB\n"},
      {"long_key_line_deleted", "[raw]\n01=" + a700 + "\n02=BB\n", {del("01")}, "[raw]\n02=BB\n"},
      {"long_line_delete_by_tail_unit",
       "[raw]\n01=" + a700 + "\n02=BB\n",
       {del_line(2)},
       "[raw]\n02=BB\n"},
      // The tail of a long comment is comment, even when it looks like a
      // header.
      {"long_comment_tail",
       "#" + repeat('x', 638) + "[raw]\n01=AA\n",
       {set("02", "BB")},
       "#" + repeat('x', 638) + "[raw]\n01=AA\n[raw]\n02=BB\n"},
      {"binary_bytes",
       "\x01\x02garbage\xff\xfe\n[raw]\n01=AA\n\x80\x81\n",
       {set("02", "BB")},
       "\x01\x02garbage\xff\xfe\n[raw]\n01=AA\n02=BB\n\x80\x81\n"},
      {"nul_bytes", nul_file, {set("03", "DD")}, nul_expected},
      {"one_100k_line", z100k, {set("01", "AA")}, z100k + "\n[raw]\n01=AA\n"},
      {"long_key_line_100k",
       "[raw]\n01=" + z100k + "\n",
       {set("02", "BB")},
       "[raw]\n02=BB\n01=" + z100k + "\n"},
  };
}

void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

class TextCaseTest : public StoreDir, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextCaseTest, GivesExpectedFile) {
  const TextCase &c = GetParam();
  write_file(path_, c.input);
  apply_steps(path_, c.steps);
  EXPECT_EQ(contents(path_), c.expected);
  EXPECT_FALSE(exists(backup_));
}

INSTANTIATE_TEST_SUITE_P(Generated, TextCaseTest, ::testing::ValuesIn(text_cases()),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                           return case_name(info.param.name);
                         });

// ---------------------------------------------------------------------
// Reading: line index and value of a key.

struct FindCase {
  // capacity is how many bytes cfg_find_key may write; index is the expected line index, counting
  // from 0, or -1 when the key is not found.
  const char *file;
  const char *section;
  const char *key;
  int capacity;
  int index;
  const char *value;
};

void PrintTo(const FindCase &c, std::ostream *out) {
  *out << c.file << " [" << (c.section != nullptr ? c.section : "(null)") << "] " << c.key
       << " capacity " << c.capacity;
}

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, GivesIndexAndValue) {
  const FindCase &c = GetParam();
  char value[64];
  // Prefilled with 'X' so that any byte written at or past capacity shows.
  memset(value, 'X', sizeof value);
  // Not-found cases also expect an empty text, so the buffer is written even when the result is
  // -1.
  EXPECT_EQ(cfg_find_key(fixture(c.file).c_str(), c.section, c.key, value, c.capacity), c.index);
  EXPECT_STREQ(value, c.value);
  // Nothing is written past the capacity.
  for (size_t i = static_cast<size_t>(c.capacity); i < sizeof value; ++i)
    ASSERT_EQ(value[i], 'X') << "byte " << i;
}

// Key 04 gives "AA" with capacity 3 and only the NUL with capacity 1, index 4 either way. Section
// names are case-sensitive, and "[ raw]" is not "[raw]". A null section reaches keys before the
// first header. An empty section or key name never matches.
const FindCase FIND_CASES[] = {
    {"white_space.cfg", "raw", "01", 64, 1, "AB"},
    {"white_space.cfg", "raw", "02", 64, 2, "CD"},
    {"white_space.cfg", "raw", "03", 64, 3, "EF"},
    {"white_space.cfg", "raw", "04", 64, 4, "AABB"},
    {"white_space.cfg", "raw", "04", 3, 4, "AA"},
    {"white_space.cfg", "raw", "04", 1, 4, ""},
    {"white_space.cfg", "raw", "05", 64, -1, ""},  // comment
    {"white_space.cfg", "raw", "06", 64, -1, ""},  // comment after blanks
    {"white_space.cfg", "raw", "07", 64, -1, ""},  // key without separator
    {"white_space.cfg", "raw", "08", 64, 8, ""},   // empty value
    {"white_space.cfg", "raw", "0A", 64, -1, ""},  // keys are case-sensitive
    {"white_space.cfg", "raw", "0a", 64, 9, "12"},
    {"white_space.cfg", "raw", "0C", 64, -1, ""},  // line begins 0C2
    {"white_space.cfg", "raw", "09", 64, -1, ""},  // "[ raw]" is another section
    {"white_space.cfg", "raw", "0B", 64, -1, ""},  // "[RAW]" is another section
    {"white_space.cfg", "RAW", "0B", 64, 14, "88"},
    {"white_space.cfg", "", "01", 64, -1, ""},
    {"white_space.cfg", "raw", "", 64, -1, ""},
    {"at_values.cfg", "raw", "01", 64, 1, "@a"},
    {"at_values.cfg", "raw", "02", 64, 2, "@x"},
    {"at_values.cfg", "raw", "03", 64, 3, "@hello world"},
    {"at_values.cfg", "raw", "04", 64, 4, "@"},
    {"crlf.cfg", "raw", "02", 64, 2, "BB"},
    {"repeated_sections.cfg", "raw", "02", 64, 5, "BB"},
    {"same_header_twice.cfg", "raw", "02", 64, -1, ""},
    {"section_then_other.cfg", "other", "01", 64, 6, "11"},
    {"before_header.cfg", "raw", "01", 64, 2, "AA"},
    {"before_header.cfg", nullptr, "01", 64, 0, "00"},
    // The rest of a long line is never a header or a key line.
    {"long_lines.cfg", "raw", "01", 64, -1, ""},
    {"long_lines.cfg", "raw", "02", 64, -1, ""},
    {"long_lines.cfg", "raw", "05", 64, 4,
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    {"long_lines.cfg", "raw", "06", 64, 6, "CC"},
    {"missing.cfg", "raw", "01", 64, -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FindTest, ::testing::ValuesIn(FIND_CASES));

TEST(FindKey, WithoutBufferGivesIndexOnly) {
  // A null buffer, or capacity 0, gives the index without writing anything.
  EXPECT_EQ(cfg_find_key(fixture("white_space.cfg").c_str(), "raw", "03", nullptr, 64), 3);
  char untouched[4] = "abc";
  EXPECT_EQ(cfg_find_key(fixture("white_space.cfg").c_str(), "raw", "03", untouched, 0), 3);
  EXPECT_STREQ(untouched, "abc");
}

struct SectionEndCase {
  const char *file;
  const char *section;
  int index;
};

void PrintTo(const SectionEndCase &c, std::ostream *out) {
  *out << c.file << " [" << c.section << "]";
}

class SectionEndTest : public ::testing::TestWithParam<SectionEndCase> {};

TEST_P(SectionEndTest, GivesInsertionPoint) {
  const SectionEndCase &c = GetParam();
  // The result is the line index where a new key of the section goes, or -1 when the section, its
  // name or the file is missing.
  EXPECT_EQ(cfg_find_section_end(fixture(c.file).c_str(), c.section), c.index);
}

const SectionEndCase SECTION_END_CASES[] = {
    {"section_at_end.cfg", "raw", 3},      // before the last line
    {"section_then_other.cfg", "raw", 3},  // after the last key line
    {"header_last_line.cfg", "raw", 3},    // after the header
    {"header_no_newline.cfg", "raw", 3},   // after the header, comments skipped
    {"repeated_sections.cfg", "raw", 2},   // the first section only
    {"no_section.cfg", "raw", -1},        {"missing.cfg", "raw", -1},
    {"section_at_end.cfg", "", -1},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, SectionEndTest, ::testing::ValuesIn(SECTION_END_CASES));

TEST(GetKey, DefaultOnlyForMissingKeyOrFile) {
  const std::string file = fixture("white_space.cfg");
  char value[16];
  cfg_get_key(file.c_str(), "raw", "02", value, "dflt", sizeof value);
  EXPECT_STREQ(value, "CD");
  // A key present with an empty value gives "" and not the default.
  cfg_get_key(file.c_str(), "raw", "08", value, "dflt", sizeof value);
  EXPECT_STREQ(value, "");
  cfg_get_key(file.c_str(), "raw", "7F", value, "dflt", sizeof value);
  EXPECT_STREQ(value, "dflt");
  // The default is cut to capacity: 5 bytes hold "long" and the NUL.
  cfg_get_key(fixture("missing.cfg").c_str(), "raw", "02", value, "long default", 5);
  EXPECT_STREQ(value, "long");
  // A null default gives an empty text.
  cfg_get_key(file.c_str(), "raw", "7F", value, nullptr, sizeof value);
  EXPECT_STREQ(value, "");
  // Passes only if a null buffer is accepted without a write.
  cfg_get_key(file.c_str(), "raw", "02", nullptr, "dflt", sizeof value);  // no buffer
}

// Not the CopyCase of test_bounded_text.cpp; each sits in its own file's anonymous namespace.
struct CopyCase {
  const char *source;
  int capacity;
  const char *copied;  // null: destination untouched
  int result;
};

void PrintTo(const CopyCase &c, std::ostream *out) {
  *out << "\"" << c.source << "\" capacity " << c.capacity;
}

class CopyTextTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTextTest, CopiesWithinCapacity) {
  const CopyCase &c = GetParam();
  char destination[16];
  memset(destination, '#', sizeof destination);
  // The result is the source length whatever the capacity; capacity 0 writes no byte, not even a
  // NUL.
  EXPECT_EQ(cfg_copy_text(destination, c.source, c.capacity), c.result);
  if (c.copied == nullptr) {
    EXPECT_EQ(destination[0], '#');
  } else {
    EXPECT_STREQ(destination, c.copied);
  }
  for (size_t i = static_cast<size_t>(c.capacity); i < sizeof destination; ++i)
    ASSERT_EQ(destination[i], '#') << "byte " << i;
}

const CopyCase COPY_CASES[] = {
    {"abcdef", 4, "abc", 6},
    {"abcdef", 0, nullptr, 6},
    {"abcdef", 7, "abcdef", 6},
    {"abcdef", 1, "", 6},
    {"", 4, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyTextTest, ::testing::ValuesIn(COPY_CASES));

TEST_F(StoreDir, FileExistsCountsDirectories) {
  // A directory counts as existing; a missing file and a null path give 0.
  EXPECT_EQ(cfg_file_exists(dir_.c_str()), 1);
  EXPECT_EQ(cfg_file_exists(path_.c_str()), 0);
  write_file(path_, "");
  EXPECT_EQ(cfg_file_exists(path_.c_str()), 1);
  EXPECT_EQ(cfg_file_exists(nullptr), 0);
}

// ---------------------------------------------------------------------
// What a rewrite keeps: permission bits, owner, links; what it leaves alone.

TEST_F(StoreDir, RewriteKeepsModeAndOwner) {
  // Giving a file to another user needs root, hence the skip.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to uid 65534";
  write_file(path_, "[raw]\n01=AA\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(chown(path_.c_str(), NOBODY, NOBODY), 0);
  cfg_set_key(path_.c_str(), "raw", "01", "BB");
  EXPECT_EQ(contents(path_), "[raw]\n01=BB\n");
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_uid, NOBODY);
  EXPECT_EQ(status.st_gid, NOBODY);
}

TEST_F(StoreDir, NewFileTakesModeFromUmask) {
  // 027 removes group write and all access for others: 0666 masked by it gives 0640, the mode the
  // new file must have.
  mode_t old_mask = umask(027);
  cfg_set_key(path_.c_str(), "raw", "01", "AA");
  umask(old_mask);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(StoreDir, EqualValueTouchesNothing) {
  // The trailing comment is not part of the value, so setting AABB is no change.
  write_file(path_, "[raw]\n01=AABB # note\n");
  write_file(backup_, "older backup\n");
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  cfg_set_key(path_.c_str(), "raw", "01", "AABB");
  struct stat after;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // The same inode and modification time show the file was neither replaced nor rewritten; the
  // older backup also stays.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(contents(path_), "[raw]\n01=AABB # note\n");
  EXPECT_EQ(contents(backup_), "older backup\n");
}

TEST_F(StoreDir, SymbolicLinkStaysLink) {
  const std::string target = dir_ + "/real.cfg";
  write_file(target, "[raw]\n01=AA\n");
  // A relative link target, resolved from the link's own directory.
  ASSERT_EQ(symlink("real.cfg", path_.c_str()), 0);
  cfg_set_key(path_.c_str(), "raw", "02", "BB");
  cfg_delete_key(path_.c_str(), "raw", "01");
  struct stat status;
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  // Both changes land in the target while path_ stays a link, and no backup appears next to either
  // name.
  EXPECT_EQ(contents(target), "[raw]\n02=BB\n");
  EXPECT_FALSE(exists(backup_));
  EXPECT_FALSE(exists(target + "~"));
}

// An older backup that cannot be removed: the file must survive.
TEST_F(StoreDir, UndeletableBackupKeepsFile) {
  write_file(path_, "[raw]\n01=AA\n");
  // A non-empty directory under the backup name cannot be removed like a file, so both changes
  // must give up.
  ASSERT_EQ(mkdir(backup_.c_str(), 0755), 0);
  write_file(backup_ + "/inside", "x");
  cfg_set_key(path_.c_str(), "raw", "01", "BB");
  cfg_delete_key(path_.c_str(), "raw", "01");
  EXPECT_EQ(contents(path_), "[raw]\n01=AA\n");
  EXPECT_EQ(contents(backup_ + "/inside"), "x");
}

// An older backup that is a link must not lead the write elsewhere.
TEST_F(StoreDir, BackupLinkIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  write_file(victim, "keep me\n");
  write_file(path_, "[raw]\n01=AA\n");
  ASSERT_EQ(symlink(victim.c_str(), backup_.c_str()), 0);
  cfg_set_key(path_.c_str(), "raw", "01", "BB");
  EXPECT_EQ(contents(path_), "[raw]\n01=BB\n");
  EXPECT_EQ(contents(victim), "keep me\n");
  // The link itself is gone, and victim's content shows nothing was written through it.
  EXPECT_FALSE(exists(backup_));
}

// ---------------------------------------------------------------------
// Paths that are not configuration files.

void every_operation(const std::string &path) {
  char value[16];
  // Every reader reports absence and cfg_get_key falls back to the default; the writers must leave
  // the path as it was.
  EXPECT_EQ(cfg_find_key(path.c_str(), "raw", "01", value, sizeof value), -1);
  EXPECT_EQ(cfg_find_section_end(path.c_str(), "raw"), -1);
  cfg_get_key(path.c_str(), "raw", "01", value, "dflt", sizeof value);
  EXPECT_STREQ(value, "dflt");
  cfg_set_key(path.c_str(), "raw", "01", "AA");
  cfg_delete_key(path.c_str(), "raw", "01");
  cfg_delete_line(path.c_str(), 0);
}

TEST_F(StoreDir, DirectoryAsFile) {
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  write_file(path_ + "/inside", "x");
  every_operation(path_);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(contents(path_ + "/inside"), "x");
  EXPECT_FALSE(exists(backup_));
}

TEST_F(StoreDir, FifoAsFileDoesNotBlock) {
  // Opening a FIFO for reading waits for a writer, so a store that opened it that way would hang
  // this test.
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  every_operation(path_);
  struct stat status;
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_FALSE(exists(backup_));
}

// A path of `length` characters below `base`, its directories created.
std::string path_of_length(const std::string &base, size_t length) {
  std::string path = base;
  // Each pass adds a 200-character component ("/" and 199 'd's) while more than 201 characters
  // remain, leaving a final "/" and 1 to 200 'f's. Example: from the 24-character temporary base,
  // 700 adds three components to reach 624, then "/" and 75 'f's. length must exceed base.size() +
  // 1, as the arithmetic is unsigned.
  while (length - path.size() > 201) {
    path += "/" + repeat('d', 199);
    // The mkdir result is ignored; a failure shows up later when the file is written.
    mkdir(path.c_str(), 0755);
  }
  return path + "/" + repeat('f', length - path.size() - 1);
}

TEST_F(StoreDir, LongestPathIsEdited) {
  const std::string path = path_of_length(dir_, CFG_PATH_MAX);
  // The assertion holds only while CFG_PATH_MAX is 638.
  ASSERT_EQ(path.size(), 638u);
  cfg_set_key(path.c_str(), "raw", "01", "AA");
  cfg_set_key(path.c_str(), "raw", "02", "BB");
  // 02=BB lands before the section's last line, 01=AA.
  EXPECT_EQ(contents(path), "[raw]\n02=BB\n01=AA\n");
  EXPECT_FALSE(exists(path + "~"));
}

TEST_F(StoreDir, TooLongPathIsNotEdited) {
  // One character past the limit, and well past it.
  for (size_t length : {size_t(CFG_PATH_MAX + 1), size_t(700)}) {
    const std::string path = path_of_length(dir_, length);
    ASSERT_EQ(path.size(), length);
    every_operation(path);
    // Writers on a too-long path must not create the file.
    EXPECT_FALSE(exists(path));

    write_file(path, "[raw]\n01=AA\n");
    cfg_set_key(path.c_str(), "raw", "01", "BB");
    cfg_set_key(path.c_str(), "raw", "02", "BB");
    cfg_delete_key(path.c_str(), "raw", "01");
    // An existing file at such a path stays as it was, and no backup is left.
    EXPECT_EQ(contents(path), "[raw]\n01=AA\n");
    EXPECT_FALSE(exists(path + "~"));
    // Reading needs no backup name.
    EXPECT_EQ(cfg_find_key(path.c_str(), "raw", "01", nullptr, 0), 1);
  }
}

// ---------------------------------------------------------------------
// Faults: a change that cannot be completed leaves the exact old content and
// no backup.

const char *const ORIGINAL = "# reader one\n[raw]\n01=AA\n02=BB\n";

struct AccessCase {
  const char *name;
  mode_t dir_mode;
  mode_t file_mode;  // 0: no file
  Op op;
  const char *expected;  // null: the original content (or still no file)
};

void PrintTo(const AccessCase &c, std::ostream *out) { *out << c.name; }

class AccessTest : public StoreDir, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, AsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a part as uid 65534";
  const AccessCase &c = GetParam();
  // File and directory both belong to NOBODY, so once the child drops to that user only the mode
  // bits decide access.
  if (c.file_mode != 0) {
    write_file(path_, ORIGINAL);
    ASSERT_EQ(chown(path_.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.file_mode), 0);
  }
  ASSERT_EQ(chown(dir_.c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(chmod(dir_.c_str(), c.dir_mode), 0);

  const std::string path = path_;
  int code = run_in_child([&path, &c] {
    // 99 marks a failed drop; the ASSERT below then fails the case.
    if (!drop_to_nobody()) return 99;
    if (c.op == Op::Set)
      cfg_set_key(path.c_str(), "raw", "03", "CC");
    else
      cfg_delete_key(path.c_str(), "raw", "01");
    return 0;
  });
  ASSERT_EQ(code, 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);

  // No file before and none expected: no new file may have appeared.
  if (c.file_mode == 0 && c.expected == nullptr) {
    EXPECT_FALSE(exists(path_));
  } else {
    EXPECT_EQ(contents(path_), c.expected != nullptr ? c.expected : ORIGINAL);
    struct stat status;
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    if (c.file_mode != 0) {
      // A change that went through must keep the file's mode.
      EXPECT_EQ(status.st_mode & 07777, c.file_mode);
    }
  }
  EXPECT_FALSE(exists(backup_));
}

// In the read_only_dir cases the file stays writable by NOBODY, yet no change is expected. Mode
// 0200 makes the file write-only, so it cannot be read. writable_set puts 03=CC before the
// section's last line, 02=BB.
const AccessCase ACCESS_CASES[] = {
    // The same user where writing is allowed: the change is made.
    {"writable_set", 0755, 0644, Op::Set, "# reader one\n[raw]\n01=AA\n03=CC\n02=BB\n"},
    {"writable_delete", 0755, 0644, Op::Delete, "# reader one\n[raw]\n02=BB\n"},
    {"writable_new_file", 0755, 0, Op::Set, "[raw]\n03=CC\n"},
    {"read_only_dir_set", 0555, 0644, Op::Set, nullptr},
    {"read_only_dir_delete", 0555, 0644, Op::Delete, nullptr},
    {"read_only_dir_new_file", 0555, 0, Op::Set, nullptr},
    {"read_only_file_set", 0755, 0444, Op::Set, nullptr},
    {"read_only_file_delete", 0755, 0444, Op::Delete, nullptr},
    {"unreadable_file_set", 0755, 0200, Op::Set, nullptr},
    {"unreadable_file_delete", 0755, 0200, Op::Delete, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Modes, AccessTest, ::testing::ValuesIn(ACCESS_CASES),
                         [](const ::testing::TestParamInfo<AccessCase> &info) {
                           return case_name(info.param.name);
                         });

// A file of 20 key lines of 400 characters each.
std::string big_config() {
  // Each line is two hex digits, "=", 400 'A's and a newline, 404 bytes in all, so the file is 6 +
  // 20 × 404 = 8086 bytes with keys 01 to 14 in hex.
  std::string text = "[raw]\n";
  for (int i = 1; i <= 20; ++i) {
    char key[8];
    snprintf(key, sizeof key, "%02X=", i);
    text += key + repeat('A', 400) + "\n";
  }
  return text;
}

// The file size limit stops the new content part way through (a file
// larger than the output buffer) or at the last flush (a small file).
TEST_F(StoreDir, WriteFailingPartWay) {
  const std::string value = repeat('B', 600);
  for (const std::string &original : {big_config(), std::string("[raw]\n01=AA\n")}) {
    // The limit allows only 100 bytes of growth, and the new 7F line alone adds 604, so no change
    // fits. RLIM_INFINITY repeats the same steps as a control.
    for (rlim_t limit : {rlim_t(original.size() + 100), rlim_t(RLIM_INFINITY)}) {
      SCOPED_TRACE("size " + std::to_string(original.size()) + " limit " + std::to_string(limit));
      write_file(path_, original);
      const std::string path = path_;
      int code = run_in_child([&path, &value, limit] {
        // Ignoring SIGXFSZ turns an over-limit write into an error return instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit size_limit = {limit, limit};
        // The limit applies to the child only; the parent checks the file without it.
        if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return 99;
        cfg_set_key(path.c_str(), "raw", "7F", value.c_str());
        cfg_set_key(path.c_str(), "raw", "01", value.c_str());
        return 0;
      });
      ASSERT_EQ(code, 0);
      EXPECT_FALSE(exists(backup_));
      if (limit != RLIM_INFINITY) {
        EXPECT_EQ(contents(path_), original);
      } else {
        // Without the limit the same changes go through.
        char found[CFG_LINE_SIZE];
        EXPECT_NE(cfg_find_key(path_.c_str(), "raw", "7F", found, sizeof found), -1);
        // The 600-character value must come back whole.
        EXPECT_EQ(std::string(found), value);
        EXPECT_NE(cfg_find_key(path_.c_str(), "raw", "01", found, sizeof found), -1);
        EXPECT_EQ(std::string(found), value);
      }
    }
  }
}

// A full file system: a small tmpfs in a private mount namespace.
TEST_F(StoreDir, FullDisk) {
  const std::string dir = dir_;
  int code = run_in_child([&dir] {
    // 77 becomes a skip below when the child cannot get its own mount namespace.
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Making every mount private first keeps the tmpfs from propagating back to the parent. The 64
    // KiB tmpfs is mounted over dir and hides its contents from the child only.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      return 77;
    const std::string path = dir + "/reader.cfg";
    std::string original = "[raw]\n";
    // Each line is 400 bytes, so the file is 6 + 100 × 400 = 40006 bytes, more than half of the 64
    // KiB, leaving no room for a second full copy.
    for (int i = 0; i < 100; ++i) original += "01=" + repeat('C', 396) + "\n";
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(original.data(), 1, original.size(), file) != original.size() ||
        fclose(file) != 0)
      return 3;
    cfg_set_key(path.c_str(), "raw", "02", "DD");
    cfg_delete_key(path.c_str(), "raw", "01");
    // The child checks the result itself, because the tmpfs and its file are gone once it exits.
    if (contents(path) != original) return 1;
    if (exists(path + "~")) return 2;
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(code, 0) << "1: content changed, 2: backup left, 3: setup failed";
}

}  // namespace
