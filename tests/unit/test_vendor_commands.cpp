// The vendor escape commands: bytes on the wire, capacities, which answers
// each command accepts, and what it hands back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "escape.h"
#include "fake_pcsc.h"
#include "zelkor.h"

using fake::Bytes;
using fake::bytes;
using fake::fail;
using fake::ok;
using Messages = std::vector<std::string>;

namespace {

// Consumed by the single control exchange zelkor_connect_reader makes in SetUp.
const fake::Answer kFeatureAnswer = ok(bytes({0x00, 0x00, 0x40, 0x00, 0x00}));

// A status byte followed by `count` data bytes 0x10, 0x11, ...
Bytes answer_bytes(int status, int count) {
  // e.g. answer_bytes(0x16, 3) gives 16 10 11 12.
  Bytes out(1, (unsigned char)status);
  for (int i = 0; i < count; i++) out.push_back((unsigned char)(0x10 + i));
  return out;
}

class Vendor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a fresh library state and connects to "Reader A" using kFeatureAnswer.
    fake::reset_library();
    fake::script.control.push_back(kFeatureAnswer);
    ASSERT_EQ(zelkor_connect_reader("Reader A"), 1);
    // Clears the fake's script and record after connecting, so each test sees only the calls it
    // makes itself, while the library keeps "Reader A" as its current reader.
    fake::reset();
  }
  void TearDown() override {
    zelkor_set_verbose(0);
    // Each test must end with fake::leftovers() giving the empty text.
    EXPECT_EQ(fake::leftovers(), "");
  }
};

// ---------------------------------------------------------------------------
// Bytes on the wire

TEST_F(Vendor, EachCommandSendsItsBytesWithItsCapacity) {
  // Expected bytes as hex, and the answer capacity the command must offer to the control call.
  struct Case {
    const char *label;
    std::function<int()> call;
    std::string sent;
    DWORD capacity;
  };
  // Static so that the captureless lambdas below can use them without capturing.
  static unsigned char data[300];
  static char text[300];
  static uint32_t length;
  static const unsigned char two[2] = {0xAA, 0xBB};
  // Only the low byte of an int argument reaches the wire (0x101 gives 01, -1 gives FF, 0x1FF
  // gives FF); the buzzer sends the low two bytes high first, so 0x7ABC1234 gives 12 34.
  const std::vector<Case> cases = {
      {"leds", [] { return zelkor_set_leds(1, 0, 2); }, "58 1E 01 00 02", 65},
      {"leds low bytes", [] { return zelkor_set_leds(0x101, 0x1FF, -1); }, "58 1E 01 FF FF", 65},
      {"buzzer", [] { return zelkor_buzzer(0x1234); }, "58 1C 12 34", 65},
      {"buzzer high bits dropped", [] { return zelkor_buzzer(0x7ABC1234); }, "58 1C 12 34", 65},
      {"buzzer minus one", [] { return zelkor_buzzer(-1); }, "58 1C FF FF", 65},
      {"firmware", [] { return zelkor_get_firmware(text, 256); }, "4F", 65},
      {"rc info", [] { return zelkor_get_rc_info(data, &length); }, "4F", 65},
      {"feed write", [] { return zelkor_feed_write(0x42, two, 2); }, "58 0D 42 AA BB", 260},
      {"feed write empty", [] { return zelkor_feed_write(0x142, two, 0); }, "58 0D 42", 260},
      {"feed read", [] { return zelkor_feed_read(0x0A, data, 256, &length); }, "58 0E 0A", 260},
      {"feed read address low byte", [] { return zelkor_feed_read(0x1FF, data, 256, &length); },
       "58 0E FF", 260},
      {"usb string", [] { return zelkor_read_usb_string(0x11, text, 256); }, "58 20 11", 260},
      {"usb buffer", [] { return zelkor_read_usb_buffer(0x84, data, 16, nullptr); }, "58 20 84",
       260},
      {"usb buffer index low byte", [] { return zelkor_read_usb_buffer(0x185, data, 16, nullptr); },
       "58 20 85", 260},
      {"slot name", [] { return zelkor_read_slot_name(text, 256); }, "58 21", 260},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    // Status 0 with 16 data bytes, 17 in all: an answer every command accepts, as the acceptance
    // table below shows.
    fake::script.control.push_back(ok(answer_bytes(0, 16)));
    EXPECT_EQ(c.call(), 1);
    std::vector<fake::Call> sent = fake::calls_of(fake::Fn::Control);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(fake::hex(sent[0].sent), c.sent);
    EXPECT_EQ(sent[0].capacity, c.capacity);
    EXPECT_EQ(sent[0].reader, "Reader A");
    // Every command uses the same control code.
    EXPECT_EQ(sent[0].control_code, (DWORD)0x42000800);
  }
}

