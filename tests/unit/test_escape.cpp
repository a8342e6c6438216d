// The current reader and the escape channel: connection retries, the two
// control codes and the fallback between them, the feature probe.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "escape.h"
#include "fake_pcsc.h"
#include "zelkor.h"

using fake::bytes;
using fake::fail;
using fake::ok;
using Messages = std::vector<std::string>;

namespace {

// SCARD_CTL_CODE(2048) and SCARD_CTL_CODE(1) on pcsc-lite.
const LONG kVendorCode = 0x42000800;
// The vendor code is tried first while the preference is 0 and the CCID code first while it is 1,
// as the fallback tests trace.
const LONG kCcidCode = 0x42000001;

// A status byte of 0 followed by a word, most significant byte first. Decoded it gives 0x00400000,
// a nonzero word, which lets a connect succeed.
const fake::Answer kFeatureAnswer = ok(bytes({0x00, 0x00, 0x40, 0x00, 0x00}));

// An exchange establishes a context of its own and, once connected, ends with kEject and then
// kRelease, so no connection stays open between calls.
const std::string kEstablish = "SCardEstablishContext(2) = 00000000\n";
const std::string kRelease = "SCardReleaseContext = 00000000\n";
const std::string kEject = "SCardDisconnect(3) = 00000000\n";
// Each retried connect attempt is followed by one sleep(100) entry.
const std::string kSleep = "sleep(100)\n";

std::string connect_line(const std::string &reader, const std::string &result) {
  return "SCardConnect(\"" + reader + "\", 3, 0) = " + result + "\n";
}

std::string control_line(const std::string &code, const std::string &sent, int capacity,
                         const std::string &result, const std::string &received = "") {
  std::string line =
      "SCardControl(" + code + ", [" + sent + "], " + std::to_string(capacity) + ") = " + result;
  // Received bytes follow only a success result, so a failure shows its code alone.
  if (result == "00000000") line += " -> [" + received + "]";
  return line + "\n";
}

// A probe exchange that the vendor code answers at once.
std::string probe_trace(const std::string &reader, const std::string &code = "42000800") {
  // The full trace of one exchange: context, connection, one control call of capacity 5 answered
  // with kFeatureAnswer, disconnect and context release.
  return kEstablish + connect_line(reader, "00000000") +
         control_line(code, "50", 5, "00000000", "00 00 40 00 00") + kEject + kRelease;
}

class Escape : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the fake and the library state the tests rely on, so each test starts with no current
    // reader.
    fake::reset_library();
  }
  void TearDown() override {
    // Verbose is library-wide state, so it is switched off before the next test.
    zelkor_set_verbose(0);
    EXPECT_EQ(fake::leftovers(), "");
  }

  void make_current(const char *name) {
    // zelkor_connect_reader runs a feature probe, so it needs one scripted answer. The reset then
    // clears the trace and messages so the test sees only its own calls.
    fake::script.control.push_back(kFeatureAnswer);
    ASSERT_EQ(zelkor_connect_reader(name), 1);
    fake::reset();
  }

  // One feature-command exchange with the named reader.
  int probe(const char *reader, uint32_t *length, unsigned char *response) {
    // A single 0x50 command byte with the caller's capacity; the tests pass 5 to fit a feature
    // answer.
    const unsigned char command[1] = {0x50};
    return zelkor_escape_reader(reader, command, 1, response, length);
  }
};

class LoadState : public ::testing::Environment {
 public:
  // Runs once before any test. With no current reader, zelkor_get_device returns 0 and leaves the
  // buffer alone, and the code preference starts at 0, vendor code first.
  void SetUp() override {
    char name[16] = "untouched";
    EXPECT_EQ(zelkor_get_device(name, sizeof name), 0);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(escape_code_preference(), 0);
  }
};

::testing::Environment *const load_state = ::testing::AddGlobalTestEnvironment(new LoadState);

// ---------------------------------------------------------------------------
// Connection

