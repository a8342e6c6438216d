// The message sink and the verbose flag: what reaches the sink, byte for
// byte, and what the default sink prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "escape.h"
#include "fake_pcsc.h"
#include "messages.h"
#include "zelkor.h"

using fake::bytes;
using fake::ok;

namespace {

// Scripted answer for the control call that zelkor_connect_reader makes after connecting; with it
// the connect returns 1 and the check line reads 00400000, as the default-sink test shows.
const fake::Answer kFeatureAnswer = ok(bytes({0x00, 0x00, 0x40, 0x00, 0x00}));

// Runs before any test changes the sink or the flag: the state at load.
class LoadState : public ::testing::Environment {
 public:
  // Registered as a global environment, so it runs once before the first test and sees the sink
  // and verbose flag as the library starts with them.
  void SetUp() override {
    fake::reset();
    // A refused connect makes zelkor_escape_reader return 0 and send its connect report, which
    // goes out even with verbose off.
    fake::script.connect.push_back(SCARD_E_UNKNOWN_READER);
    const unsigned char command[1] = {0x50};
    unsigned char response[5] = {0};
    uint32_t length = sizeof response;
    ::testing::internal::CaptureStdout();
    // The reader name carries %s and %d; it reaches the output as an argument, never as a format.
    int result = zelkor_escape_reader("100%s %d reader", command, 1, response, &length);
    std::string printed = ::testing::internal::GetCapturedStdout();
    // -2146435063 is 0x80100009 read as a signed 32-bit value: 2148532233 - 4294967296.
    EXPECT_EQ(result, 0);
    // Default sink, verbose off: only the always-sent report, "%" kept as is.
    EXPECT_EQ(printed, "SCardConnect(100%s %d reader) : -2146435063 (80100009)\n");
    EXPECT_EQ(fake::leftovers(), "");
  }
};

::testing::Environment *const load_state = ::testing::AddGlobalTestEnvironment(new LoadState);

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset_library();
  }
  void TearDown() override {
    // Restores the capture sink and verbose off after each test, because several tests install
    // another sink or flag.
    zelkor_set_dialog_callback(fake::capture_sink);
    zelkor_set_verbose(0);
    EXPECT_EQ(fake::leftovers(), "");
  }

  // Makes `name` current without leaving anything in the record.
  void make_current(const char *name) {
    // Queues the feature answer so the connect succeeds, then fake::reset() drops the record and
    // trace; the library still holds `name` as current, so a later zelkor_disconnect reports it.
    fake::script.control.push_back(kFeatureAnswer);
    zelkor_connect_reader(name);
    fake::reset();
  }
};

struct RenderCase {
  const char *label;
  std::function<void()> emit;
  std::string expected;
};

// 300 lowercase letters cycling a to z (index 26 is 'a' again), long enough to pass the
// 259-character cap.
const std::string k300 = [] {
  std::string text;
  for (int i = 0; i < 300; i++) text += (char)('a' + i % 26);
  return text;
}();

TEST_F(Messages, EachMessageReachesTheSinkAsOneCallRenderedExactly) {
  // Each case clears the record and expects exactly one sink call; the length cases show a cap of
  // 259 characters, with the trailing newline lost when the text is cut, as in the 300-character
  // case.
  const std::vector<RenderCase> cases = {
      {"plain line", [] { emit_message("zelkor_connect -> no reader\n"); },
       "zelkor_connect -> no reader\n"},
      {"result code twice",
       [] { emit_message("SCardConnect(%s) : %ld (%08lX)\n", "R", -2146435061L, 0x8010000BUL); },
       "SCardConnect(R) : -2146435061 (8010000B)\n"},
      {"nothing added", [] { emit_message("%s", "no line end"); }, "no line end"},
      {"percent in an argument stays", [] { emit_message("'%s'\n", "100%s%n%%"); },
       "'100%s%n%%'\n"},
      {"259 characters kept whole", [] { emit_message("%s", k300.substr(0, 259).c_str()); },
       k300.substr(0, 259)},
      {"260 characters cut to 259", [] { emit_message("%s", k300.substr(0, 260).c_str()); },
       k300.substr(0, 259)},
      {"300 characters cut to 259", [] { emit_message("%s\n", k300.c_str()); },
       k300.substr(0, 259)},
      {"absent format renders empty",
       [] {
         const char *volatile absent = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
         emit_message(absent);
#pragma GCC diagnostic pop
       },
       ""},
  };
  for (const RenderCase &c : cases) {
    SCOPED_TRACE(c.label);
    fake::record.messages.clear();
    c.emit();
    EXPECT_EQ(fake::record.messages, std::vector<std::string>{c.expected});
  }
}