TEST_F(Vendor, FeedWriteTakesAtMost256Bytes) {
  zelkor_set_verbose(1);
  Bytes register_bytes(257);
  // Counts down from 255 to 0, then wraps to 0xFF for the 257th byte, so within the first 256 any
  // shifted copy would show.
  for (size_t i = 0; i < register_bytes.size(); i++) register_bytes[i] = (unsigned char)(255 - i);

  fake::script.control.push_back(ok(bytes({0x00})));
  EXPECT_EQ(zelkor_feed_write(0x42, register_bytes.data(), 256), 1);
  std::vector<fake::Call> sent = fake::calls_of(fake::Fn::Control);
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = {0x58, 0x0D, 0x42};
  expected.insert(expected.end(), register_bytes.begin(), register_bytes.begin() + 256);
  EXPECT_EQ(sent[0].sent, expected);

  fake::reset();
  // 257 bytes are refused before any exchange, and with no message even though verbose is on.
  EXPECT_EQ(zelkor_feed_write(0x42, register_bytes.data(), 257), 0);
  EXPECT_EQ(fake::trace(), "");
  EXPECT_EQ(fake::record.messages, Messages{});
}

// ---------------------------------------------------------------------------
// Which answers each command accepts

struct Outcome {
  // The command's return value and whether its outputs were left alone.
  int result;
  bool untouched;  // every output still holds what it held before the call
};

using Command = std::function<Outcome()>;

Outcome run_firmware() {
  char text[64];
  // '#' fill detects any byte the call writes.
  memset(text, '#', sizeof text);
  int result = zelkor_get_firmware(text, sizeof text);
  return {result, std::string(text, sizeof text) == std::string(sizeof text, '#')};
}

Outcome run_rc_info() {
  unsigned char rc[5];
  memset(rc, 0xEE, sizeof rc);
  uint32_t word = 0xEEEEEEEE;
  int result = zelkor_get_rc_info(rc, &word);
  return {result, word == 0xEEEEEEEE && Bytes(rc, rc + 5) == Bytes(5, 0xEE)};
}

Outcome run_feed_read() {
  unsigned char data[256];
  memset(data, 0xEE, sizeof data);
  uint32_t length = 0xEEEEEEEE;
  int result = zelkor_feed_read(0x0A, data, sizeof data, &length);
  return {result, length == 0xEEEEEEEE && Bytes(data, data + 256) == Bytes(256, 0xEE)};
}

Outcome run_usb_string() {
  char text[256];
  memset(text, '#', sizeof text);
  int result = zelkor_read_usb_string(1, text, sizeof text);
  return {result, std::string(text, sizeof text) == std::string(sizeof text, '#')};
}

Outcome run_usb_buffer() {
  unsigned char data[16];
  memset(data, 0xEE, sizeof data);
  uint32_t length = 0xEEEEEEEE;
  int result = zelkor_read_usb_buffer(0x84, data, sizeof data, &length);
  return {result, length == 0xEEEEEEEE && Bytes(data, data + 16) == Bytes(16, 0xEE)};
}

Outcome run_slot_name() {
  char text[256];
  memset(text, '#', sizeof text);
  int result = zelkor_read_slot_name(text, sizeof text);
  return {result, std::string(text, sizeof text) == std::string(sizeof text, '#')};
}

const unsigned char kTwoBytes[2] = {0xAA, 0xBB};

struct NamedCommand {
  const char *name;
  Command run;
};