TEST_F(Escape, ConnectionRetriesOnlyTheTwoPassingResults) {
  struct Case {
    const char *label;
    std::vector<LONG> connect;
    std::string middle;  // the trace between establishing and releasing the context
    Messages messages;
    int result;
  };
  // Five refused attempts, each followed by a sleep, the last one included.
  const std::string refused5 = [] {
    std::string out;
    for (int i = 0; i < 5; i++) out += connect_line("Reader A", "8010000B") + kSleep;
    return out;
  }();
  const std::string internal5 = [] {
    std::string out;
    for (int i = 0; i < 5; i++) out += connect_line("Reader A", "80100001") + kSleep;
    return out;
  }();
  const std::string exchange =
      control_line("42000800", "50", 5, "00000000", "00 00 40 00 00") + kEject;
  // Only a sharing violation or an internal error is retried, up to five attempts. Any other
  // connect failure ends at once without a sleep, and the message names the last result. A success
  // at any attempt goes on to the exchange.
  const std::vector<Case> cases = {
      {"sharing violation five times",
       {SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION,
        SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION},
       refused5,
       {"SCardConnect(Reader A) : -2146435061 (8010000B)\n"},
       0},
      {"internal error five times",
       {SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR,
        SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR},
       internal5,
       {"SCardConnect(Reader A) : -2146435071 (80100001)\n"},
       0},
      {"unknown reader: one attempt, no sleep",
       {SCARD_E_UNKNOWN_READER},
       connect_line("Reader A", "80100009"),
       {"SCardConnect(Reader A) : -2146435063 (80100009)\n"},
       0},
      {"retry then a plain failure reports the last result",
       {SCARD_E_SHARING_VIOLATION, SCARD_E_READER_UNAVAILABLE},
       connect_line("Reader A", "8010000B") + kSleep + connect_line("Reader A", "80100017"),
       {"SCardConnect(Reader A) : -2146435049 (80100017)\n"},
       0},
      {"success after two retries",
       {SCARD_E_SHARING_VIOLATION, SCARD_F_INTERNAL_ERROR, SCARD_S_SUCCESS},
       connect_line("Reader A", "8010000B") + kSleep + connect_line("Reader A", "80100001") +
           kSleep + connect_line("Reader A", "00000000") + exchange,
       {},
       1},
      {"success at the fifth attempt",
       {SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION,
        SCARD_E_SHARING_VIOLATION, SCARD_S_SUCCESS},
       refused5.substr(0, 4 * (connect_line("Reader A", "8010000B").size() + kSleep.size())) +
           connect_line("Reader A", "00000000") + exchange,
       {},
       1},
  };
  // Connect failures are reported whether or not the verbose flag is on, so each case runs under
  // both settings with the same messages.
  for (int verbose = 0; verbose <= 1; verbose++) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.label) + (verbose ? " (verbose)" : ""));
      fake::reset();
      zelkor_set_verbose(verbose);
      fake::script.connect.assign(c.connect.begin(), c.connect.end());
      fake::script.control.push_back(kFeatureAnswer);
      // The length stays 5 on failure and on success, since the feature answer fills exactly 5
      // bytes.
      uint32_t length = 5;
      unsigned char response[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(probe("Reader A", &length, response), c.result);
      EXPECT_EQ(fake::trace(), kEstablish + c.middle + kRelease);
      EXPECT_EQ(fake::record.messages, c.messages);
      EXPECT_EQ(length, 5u);
      EXPECT_EQ(fake::leftovers(), "");
    }
  }
}

TEST_F(Escape, ContextThatCannotBeEstablishedIsReportedAlways) {
  // A failed context leaves no connect and no release in the trace, and the failure is reported
  // with verbose off.
  fake::script.establish.push_back(SCARD_E_NO_SERVICE);
  uint32_t length = 5;
  unsigned char response[5] = {0};
  EXPECT_EQ(probe("Reader A", &length, response), 0);
  EXPECT_EQ(fake::trace(), "SCardEstablishContext(2) = 8010001D\n");
  EXPECT_EQ(fake::record.messages, Messages{"SCardEstablishContext : -2146435043 (8010001D)\n"});
  EXPECT_EQ(length, 5u);
}

