// The vendor commands and the escape channel fed arbitrary reader answers
// through the scripted PC/SC fake: any number of SCardControl answers, each
// a result code and, on success, any bytes up to beyond the capacity, with
// connection failures and retries mixed in. Then one export with arbitrary
// arguments and exact-size caller buffers.
//
// Invariants:
// - nothing is written to a caller's output when the result is 0, and a text
//   output is terminated inside its capacity when the result is 1;
// - a reported length never exceeds what the reader can have sent;
// - every PC/SC context and card handle is given back, no call is malformed;
// - every message fits the dialog callback's 259 characters and ends in "\n".
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "escape.h"
#include "fake_pcsc.h"
#include "fuzz_check.h"
#include "zelkor.h"

namespace {

const char READER[] = "Norvane TV-42 00 00";

// Results a reader or pcscd can give: success, the codes that send the
// exchange on to the other control code, the retried connection results and
// plain failures.
const LONG RESULTS[] = {
    SCARD_S_SUCCESS,           1,
    50,                        1783,
    SCARD_E_UNSUPPORTED_FEATURE, SCARD_E_NOT_TRANSACTED,
    SCARD_E_INSUFFICIENT_BUFFER, SCARD_E_READER_UNAVAILABLE,
    SCARD_F_INTERNAL_ERROR,    SCARD_E_SHARING_VIOLATION,
    SCARD_E_NO_SERVICE,        SCARD_F_COMM_ERROR,
};

// Room the library gives a response (identification 65, item reads 260);
// the answers go a little beyond so the fake's refusal is reached too.
enum { MAX_ANSWER = 270, MAX_ANSWERS = 6, MAX_CAPACITY = 300 };

int checking_sink(const char *text) {
  FUZZ_CHECK(text != nullptr, "null message");
  size_t length = strlen(text);
  FUZZ_CHECK(length > 0 && length < 260 && text[length - 1] == '\n', "message \"%s\"", text);
  return 0;
}

void script_reader(FuzzedDataProvider &input) {
  fake::reset();
  fake::script.establish_default =
      input.ConsumeIntegralInRange<int>(0, 15) == 0 ? SCARD_E_NO_SERVICE : SCARD_S_SUCCESS;
  int connect_failures = input.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < connect_failures; i++)
    fake::script.connect.push_back(input.PickValueInArray(RESULTS));
  if (input.ConsumeBool())
    fake::script.control_refused[ZELKOR_VENDOR_CONTROL_CODE] = input.PickValueInArray(RESULTS);
  int answers = input.ConsumeIntegralInRange<int>(0, MAX_ANSWERS);
  for (int i = 0; i < answers; i++) {
    LONG result = input.PickValueInArray(RESULTS);
    if (result != SCARD_S_SUCCESS) {
      fake::script.control.push_back(fake::fail(result));
      continue;
    }
    size_t length = input.ConsumeIntegralInRange<size_t>(0, MAX_ANSWER);
    fake::Bytes bytes = input.ConsumeBytes<unsigned char>(length);
    // A status byte of 0 or 0x16 more often than chance gives.
    if (!bytes.empty() && input.ConsumeBool()) bytes[0] = input.ConsumeBool() ? 0x00 : 0x16;
    fake::script.control.push_back(fake::ok(bytes));
  }
}

// A caller buffer of exactly `size` bytes (null when `size` is 0 and the
// export takes null), filled with the sentinel.
std::vector<unsigned char> sentinel_buffer(size_t size) {
  return std::vector<unsigned char>(size > 0 ? size : 1, FUZZ_SENTINEL);
}

void check_text_output(int result, const std::vector<unsigned char> &text, int capacity,
                       const char *what) {
  if (result == 0 || capacity <= 0) {
    FUZZ_CHECK(fuzz_untouched(text.data(), text.size()), "%s: result %d, output written", what,
               result);
    return;
  }
  FUZZ_CHECK(fuzz_terminated((const char *)text.data(), capacity), "%s: not terminated", what);
}

void check_bytes_output(int result, const std::vector<unsigned char> &data, size_t room,
                        uint32_t length, uint32_t length_before, uint32_t most, const char *what) {
  if (result == 0) {
    FUZZ_CHECK(fuzz_untouched(data.data(), data.size()) && length == length_before,
               "%s: result 0, output written", what);
    return;
  }
  // With no room at all not even the one byte of the buffer may change.
  if (room == 0) FUZZ_CHECK(fuzz_untouched(data.data(), data.size()), "%s: capacity 0", what);
  FUZZ_CHECK(length == length_before || length <= most, "%s: length %u", what, length);
}