// In the order of the acceptance strings below.
const std::vector<NamedCommand> kCommands = {
    {"set_leds",
     [] {
       // Commands without outputs can write nothing, so untouched is true.
       return Outcome{zelkor_set_leds(1, 2, 3), true};
     }},
    {"buzzer",
     [] {
       return Outcome{zelkor_buzzer(0x0102), true};
     }},
    {"get_firmware", run_firmware},
    {"get_rc_info", run_rc_info},
    {"feed_write",
     [] {
       return Outcome{zelkor_feed_write(0x42, kTwoBytes, 2), true};
     }},
    {"feed_read", run_feed_read},
    {"read_usb_string", run_usb_string},
    {"read_usb_buffer", run_usb_buffer},
    {"read_slot_name", run_slot_name},
};

// For each answer, every command in kCommands order: a failed or empty exchange is refused by all;
// with status 0, firmware needs 8 bytes and rc info 17; status 0x16 is taken only by feed_read;
// statuses 0x01 and 0x80 are refused by all.
TEST_F(Vendor, AcceptanceByStatusAndLength) {
  struct Case {
    const char *label;
    fake::Answer answer;
    std::string accepted;  // one character per command: 1 accepted, 0 refused
  };
  const std::vector<Case> cases = {
      {"exchange fails", fail(SCARD_E_NOT_TRANSACTED), "000000000"},
      {"no bytes", ok({}), "000000000"},
      {"status 0 alone", ok(answer_bytes(0x00, 0)), "110011111"},
      {"status 0x16 alone", ok(answer_bytes(0x16, 0)), "000001000"},
      {"status 0x01", ok(answer_bytes(0x01, 16)), "000000000"},
      {"status 0x80", ok(answer_bytes(0x80, 16)), "000000000"},
      {"seven bytes", ok(answer_bytes(0x00, 6)), "110011111"},
      {"eight bytes", ok(answer_bytes(0x00, 7)), "111011111"},
      {"sixteen bytes", ok(answer_bytes(0x00, 15)), "111011111"},
      {"seventeen bytes", ok(answer_bytes(0x00, 16)), "111111111"},
      {"seventeen bytes status 0x16", ok(answer_bytes(0x16, 16)), "000001000"},
      {"sixty-five bytes", ok(answer_bytes(0x00, 64)), "111111111"},
  };
  for (const Case &c : cases) {
    for (size_t i = 0; i < kCommands.size(); i++) {
      SCOPED_TRACE(std::string(c.label) + " / " + kCommands[i].name);
      fake::reset();
      // Silent commands stay silent with the verbose flag on.
      zelkor_set_verbose(1);
      fake::script.control.push_back(c.answer);
      Outcome outcome = kCommands[i].run();
      zelkor_set_verbose(0);
      // Turns the '1' or '0' at this command's position into 1 or 0.
      int expected = c.accepted[i] - '0';
      EXPECT_EQ(outcome.result, expected);
      if (!expected) {
        EXPECT_TRUE(outcome.untouched);
      }
      // Indexes 2 and 3 are get_firmware and get_rc_info, which send error messages with verbose
      // on; the others must send none while the exchange itself succeeds.
      bool reporting = i == 2 || i == 3;
      // A failed exchange may bring its own SCardControl message, so silence is checked only on
      // success.
      if (!reporting && c.answer.result == SCARD_S_SUCCESS) {
        EXPECT_EQ(fake::record.messages, Messages{});
      }
    }
  }
}

TEST_F(Vendor, WithoutCurrentReaderEveryCommandFailsWithoutACall) {
  zelkor_disconnect();
  for (const NamedCommand &command : kCommands) {
    SCOPED_TRACE(command.name);
    fake::reset();
    // Any control call would get a 65-byte answer that every command accepts, so only the missing
    // reader can explain a 0 and an empty trace.
    fake::script.control_default = ok(answer_bytes(0, 64));
    Outcome outcome = command.run();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.untouched);
    EXPECT_EQ(fake::trace(), "");
  }
}