// ---------------------------------------------------------------------------
// Control codes

struct FallbackResult {
  // code is the vendor code's refusal result, hex its trace form, and report the message printed
  // for it only with verbose on.
  LONG code;
  const char *hex;
  const char *report;
};

// The four results that make the exchange retry with the CCID code; other failures end it, as
// OtherFailureOfTheFirstCodeEndsTheExchange shows.
const FallbackResult kFallbackResults[] = {
    {1, "00000001", "SCardControl(42000800) : 1 (00000001)\n"},
    {50, "00000032", "SCardControl(42000800) : 50 (00000032)\n"},
    {1783, "000006F7", "SCardControl(42000800) : 1783 (000006F7)\n"},
    {SCARD_E_UNSUPPORTED_FEATURE, "8010001F", "SCardControl(42000800) : -2146435041 (8010001F)\n"},
};

TEST_F(Escape, RefusedVendorCodeFallsBackToTheCcidCodeAndKeepsIt) {
  for (int verbose = 0; verbose <= 1; verbose++) {
    for (const FallbackResult &refusal : kFallbackResults) {
      SCOPED_TRACE(std::string(refusal.hex) + (verbose ? " (verbose)" : ""));
      // Each case leaves the preference at 1, so it is set back to vendor first before the next.
      escape_set_code_preference(0);
      fake::reset();
      zelkor_set_verbose(verbose);
      fake::script.control.push_back(fail(refusal.code));
      // The refusal comes first, then the CCID code answers three bytes.
      fake::script.control.push_back(ok(bytes({0x00, 0x01, 0x02})));
      const unsigned char command[1] = {0x50};
      unsigned char response[10];
      memset(response, 0xEE, sizeof response);
      uint32_t length = 10;
      EXPECT_EQ(zelkor_escape_reader("Reader A", command, 1, response, &length), 1);
      // The length becomes the three bytes received, and the other seven response bytes keep their
      // 0xEE fill.
      EXPECT_EQ(length, 3u);
      EXPECT_EQ(fake::hex(fake::Bytes(response, response + 10)), "00 01 02 EE EE EE EE EE EE EE");
      // Both attempts get the capacity the caller passed.
      EXPECT_EQ(fake::trace(), kEstablish + connect_line("Reader A", "00000000") +
                                   control_line("42000800", "50", 10, refusal.hex) +
                                   control_line("42000001", "50", 10, "00000000", "00 01 02") +
                                   kEject + kRelease);
      // A refusal that falls back is reported only with the verbose flag on.
      EXPECT_EQ(fake::record.messages, verbose ? Messages{refusal.report} : Messages{});
      // After the fallback succeeds the preference is 1, and later exchanges start with the CCID
      // code.
      EXPECT_EQ(escape_code_preference(), 1);

      // The next exchange, with any reader, tries the CCID code first.
      fake::reset();
      fake::script.control.push_back(kFeatureAnswer);
      length = 5;
      EXPECT_EQ(probe("Reader B", &length, response), 1);
      EXPECT_EQ(fake::trace(), probe_trace("Reader B", "42000001"));
      EXPECT_EQ(fake::record.messages, Messages{});
    }
  }
}