void run_command(FuzzedDataProvider &input) {
  int address = input.ConsumeIntegral<int>();
  int capacity = input.ConsumeIntegralInRange<int>(-1, MAX_CAPACITY);
  size_t room = capacity > 0 ? (size_t)capacity : 0;
  const uint32_t unset = 0xDEADBEEF;
  switch (input.ConsumeIntegralInRange<int>(0, 14)) {
    case 0: {
      std::vector<unsigned char> text = sentinel_buffer(room);
      int result = zelkor_get_firmware((char *)text.data(), capacity);
      check_text_output(result, text, capacity, "zelkor_get_firmware");
      if (result == 1 && capacity > 0)
        FUZZ_CHECK(strlen((const char *)text.data()) <= 25, "firmware string too long");
      break;
    }
    case 1: {
      std::vector<unsigned char> rc = sentinel_buffer(5);
      uint32_t word = unset;
      bool outputs = input.ConsumeBool();
      int result = zelkor_get_rc_info(outputs ? rc.data() : nullptr, outputs ? &word : nullptr);
      if (result == 0)
        FUZZ_CHECK(fuzz_untouched(rc.data(), 5) && word == unset, "RC output written");
      break;
    }
    case 2: {
      size_t length = input.ConsumeIntegralInRange<size_t>(0, 300);
      std::vector<unsigned char> data = input.ConsumeBytes<unsigned char>(length);
      data.resize(length);
      int result = zelkor_feed_write(address, length > 0 ? data.data() : nullptr, (unsigned)length);
      FUZZ_CHECK(length <= 256 || result == 0, "a write of %zu bytes succeeded", length);
      break;
    }
    case 3: {
      std::vector<unsigned char> data = sentinel_buffer(room);
      bool with_length = input.ConsumeBool();
      uint32_t length = unset;
      int result = zelkor_feed_read(address, data.data(), (unsigned)room,
                                    with_length ? &length : nullptr);
      check_bytes_output(result, data, room, length, unset, 259, "zelkor_feed_read");
      break;
    }
    case 4: {
      std::vector<unsigned char> text = sentinel_buffer(room);
      int result = zelkor_read_usb_string(address, (char *)text.data(), capacity);
      check_text_output(result, text, capacity, "zelkor_read_usb_string");
      break;
    }
    case 5: {
      std::vector<unsigned char> data = sentinel_buffer(room);
      bool with_data = input.ConsumeBool();
      bool with_length = input.ConsumeBool();
      uint32_t length = unset;
      int result = zelkor_read_usb_buffer(address, with_data ? data.data() : nullptr,
                                          (unsigned)room, with_length ? &length : nullptr);
      check_bytes_output(result, data, room, length, unset, 259, "zelkor_read_usb_buffer");
      break;
    }
    case 6: {
      std::vector<unsigned char> text = sentinel_buffer(room);
      int result = zelkor_read_slot_name((char *)text.data(), capacity);
      check_text_output(result, text, capacity, "zelkor_read_slot_name");
      break;
    }
    case 7:
      zelkor_set_leds(address, input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>());
      break;
    case 8:
      zelkor_buzzer(address);
      break;
    case 9:
      zelkor_check();
      break;
    case 10:
    case 11: {
      // The raw exchange: any command, any capacity, the named or the
      // current reader.
      size_t command_length = input.ConsumeIntegralInRange<size_t>(0, 270);
      std::vector<unsigned char> command = input.ConsumeBytes<unsigned char>(command_length);
      command.resize(command_length);
      std::vector<unsigned char> response = sentinel_buffer(room);
      uint32_t length = (uint32_t)room;
      int result = input.ConsumeBool()
                       ? zelkor_escape(command.data(), (int)command_length, response.data(), &length)
                       : zelkor_escape_reader(READER, command.data(), (int)command_length,
                                              response.data(), &length);
      check_bytes_output(result, response, room, length, (uint32_t)room, (uint32_t)room,
                         "zelkor_escape");
      break;
    }
    case 14: {
      std::vector<unsigned char> name = sentinel_buffer(room);
      int result = zelkor_get_device((char *)name.data(), capacity);
      check_text_output(result, name, capacity, "zelkor_get_device");
      break;
    }
    case 12:
    case 13: {
      // escape_exchange on a connection of its own.
      SCARDCONTEXT context = 0;
      if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        break;
      SCARDHANDLE card = 0;
      DWORD protocol = 0;
      if (SCardConnect(context, READER, SCARD_SHARE_DIRECT, 0, &card, &protocol) ==
          SCARD_S_SUCCESS) {
        size_t command_length = input.ConsumeIntegralInRange<size_t>(1, 270);
        std::vector<unsigned char> buffer = input.ConsumeBytes<unsigned char>(command_length);
        buffer.resize(command_length > room ? command_length : room, FUZZ_SENTINEL);
        uint32_t length = (uint32_t)room;
        // Command and response in one buffer, as every vendor command sends.
        int result = escape_exchange(card, buffer.data(), (int)command_length, buffer.data(),
                                     &length);
        FUZZ_CHECK(result == 0 ? length == room : length <= room, "escape_exchange length %u of %zu",
                   length, room);
        SCardDisconnect(card, SCARD_LEAVE_CARD);
      }
      SCardReleaseContext(context);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  zelkor_set_dialog_callback(checking_sink);
  zelkor_set_verbose(input.ConsumeBool() ? 1 : 0);
  escape_set_code_preference(input.ConsumeBool() ? 1 : 0);
  script_reader(input);

  // Usually through a current reader, whose probe takes the first answer.
  if (input.ConsumeIntegralInRange<int>(0, 7) != 0) zelkor_connect_reader(READER);
  int commands = input.ConsumeIntegralInRange<int>(1, 3);
  for (int i = 0; i < commands; i++) run_command(input);
  zelkor_disconnect();

  std::string leftovers = fake::leftovers();
  FUZZ_CHECK(leftovers.empty(), "%s", leftovers.c_str());
  return 0;
}