// Each null output makes the command give 0.
TEST_F(Vendor, NullOutputsGiveZeroWithoutWriting) {
  struct Case {
    const char *label;
    std::function<int()> call;
  };
  const std::vector<Case> cases = {
      {"get_firmware", [] { return zelkor_get_firmware(nullptr, 26); }},
      {"read_usb_string", [] { return zelkor_read_usb_string(1, nullptr, 256); }},
      {"read_slot_name", [] { return zelkor_read_slot_name(nullptr, 256); }},
      {"feed_write data", [] { return zelkor_feed_write(0x42, nullptr, 2); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::script.control_default = ok(answer_bytes(0, 16));
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(fake::leftovers(), "");
  }
}

// ---------------------------------------------------------------------------
// Outputs

TEST_F(Vendor, FirmwareStringRendering) {
  // After a fixed prefix come bytes 1 to 4 as characters, byte 5 in hex without a leading zero, a
  // dot, byte 6 as two hex digits and byte 7 in decimal in brackets: 01 05 0C gives "1.05 [12]". A
  // nul among the four characters ends the text there.
  struct Case {
    Bytes answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x01, 0x05, 0x0C}), "TEL-VARO ABCD 1.05 [12]"},
      {bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x1A, 0x05, 0x0C}), "TEL-VARO ABCD 1A.05 [12]"},
      {bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x01, 0x0A, 0x0C}), "TEL-VARO ABCD 1.0A [12]"},
      {bytes({0x00, 0x4E, 0x56, 0x33, 0x30, 0x00, 0x00, 0x00}), "TEL-VARO NV30 0.00 [0]"},
      {bytes({0x00, 0x57, 0x58, 0x59, 0x5A, 0xFF, 0xFF, 0xFF}), "TEL-VARO WXYZ FF.FF [255]"},
      {bytes({0x00, 0x41, 0x00, 0x43, 0x44, 0x01, 0x05, 0x0C}), "TEL-VARO A"},
      {bytes({0x00, 0x00, 0x42, 0x43, 0x44, 0x01, 0x05, 0x0C}), "TEL-VARO "},
      // A full identification answer: the RC part is not shown.
      {bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x02, 0x10, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       "TEL-VARO ABCD 2.10 [7]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    fake::script.control.push_back(ok(c.answer));
    char text[256];
    memset(text, '#', sizeof text);
    EXPECT_EQ(zelkor_get_firmware(text, sizeof text), 1);
    EXPECT_EQ(std::string(text), c.text);
  }
}

// Capacity counts the terminator: 26 holds all 25 characters, 25 drops the closing "]", 10 keeps
// only the 9-character prefix, and 0 writes nothing yet still gives 1.
TEST_F(Vendor, FirmwareStringIsCutToTheCapacity) {
  const Bytes answer = bytes({0x00, 0x57, 0x58, 0x59, 0x5A, 0xFF, 0xFF, 0xFF});
  struct Case {
    int capacity;
    std::string buffer;  // the whole 32-byte buffer afterwards
  };
  const std::vector<Case> cases = {
      {26, std::string("TEL-VARO WXYZ FF.FF [255]\0######", 32)},
      {25, std::string("TEL-VARO WXYZ FF.FF [255\0#######", 32)},
      {10, std::string("TEL-VARO \0######################", 32)},
      {0, std::string(32, '#')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    fake::script.control.push_back(ok(answer));
    std::string text(32, '#');
    EXPECT_EQ(zelkor_get_firmware(&text[0], c.capacity), 1);
    EXPECT_EQ(text, c.buffer);
  }
}

// Bytes 8 to 12 go to rc, five bytes, leaving rc[5] onward as it was; bytes 13 to 16 form the word
// low byte first, 78 56 34 12 giving 0x12345678. Either output may be null.
TEST_F(Vendor, RcInfoCopiesBytesEightToSixteen) {
  const Bytes answer = bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x01, 0x05, 0x0C, 0x11, 0x22, 0x33,
                              0x44, 0x55, 0x78, 0x56, 0x34, 0x12});
  unsigned char rc[8];
  memset(rc, 0xEE, sizeof rc);
  uint32_t word = 0;
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_get_rc_info(rc, &word), 1);
  EXPECT_EQ(fake::hex(Bytes(rc, rc + 8)), "11 22 33 44 55 EE EE EE");
  EXPECT_EQ(word, 0x12345678u);

  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_get_rc_info(nullptr, nullptr), 1);

  memset(rc, 0xEE, sizeof rc);
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_get_rc_info(rc, nullptr), 1);
  EXPECT_EQ(fake::hex(Bytes(rc, rc + 8)), "11 22 33 44 55 EE EE EE");

  word = 0;
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_get_rc_info(nullptr, &word), 1);
  EXPECT_EQ(word, 0x12345678u);
}