TEST_F(Escape, PreferenceTurnsBackWhenTheVendorCodeWorksAgain) {
  // A reader on the CCID driver first...
  fake::script.control_refused[kVendorCode] = 50;
  // control_refused makes the fake refuse the vendor code with result 50, so this probe falls back
  // and sets the preference to 1.
  fake::script.control.push_back(kFeatureAnswer);
  uint32_t length = 5;
  unsigned char response[5];
  ASSERT_EQ(probe("Ccid Reader", &length, response), 1);
  ASSERT_EQ(escape_code_preference(), 1);

  // ...then one on the maker's driver: one refused attempt, then back to vendor first.
  fake::reset();
  zelkor_set_verbose(1);
  // Now the CCID code, tried first because of the preference, is refused with result 1. The vendor
  // code then answers, which sets the preference back to 0.
  fake::script.control_refused[kCcidCode] = 1;
  fake::script.control.push_back(kFeatureAnswer);
  length = 5;
  EXPECT_EQ(probe("Vendor Reader", &length, response), 1);
  EXPECT_EQ(fake::trace(), kEstablish + connect_line("Vendor Reader", "00000000") +
                               control_line("42000001", "50", 5, "00000001") +
                               control_line("42000800", "50", 5, "00000000", "00 00 40 00 00") +
                               kEject + kRelease);
  EXPECT_EQ(fake::record.messages, Messages{"SCardControl(42000001) : 1 (00000001)\n"});
  EXPECT_EQ(escape_code_preference(), 0);

  fake::reset();
  // With the preference at 0 the next probe uses the vendor code first and needs no fallback.
  fake::script.control.push_back(kFeatureAnswer);
  length = 5;
  EXPECT_EQ(probe("Vendor Reader", &length, response), 1);
  EXPECT_EQ(fake::trace(), probe_trace("Vendor Reader"));
}

TEST_F(Escape, FailureOfTheSecondCodeIsReportedAlwaysAndKeepsThePreference) {
  struct Case {
    int preference;
    LONG first;
    LONG second;
    std::string first_code, first_hex, second_code, second_hex;
    std::string first_report, second_report;
  };
  // With preference 0 the vendor code fails with a fallback result and then the CCID code fails
  // too; with preference 1 the order is reversed. The first failure is reported only with verbose
  // on and the second always. The length stays 5 and the preference is unchanged.
  const std::vector<Case> cases = {
      {0, 50, SCARD_E_NOT_TRANSACTED, "42000800", "00000032", "42000001", "80100016",
       "SCardControl(42000800) : 50 (00000032)\n",
       "SCardControl(42000001) : -2146435050 (80100016)\n"},
      {0, 1, 1, "42000800", "00000001", "42000001", "00000001",
       "SCardControl(42000800) : 1 (00000001)\n", "SCardControl(42000001) : 1 (00000001)\n"},
      {1, 1783, SCARD_E_UNSUPPORTED_FEATURE, "42000001", "000006F7", "42000800", "8010001F",
       "SCardControl(42000001) : 1783 (000006F7)\n",
       "SCardControl(42000800) : -2146435041 (8010001F)\n"},
  };
  for (int verbose = 0; verbose <= 1; verbose++) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.first_report + (verbose ? " (verbose)" : ""));
      fake::reset();
      escape_set_code_preference(c.preference);
      zelkor_set_verbose(verbose);
      fake::script.control.push_back(fail(c.first));
      fake::script.control.push_back(fail(c.second));
      uint32_t length = 5;
      unsigned char response[5];
      EXPECT_EQ(probe("Reader A", &length, response), 0);
      EXPECT_EQ(length, 5u);
      EXPECT_EQ(fake::trace(), kEstablish + connect_line("Reader A", "00000000") +
                                   control_line(c.first_code, "50", 5, c.first_hex) +
                                   control_line(c.second_code, "50", 5, c.second_hex) + kEject +
                                   kRelease);
      EXPECT_EQ(fake::record.messages,
                verbose ? (Messages{c.first_report, c.second_report}) : Messages{c.second_report});
      EXPECT_EQ(escape_code_preference(), c.preference);
    }
  }
}