TEST_F(Messages, LongReaderNameIsCutAfterTheTwoHundredFiftyNinthCharacter) {
  // A refused connect is reported even with verbose off, so the long name reaches the sink inside
  // that report.
  fake::script.connect.push_back(SCARD_E_UNKNOWN_READER);
  const unsigned char command[1] = {0x50};
  unsigned char response[5] = {0};
  uint32_t length = sizeof response;
  EXPECT_EQ(zelkor_escape_reader(k300.c_str(), command, 1, response, &length), 0);
  // "SCardConnect(" is 13 characters: 246 of the name fit, the numbers do not.
  EXPECT_EQ(fake::record.messages, std::vector<std::string>{"SCardConnect(" + k300.substr(0, 246)});
}

TEST_F(Messages, DefaultSinkPrintsTheTextUnchanged) {
  ::testing::internal::CaptureStdout();
  // The text holds %s, %d and %n with no arguments; the default sink must print it as it stands,
  // not use it as a format.
  int result = default_dialog_callback("50% done %s %d %n\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "50% done %s %d %n\n");
  EXPECT_GE(result, 0);
}

TEST_F(Messages, DefaultSinkPrintsAReaderNameWithPercentInTheConnectTrace) {
  // Default sink with verbose on: the traced reader name, with its percent signs, reaches stdout
  // unchanged.
  zelkor_set_dialog_callback(default_dialog_callback);
  zelkor_set_verbose(1);
  fake::script.control.push_back(kFeatureAnswer);
  ::testing::internal::CaptureStdout();
  int result = zelkor_connect_reader("R%s%n%%");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "zelkor_connect('R%s%n%%')\n"
            "zelkor_check : 00400000\n");
  EXPECT_EQ(result, 1);
}

TEST_F(Messages, NullSinkDropsEverything) {
  // With no sink even the connect report, sent whatever the verbose flag, is dropped, and nothing
  // goes to stdout.
  zelkor_set_dialog_callback(nullptr);
  zelkor_set_verbose(1);
  fake::script.connect.push_back(SCARD_E_UNKNOWN_READER);
  ::testing::internal::CaptureStdout();
  int result = zelkor_connect_reader("Reader A");
  zelkor_disconnect();
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(fake::record.messages.empty());

  // A sink installed afterwards gets the next message.
  zelkor_set_dialog_callback(fake::capture_sink);
  emit_message("back\n");
  EXPECT_EQ(fake::record.messages, std::vector<std::string>{"back\n"});
}

TEST_F(Messages, AnyNonZeroVerboseValueTurnsTracingOn) {
  struct Case {
    int verbose;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1, {"zelkor_disconnect(PC/SC, 'Reader A')\n"}},
      {2, {"zelkor_disconnect(PC/SC, 'Reader A')\n"}},
      {-1, {"zelkor_disconnect(PC/SC, 'Reader A')\n"}},
      {0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verbose);
    // Verbose is 0 for make_current so only the disconnect, run under c.verbose, can produce a
    // message; -1 shows that any non-zero value counts.
    zelkor_set_verbose(0);
    make_current("Reader A");
    zelkor_set_verbose(c.verbose);
    zelkor_disconnect();
    EXPECT_EQ(fake::record.messages, c.expected);
  }
}

TEST_F(Messages, VerboseTwoThenZeroSwitchesTracingOffAgain) {
  zelkor_set_verbose(2);
  fake::script.control.push_back(kFeatureAnswer);
  zelkor_connect_reader("Reader A");
  // The second connect replaces Reader A under verbose 0, so neither its connect trace nor the
  // disconnect of Reader A shows up.
  zelkor_set_verbose(0);
  fake::script.control.push_back(kFeatureAnswer);
  zelkor_connect_reader("Reader B");
  EXPECT_EQ(fake::messages(),
            "zelkor_connect('Reader A')\n"
            "zelkor_check : 00400000\n");
}

}  // namespace