// Runs each case for both exports with the flag off and on; the library messages in always are
// expected in both, the error line only with the flag on.
TEST_F(Vendor, FirmwareAndRcInfoReportOnlyWithVerbose) {
  struct Case {
    const char *label;
    bool connect_fails;
    fake::Answer answer;
    Messages always;    // sent whatever the flag
    std::string error;  // "%s" stands for the export's name; empty when accepted
  };
  const std::vector<Case> cases = {
      {"connection fails",
       true,
       ok({}),
       {"SCardConnect(Reader A) : -2146435063 (80100009)\n"},
       "%s : communication error\n"},
      {"control fails",
       false,
       fail(SCARD_E_NOT_TRANSACTED),
       {"SCardControl(42000800) : -2146435050 (80100016)\n"},
       "%s : communication error\n"},
      {"seven bytes", false, ok(answer_bytes(0x00, 6)), {}, "%s : error 0\n"},
      {"status 0x16", false, ok(answer_bytes(0x16, 16)), {}, "%s : error -22\n"},
      {"status 0xFF", false, ok(answer_bytes(0xFF, 16)), {}, "%s : error -255\n"},
      {"no bytes leave the command byte", false, ok({}), {}, "%s : error -79\n"},
  };
  struct Export {
    const char *name;
    std::function<int()> call;
  };
  const std::vector<Export> exports = {
      {"zelkor_get_firmware",
       [] {
         char text[64];
         return zelkor_get_firmware(text, sizeof text);
       }},
      {"zelkor_get_rc_info", [] { return zelkor_get_rc_info(nullptr, nullptr); }},
  };
  for (const Export &e : exports) {
    for (int verbose = 0; verbose <= 1; verbose++) {
      for (const Case &c : cases) {
        SCOPED_TRACE(std::string(e.name) + " / " + c.label + (verbose ? " (verbose)" : ""));
        fake::reset();
        zelkor_set_verbose(verbose);
        // The command's own connect attempt fails, so its SCardConnect message appears and the
        // scripted control answer still has to be consumed.
        if (c.connect_fails) fake::script.connect.push_back(SCARD_E_UNKNOWN_READER);
        fake::script.control.push_back(c.answer);
        EXPECT_EQ(e.call(), 0);
        Messages expected;
        for (const std::string &always : c.always) {
          expected.push_back(always);
          // The single plain SCardControl failure is reported twice with the flag on.
          if (verbose && !c.connect_fails) expected.push_back(always);
        }
        if (verbose) {
          std::string error = c.error;
          // e.g. "%s : error -22\n" becomes "zelkor_get_firmware : error -22\n".
          error.replace(error.find("%s"), 2, e.name);
          expected.push_back(error);
        }
        EXPECT_EQ(fake::record.messages, expected);
      }
    }
  }
}

// Status and 15 data bytes, 16 in all, are one short of the 17 that get_rc_info needs, reported as
// "error 0".
TEST_F(Vendor, RcInfoNeedsSeventeenBytes) {
  zelkor_set_verbose(1);
  fake::script.control.push_back(ok(answer_bytes(0x00, 15)));
  EXPECT_EQ(zelkor_get_rc_info(nullptr, nullptr), 0);
  EXPECT_EQ(fake::record.messages, Messages{"zelkor_get_rc_info : error 0\n"});
}

// With no current reader, the escape's own message comes before the command's report.
TEST_F(Vendor, NoCurrentReaderReportsCommunicationError) {
  zelkor_disconnect();
  zelkor_set_verbose(1);
  char text[32];
  EXPECT_EQ(zelkor_get_firmware(text, sizeof text), 0);
  EXPECT_EQ(fake::record.messages, (Messages{"zelkor_escape : not connected\n",
                                             "zelkor_get_firmware : communication error\n"}));
}