TEST_F(Escape, OtherFailureOfTheFirstCodeEndsTheExchange) {
  struct Case {
    const char *label;
    fake::Answer answer;
    std::string hex;
    std::string report;
  };
  // Failures outside the four fallback results end the exchange after one control call, with no
  // fallback. This includes an answer too large for the capacity.
  const std::vector<Case> cases = {
      {"communication error", fail(SCARD_E_NOT_TRANSACTED), "80100016",
       "SCardControl(42000800) : -2146435050 (80100016)\n"},
      // Six bytes for a capacity of five: pcsc-lite refuses the answer.
      {"answer larger than the capacity", ok(bytes({0, 1, 2, 3, 4, 5})), "80100008",
       "SCardControl(42000800) : -2146435064 (80100008)\n"},
      {"no service", fail(SCARD_E_NO_SERVICE), "8010001D",
       "SCardControl(42000800) : -2146435043 (8010001D)\n"},
  };
  for (int verbose = 0; verbose <= 1; verbose++) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.label) + (verbose ? " (verbose)" : ""));
      fake::reset();
      zelkor_set_verbose(verbose);
      fake::script.control.push_back(c.answer);
      uint32_t length = 5;
      unsigned char response[5];
      EXPECT_EQ(probe("Reader A", &length, response), 0);
      EXPECT_EQ(length, 5u);
      EXPECT_EQ(fake::trace(), kEstablish + connect_line("Reader A", "00000000") +
                                   control_line("42000800", "50", 5, c.hex) + kEject + kRelease);
      // With the verbose flag on the one failure is reported twice.
      EXPECT_EQ(fake::record.messages,
                verbose ? (Messages{c.report, c.report}) : Messages{c.report});
      // The preference stays 0 because no fallback was made.
      EXPECT_EQ(escape_code_preference(), 0);
    }
  }
}

TEST_F(Escape, NullResponseLengthOpensAndClosesAConnectionAndSendsNothing) {
  zelkor_set_verbose(1);
  fake::script.control.push_back(kFeatureAnswer);
  const unsigned char command[1] = {0x50};
  unsigned char response[5];
  // With a null length the connection is still opened and closed, but no control call is made.
  // Nothing is reported even with verbose on.
  EXPECT_EQ(zelkor_escape_reader("Reader A", command, 1, response, nullptr), 0);
  EXPECT_EQ(fake::trace(), kEstablish + connect_line("Reader A", "00000000") + kEject + kRelease);
  EXPECT_EQ(fake::record.messages, Messages{});
}

TEST_F(Escape, ShortAnswerSetsTheLengthAndLeavesTheRestOfTheBuffer) {
  make_current("Reader A");
  fake::script.control.push_back(ok(bytes({0x00, 0x41, 0x42})));
  const unsigned char command[3] = {0x58, 0x20, 0x01};
  unsigned char response[10];
  memset(response, 0xEE, sizeof response);
  uint32_t length = 10;
  // zelkor_escape sends to the current reader, opening and closing its own context and connection
  // around the one control call. It passes the caller's length, 10, as capacity.
  EXPECT_EQ(zelkor_escape(command, 3, response, &length), 1);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(fake::hex(fake::Bytes(response, response + 10)), "00 41 42 EE EE EE EE EE EE EE");
  EXPECT_EQ(fake::trace(), kEstablish + connect_line("Reader A", "00000000") +
                               control_line("42000800", "58 20 01", 10, "00000000", "00 41 42") +
                               kEject + kRelease);
}

TEST_F(Escape, EscapeWithoutCurrentReaderMakesNoCall) {
  for (int verbose = 0; verbose <= 1; verbose++) {
    fake::reset();
    zelkor_set_verbose(verbose);
    const unsigned char command[1] = {0x50};
    unsigned char response[5];
    uint32_t length = 5;
    // Without a current reader no PC/SC call is made and the length is left alone. The message
    // appears only with verbose on.
    EXPECT_EQ(zelkor_escape(command, 1, response, &length), 0);
    EXPECT_EQ(fake::trace(), "");
    EXPECT_EQ(fake::record.messages,
              verbose ? Messages{"zelkor_escape : not connected\n"} : Messages{});
    EXPECT_EQ(length, 5u);
  }
}

TEST_F(Escape, EscapeToANamedReaderLeavesTheCurrentReader) {
  make_current("Reader A");
  fake::script.control.push_back(kFeatureAnswer);
  uint32_t length = 5;
  unsigned char response[5];
  // Escaping to another reader by name uses that reader for this exchange only.
  EXPECT_EQ(probe("Reader B", &length, response), 1);
  EXPECT_EQ(fake::trace(), probe_trace("Reader B"));
  char name[32];
  EXPECT_EQ(zelkor_get_device(name, sizeof name), 1);
  EXPECT_STREQ(name, "Reader A");
}

