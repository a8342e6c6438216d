// The verbose switch, the banner and the exit convention of both tools.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string>
#include <vector>

#include "tool_shell.h"
#include "zelkor.h"

namespace {

// Every text the library hands to the dialog callback while capture is installed, in the order
// received; library_is_verbose clears it before each probe.
std::vector<std::string> g_messages;

// Dialog callback that only records the text, so a probe can compare the whole sequence of
// messages at once.
int capture(const char *text) {
  g_messages.push_back(text);
  return 0;
}

// The library sends "zelkor_escape : not connected" only with the verbose
// flag on, and needs no reader for it: it shows the flag from outside.
bool library_is_verbose() {
  // Cleared first so that messages left from an earlier probe cannot make the comparison below
  // succeed.
  g_messages.clear();
  zelkor_set_dialog_callback(capture);
  unsigned char buffer[4] = {0};
  uint32_t length = sizeof buffer;
  // A one-byte escape with no reader connected; length starts at 4, the size of buffer, and the
  // reply is not looked at.
  zelkor_escape(buffer, 1, buffer, &length);
  // Unhooked before returning so that library messages sent later in other tests are not appended
  // to g_messages.
  zelkor_set_dialog_callback(nullptr);
  // True only for exactly that one message; with the flag off nothing arrives, the vector stays
  // empty and the result is false.
  return g_messages == std::vector<std::string>{"zelkor_escape : not connected\n"};
}

// One argument list and whether tool_scan_verbose must leave the library's verbose flag on after
// scanning it.
struct VerboseCase {
  std::vector<std::string> arguments;  // after the program name
  bool verbose;
};

// The table shows the switch is matched by its first two characters, "-v" in lower case only, at
// any position: "-verbose" and "-vx" count, "-V", "/v", "v", "-" and "" do not.
TEST(ToolScanVerbose, SwitchRules) {
  const VerboseCase cases[] = {
      {{}, false},
      {{"-"}, false},
      {{"-V"}, false},
      {{"/v"}, false},
      {{"v"}, false},
      {{"-d"}, false},
      {{""}, false},
      {{"-v"}, true},
      {{"-verbose"}, true},
      {{"-vx"}, true},
      {{"-r", "01", "-v"}, true},
      {{"-d", "-v"}, true},
      {{"-v", "-v"}, true},
  };
  for (const VerboseCase &c : cases) {
    // Reset per case so that a true from the previous case cannot carry over into this one.
    zelkor_set_verbose(0);
    // storage owns writable copies of the arguments; argv points into it, so storage must not grow
    // after argv is built.
    std::vector<std::string> storage = {"tool"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The count includes the program name, e.g. 4 for {"tool", "-r", "01", "-v"}.
    tool_scan_verbose((int)storage.size(), argv.data());
    std::string shown;
    for (const std::string &a : c.arguments) shown += "[" + a + "]";
    // shown names the failing case, e.g. "[-r][01][-v]".
    EXPECT_EQ(library_is_verbose(), c.verbose) << shown;
    // No argument is altered.
    for (size_t i = 0; i < c.arguments.size(); i++) EXPECT_EQ(storage[i + 1], c.arguments[i]);
  }
  // Leaves the flag off for the tests that follow.
  zelkor_set_verbose(0);
}

TEST(ToolScanVerbose, ZeroCountLooksAtNothing) {
  zelkor_set_verbose(0);
  char name[] = "-v";
  char *argv[] = {name, name, nullptr};
  // Both calls have "-v" in argv[0] and argv[1], yet a count of 0 or 1 reaches neither as a
  // switch, so argv[0] is never scanned.
  tool_scan_verbose(0, argv);
  tool_scan_verbose(1, argv);
  EXPECT_FALSE(library_is_verbose());
}

// The build line carries the compiler's date, "Mmm dd yyyy": check its form,
// then put a fixed text in its place.
bool is_compiler_date(const std::string &d) {
  // Eleven characters with blanks at positions 3 and 6: a capitalised three-letter month, a
  // two-character day and a four-digit year.
  if (d.size() != 11 || d[3] != ' ' || d[6] != ' ') return false;
  if (!isupper((unsigned char)d[0]) || !islower((unsigned char)d[1]) ||
      !islower((unsigned char)d[2]))
    return false;
  // A single-digit day is padded with a blank, so position 4 may be a blank instead of a digit.
  if (!(d[4] == ' ' || isdigit((unsigned char)d[4])) || !isdigit((unsigned char)d[5])) return false;
  for (int i = 7; i < 11; i++)
    if (!isdigit((unsigned char)d[i])) return false;
  return true;
}

// Captures the banner, checks the text after "\nBuild : " up to the next newline with
// is_compiler_date, and puts "<date>" in its place so whole banners can be compared as fixed text.
std::string banner_of(const char *name, const char *description) {
  testing::internal::CaptureStdout();
  tool_banner(name, description);
  // Flushed so output still buffered in stdout reaches the capture before it is collected.
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string tag = "\nBuild : ";
  size_t at = out.find(tag);
  EXPECT_NE(at, std::string::npos) << out;
  // The failure is already recorded above; the raw output is returned for the caller's message.
  if (at == std::string::npos) return out;
  size_t start = at + tag.size();
  size_t end = out.find('\n', start);
  std::string date = out.substr(start, end - start);
  EXPECT_TRUE(is_compiler_date(date)) << date;
  return out.substr(0, start) + "<date>" + out.substr(end);
}

TEST(ToolBanner, PeltraBannerWhole) {
  EXPECT_EQ(banner_of("peltra", "Display information regarding Norvane PC/SC Reader(s)"),
            "Norvane -- peltra\n"
            "-----------------\n"
            "Display information regarding Norvane PC/SC Reader(s)\n"
            "\n"
            "Build : <date>\n"
            ZELKOR_OWNERSHIP_NOTICE "\n"
            "Go to " ZELKOR_WEB_ADDRESS " for information and updates.\n"
            "\n"
            "\n");
}

// The dash line is as long as the title line: an 11-character prefix plus the name, so "" gives
// 11, "ostrel" (6) gives 17 and the 23-character name gives 34.
TEST(ToolBanner, UnderlineFollowsNameLength) {
  const struct {
    const char *name;
    size_t dashes;
  } cases[] = {{"", 11}, {"ostrel", 17}, {"a-much-longer-tool-name", 34}};
  for (const auto &c : cases) {
    std::string out = banner_of(c.name, "d");
    std::string title = std::string("Norvane -- ") + c.name + "\n";
    // ASSERT stops the case here so the dash line is not read from output that lacks the title.
    ASSERT_EQ(out.compare(0, title.size(), title), 0) << out;
    EXPECT_EQ(out.substr(title.size(), c.dashes + 1), std::string(c.dashes, '-') + "\n") << c.name;
  }
}

// For each code, tool_exit_code must print exactly one newline and hand the same value back.
TEST(ToolExitCode, PrintsOneNewlineAndGivesTheCodeBack) {
  for (int code : {0, 1}) {
    testing::internal::CaptureStdout();
    int result = tool_exit_code(code);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(result, code);
  }
}

}  // namespace