// Status 0 or 0x16 is accepted; at most capacity bytes are copied, but length is always the full
// answer less the status byte: ten data bytes into capacity 4 give 4 bytes copied and length 10. A
// refused answer leaves both outputs alone.
TEST_F(Vendor, FeedReadCopiesWithinTheCapacityAndReportsTheFullLength) {
  struct Case {
    const char *label;
    Bytes answer;
    unsigned int capacity;
    int result;
    std::string data;  // the whole 12-byte buffer afterwards
    uint32_t length;
  };
  const std::vector<Case> cases = {
      {"status 0x16 alone", bytes({0x16}), 12, 1, "EE EE EE EE EE EE EE EE EE EE EE EE", 0},
      {"status 0x16 with data", bytes({0x16, 0xA1, 0xA2}), 12, 1,
       "A1 A2 EE EE EE EE EE EE EE EE EE EE", 2},
      {"status 0 with data", bytes({0x00, 0xA1, 0xA2, 0xA3}), 12, 1,
       "A1 A2 A3 EE EE EE EE EE EE EE EE EE", 3},
      {"ten bytes into four", answer_bytes(0x00, 10), 4, 1, "10 11 12 13 EE EE EE EE EE EE EE EE",
       10},
      {"capacity zero", answer_bytes(0x00, 10), 0, 1, "EE EE EE EE EE EE EE EE EE EE EE EE", 10},
      {"status 0x01", answer_bytes(0x01, 3), 12, 0, "EE EE EE EE EE EE EE EE EE EE EE EE",
       0xEEEEEEEE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::script.control.push_back(ok(c.answer));
    unsigned char data[12];
    memset(data, 0xEE, sizeof data);
    uint32_t length = 0xEEEEEEEE;
    EXPECT_EQ(zelkor_feed_read(0x0A, data, c.capacity, &length), c.result);
    EXPECT_EQ(fake::hex(Bytes(data, data + 12)), c.data);
    EXPECT_EQ(length, c.length);
  }
}

TEST_F(Vendor, FeedReadOfAFull256ByteRegister) {
  // 257 bytes: the status and a full 256-byte register.
  Bytes answer = answer_bytes(0x00, 256);
  fake::script.control.push_back(ok(answer));
  unsigned char data[256];
  uint32_t length = 0;
  EXPECT_EQ(zelkor_feed_read(0x0A, data, sizeof data, &length), 1);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(Bytes(data, data + 256), Bytes(answer.begin() + 1, answer.end()));

  fake::script.control.push_back(ok(answer));
  // A null length pointer is accepted.
  EXPECT_EQ(zelkor_feed_read(0x0A, data, sizeof data, nullptr), 1);
}

// Each output is filled only when given; capacity 3 copies 3 bytes while length still reports all
// 4.
TEST_F(Vendor, UsbBufferUsesEachOutputOnlyWhenGiven) {
  const Bytes answer = bytes({0x00, 0x01, 0x02, 0xA5, 0xD2});
  uint32_t length = 0;
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_read_usb_buffer(0x84, nullptr, 16, &length), 1);
  EXPECT_EQ(length, 4u);

  unsigned char data[16];
  memset(data, 0xEE, sizeof data);
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_read_usb_buffer(0x84, data, 16, nullptr), 1);
  EXPECT_EQ(fake::hex(Bytes(data, data + 6)), "01 02 A5 D2 EE EE");

  memset(data, 0xEE, sizeof data);
  length = 0;
  fake::script.control.push_back(ok(answer));
  EXPECT_EQ(zelkor_read_usb_buffer(0x84, data, 3, &length), 1);
  EXPECT_EQ(fake::hex(Bytes(data, data + 6)), "01 02 A5 EE EE EE");
  EXPECT_EQ(length, 4u);
}