// ---------------------------------------------------------------------------
// Current reader and the feature probe

TEST_F(Escape, ConnectReaderWithAnUnknownNameKeepsTheName) {
  // connect_reader keeps the name even when the connect fails, so get_device still reports it. The
  // failure message appears with verbose off.
  fake::script.connect.push_back(SCARD_E_UNKNOWN_READER);
  EXPECT_EQ(zelkor_connect_reader("Nowhere 00 00"), 0);
  EXPECT_EQ(fake::record.messages,
            Messages{"SCardConnect(Nowhere 00 00) : -2146435063 (80100009)\n"});
  char name[32];
  EXPECT_EQ(zelkor_get_device(name, sizeof name), 1);
  EXPECT_STREQ(name, "Nowhere 00 00");
}

TEST_F(Escape, ReaderHeldExclusivelyCostsFiveSleeps) {
  // connect_default answers every connect, so all five attempts are refused, each followed by a
  // 100 sleep.
  fake::script.connect_default = SCARD_E_SHARING_VIOLATION;
  EXPECT_EQ(zelkor_connect_reader("Busy Reader"), 0);
  EXPECT_EQ(fake::sleeps(), (std::vector<unsigned int>{100, 100, 100, 100, 100}));
  EXPECT_EQ(fake::count(fake::Fn::Connect), 5);
  EXPECT_EQ(fake::record.messages,
            Messages{"SCardConnect(Busy Reader) : -2146435061 (8010000B)\n"});
}