TEST_F(Vendor, TextItemsEndAtTheFirstNulAndAreCutToTheCapacity) {
  Bytes full(260);
  full[0] = 0x00;
  // '!' + i % 90 stays printable and never gives a nul, so the text runs to the end of the
  // 260-byte answer, 259 characters.
  for (size_t i = 1; i < full.size(); i++) full[i] = (unsigned char)('!' + i % 90);
  const std::string full_text(full.begin() + 1, full.end());

  struct Case {
    const char *label;
    Bytes answer;
    int capacity;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"whole", bytes({0x00, 0x41, 0x42, 0x43}), 256, "ABC"},
      {"cut by the capacity", bytes({0x00, 0x41, 0x42, 0x43}), 3, "AB"},
      {"nul inside", bytes({0x00, 0x41, 0x00, 0x42}), 256, "A"},
      {"status alone", bytes({0x00}), 256, ""},
      {"full answer into 256", full, 256, full_text.substr(0, 255)},
      {"full answer into 300", full, 300, full_text},
  };
  struct Export {
    const char *name;
    std::function<int(char *, int)> call;
  };
  const std::vector<Export> exports = {
      {"read_usb_string",
       [](char *text, int capacity) { return zelkor_read_usb_string(2, text, capacity); }},
      {"read_slot_name",
       [](char *text, int capacity) { return zelkor_read_slot_name(text, capacity); }},
  };
  for (const Export &e : exports) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(e.name) + " / " + c.label);
      fake::script.control.push_back(ok(c.answer));
      // Exactly the capacity: a write past it is a heap error in the sanitizer build.
      std::vector<char> text((size_t)c.capacity, '#');
      EXPECT_EQ(e.call(text.data(), c.capacity), 1);
      EXPECT_EQ(std::string(text.data()), c.text);
    }
    // Capacity 0 writes nothing, not even a terminator, and still gives 1.
    fake::script.control.push_back(ok(bytes({0x00, 0x41})));
    char untouched = '#';
    EXPECT_EQ(e.call(&untouched, 0), 1);
    EXPECT_EQ(untouched, '#');
  }
}

// Any answer a reader may give, of every length up to the capacity, with the
// buffers the tools pass and with tight ones. The sanitizer build checks the
// memory; here the outputs are checked against their capacities.
TEST_F(Vendor, AnyAnswerStaysWithinTheBuffers) {
  // A fixed seed gives the same pseudo-random answers on every run.
  unsigned int seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (unsigned char)(seed >> 16);
  };
  // -1 leaves the first byte random instead of forcing a status.
  const int statuses[] = {0x00, 0x16, 0x01, -1};
  for (int length = 0; length <= 260; length++) {
    for (int status : statuses) {
      Bytes answer((size_t)length);
      for (unsigned char &byte : answer) byte = next();
      if (length > 0 && status >= 0) answer[0] = (unsigned char)status;
      SCOPED_TRACE(std::to_string(length) + " bytes, status " + std::to_string(status));
      fake::reset();
      fake::script.control_default = ok(answer);
      // These commands offer a 65-byte capacity, so only answers that fit it are given to them.
      const bool small = length <= 65;

      for (int capacity : {256, 26, 1}) {
        std::vector<char> text((size_t)capacity, '#');
        if (small && zelkor_get_firmware(text.data(), capacity)) {
          EXPECT_LT(strlen(text.data()), (size_t)capacity);
        }
        if (zelkor_read_usb_string(3, text.data(), capacity)) {
          EXPECT_LT(strlen(text.data()), (size_t)capacity);
        }
        if (zelkor_read_slot_name(text.data(), capacity)) {
          EXPECT_LT(strlen(text.data()), (size_t)capacity);
        }
      }
      for (unsigned int capacity : {256u, 16u, 1u}) {
        std::vector<unsigned char> data(capacity, 0xEE);
        uint32_t got = 0xEEEEEEEE;
        if (zelkor_feed_read(0x10, data.data(), capacity, &got)) {
          // Length is the answer less its status byte whatever the capacity; an empty answer is
          // refused, so length - 1 never wraps here.
          EXPECT_EQ(got, (uint32_t)length - 1);
        }
        got = 0xEEEEEEEE;
        if (zelkor_read_usb_buffer(0x85, data.data(), capacity, &got)) {
          EXPECT_EQ(got, (uint32_t)length - 1);
        }
      }
      if (small) {
        unsigned char rc[5];
        uint32_t word;
        zelkor_get_rc_info(rc, &word);
        zelkor_set_leds(1, 2, 3);
        zelkor_buzzer(7);
      }
      // Checked per answer, since control_default is set again on each pass.
      EXPECT_EQ(fake::leftovers(), "");
    }
  }
  // Clears the fake before TearDown checks fake::leftovers().
  fake::reset();
}

}  // namespace