TEST_F(Escape, FeatureAnswersGiveTheWordOrAnError) {
  struct Case {
    const char *label;
    fake::Answer answer;
    uint32_t word;
    Messages errors;  // what zelkor_get_features reports with the verbose flag on
    std::string check;
  };
  // Traced: the first byte is a status that must be 0, and the next four form the word, most
  // significant first, so 00 12 34 56 78 gives 0x12345678. A nonzero status is reported negated,
  // 0x16 as -22 and 0xFF as -255. An empty answer leaves the command byte 0x50 as status, reported
  // as -80. Three or four bytes, too short for a word, report error 0. Any error gives the word 0.
  const std::vector<Case> cases = {
      {"configurable bit",
       ok(bytes({0x00, 0x00, 0x40, 0x00, 0x00})),
       0x400000u,
       {},
       "zelkor_check : 00400000\n"},
      {"most significant byte first",
       ok(bytes({0x00, 0x12, 0x34, 0x56, 0x78})),
       0x12345678u,
       {},
       "zelkor_check : 12345678\n"},
      {"high bit",
       ok(bytes({0x00, 0xFF, 0x00, 0x00, 0x01})),
       0xFF000001u,
       {},
       "zelkor_check : FF000001\n"},
      {"zero word", ok(bytes({0x00, 0x00, 0x00, 0x00, 0x00})), 0u, {}, "zelkor_check : 00000000\n"},
      {"status 0x16 alone",
       ok(bytes({0x16})),
       0u,
       {"zelkor_get_features : error -22\n"},
       "zelkor_check : 00000000\n"},
      {"status 0x16 with a word",
       ok(bytes({0x16, 0x00, 0x40, 0x00, 0x00})),
       0u,
       {"zelkor_get_features : error -22\n"},
       "zelkor_check : 00000000\n"},
      {"status 0xFF",
       ok(bytes({0xFF, 0x00, 0x40, 0x00, 0x00})),
       0u,
       {"zelkor_get_features : error -255\n"},
       "zelkor_check : 00000000\n"},
      {"no bytes leave the command byte",
       ok({}),
       0u,
       {"zelkor_get_features : error -80\n"},
       "zelkor_check : 00000000\n"},
      {"three bytes",
       ok(bytes({0x00, 0x40, 0x00})),
       0u,
       {"zelkor_get_features : error 0\n"},
       "zelkor_check : 00000000\n"},
      {"four bytes",
       ok(bytes({0x00, 0x00, 0x40, 0x00})),
       0u,
       {"zelkor_get_features : error 0\n"},
       "zelkor_check : 00000000\n"},
      {"communication error",
       fail(SCARD_E_NOT_TRANSACTED),
       0u,
       {"SCardControl(42000800) : -2146435050 (80100016)\n",
        "SCardControl(42000800) : -2146435050 (80100016)\n",
        "zelkor_get_features : communication error\n"},
       "zelkor_check : 00000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Dropping the current reader with verbose off keeps its disconnect message out of the record;
    // verbose goes on only for the calls checked.
    zelkor_set_verbose(0);
    zelkor_disconnect();
    fake::reset();
    zelkor_set_verbose(1);
    // One answer serves the probe inside zelkor_connect_reader and one serves zelkor_get_features.
    fake::script.control.push_back(c.answer);
    fake::script.control.push_back(c.answer);

    // connect_reader logs its call, the probe's errors, then zelkor_check's word, and succeeds
    // only when that word is nonzero. With verbose on, a control failure appears twice and takes
    // no fallback.
    Messages expected = {"zelkor_connect('Reader A')\n"};
    expected.insert(expected.end(), c.errors.begin(), c.errors.end());
    expected.push_back(c.check);
    EXPECT_EQ(zelkor_connect_reader("Reader A"), c.word != 0 ? 1 : 0);
    EXPECT_EQ(fake::record.messages, expected);

    fake::record.messages.clear();
    // zelkor_get_features repeats the probe and reports the same errors, without the connect and
    // check lines.
    EXPECT_EQ(zelkor_get_features(), c.word);
    EXPECT_EQ(fake::record.messages, c.errors);

    // The probe asks for five bytes with the single command byte 'P'.
    for (const fake::Call &call : fake::calls_of(fake::Fn::Control)) {
      EXPECT_EQ(fake::hex(call.sent), "50");
      EXPECT_EQ(call.capacity, 5u);
    }
  }
}

TEST_F(Escape, FeatureErrorsAreSilentWithoutVerbose) {
  make_current("Reader A");
  // A nonzero status and then a zero word both go unreported with verbose off. The zero word makes
  // zelkor_check return 0.
  fake::script.control.push_back(ok(bytes({0x16})));
  EXPECT_EQ(zelkor_get_features(), 0u);
  fake::script.control.push_back(ok(bytes({0x00, 0x00, 0x00, 0x00, 0x00})));
  EXPECT_EQ(zelkor_check(), 0);
  EXPECT_EQ(fake::record.messages, Messages{});
}

TEST_F(Escape, CheckWithoutCurrentReader) {
  zelkor_set_verbose(1);
  // Without a current reader zelkor_check makes no PC/SC call. The failure passes up from
  // zelkor_escape through zelkor_get_features to zelkor_check, each adding its message.
  EXPECT_EQ(zelkor_check(), 0);
  EXPECT_EQ(fake::trace(), "");
  EXPECT_EQ(fake::record.messages,
            (Messages{"zelkor_escape : not connected\n",
                      "zelkor_get_features : communication error\n", "zelkor_check : 00000000\n"}));
}

TEST_F(Escape, ConnectReaderReleasesThePreviousName) {
  make_current("Reader A");
  zelkor_set_verbose(1);
  fake::script.control.push_back(kFeatureAnswer);
  // Connecting another reader first drops the previous name, reported as a disconnect. The trace
  // holds only the new probe, so the drop makes no PC/SC call.
  EXPECT_EQ(zelkor_connect_reader("Reader B"), 1);
  EXPECT_EQ(fake::record.messages,
            (Messages{"zelkor_connect('Reader B')\n", "zelkor_disconnect(PC/SC, 'Reader A')\n",
                      "zelkor_check : 00400000\n"}));
  EXPECT_EQ(fake::trace(), probe_trace("Reader B"));
  char name[32];
  EXPECT_EQ(zelkor_get_device(name, sizeof name), 1);
  EXPECT_STREQ(name, "Reader B");
}

TEST_F(Escape, LongReaderNameIsKeptWhole) {
  std::string long_name;
  // A 300-byte name is passed to SCardConnect and returned by zelkor_get_device without being cut.
  for (int i = 0; i < 300; i++) long_name += (char)('A' + i % 26);
  fake::script.control.push_back(kFeatureAnswer);
  EXPECT_EQ(zelkor_connect_reader(long_name.c_str()), 1);
  EXPECT_EQ(fake::calls_of(fake::Fn::Connect).at(0).reader, long_name);
  char name[400];
  EXPECT_EQ(zelkor_get_device(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), long_name);
}

TEST_F(Escape, DisconnectTwiceSendsOneTraceAndNoCall) {
  make_current("Reader A");
  zelkor_set_verbose(1);
  // The first disconnect drops the current reader and reports it; the second has nothing to drop
  // and stays silent. Neither makes a PC/SC call, and afterwards no reader is current.
  zelkor_disconnect();
  zelkor_disconnect();
  EXPECT_EQ(fake::record.messages, Messages{"zelkor_disconnect(PC/SC, 'Reader A')\n"});
  EXPECT_EQ(fake::trace(), "");
  char name[16] = "untouched";
  EXPECT_EQ(zelkor_get_device(name, sizeof name), 0);
  EXPECT_STREQ(name, "untouched");
}

TEST_F(Escape, GetDeviceCopiesWithinTheCapacity) {
  make_current("Reader A 00 00");
  struct Case {
    int capacity;
    std::string expected;  // the whole 16-byte buffer afterwards
  };
  // Traced: at most capacity minus one bytes are copied, then a terminator, so 7 gives "Reader"
  // and 15 the whole 14-byte name. Capacity 0 writes nothing, yet every case returns 1 because a
  // reader is current.
  const std::vector<Case> cases = {
      {0, "################"},
      {1, std::string("\0###############", 16)},
      {7, std::string("Reader\0#########", 16)},
      {15, std::string("Reader A 00 00\0#", 16)},
      {16, std::string("Reader A 00 00\0#", 16)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    std::string buffer(16, '#');
    EXPECT_EQ(zelkor_get_device(&buffer[0], c.capacity), 1);
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST_F(Escape, NullPointersGiveZeroAndTouchNothing) {
  struct Case {
    const char *label;
    std::function<int()> call;
  };
  // Static so the captureless lambdas can name them.
  static const unsigned char command[1] = {0x50};
  static unsigned char response[5];
  static uint32_t length;
  const std::vector<Case> cases = {
      {"connect_reader name", [] { return zelkor_connect_reader(nullptr); }},
      {"escape_reader name",
       [] { return zelkor_escape_reader(nullptr, command, 1, response, &length); }},
      {"escape command", [] { return zelkor_escape(nullptr, 1, response, &length); }},
      {"escape response", [] { return zelkor_escape(command, 1, nullptr, &length); }},
      {"escape_reader response",
       [] { return zelkor_escape_reader("Reader A", command, 1, nullptr, &length); }},
      {"get_device buffer", [] { return zelkor_get_device(nullptr, 16); }},
  };
  // A current reader is set so the escape calls would otherwise reach the fake.
  make_current("Reader A");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    // A reader that would answer: an unchecked null buffer would be written.
    fake::script.control_default = kFeatureAnswer;
    // Each case must return 0, leave the length at 5, make no control call and keep Reader A
    // current; this includes connect_reader with a null name.
    length = 5;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(fake::count(fake::Fn::Control), 0) << fake::trace();
    EXPECT_EQ(fake::leftovers(), "");
    char name[16];
    EXPECT_EQ(zelkor_get_device(name, sizeof name), 1);
    EXPECT_STREQ(name, "Reader A");
  }
  // Clears the default answer before TearDown checks the fake.
  fake::reset();
}

}  // namespace
