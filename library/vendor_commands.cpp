// The maker's vendor escape commands. Each call builds its command in a
// local buffer that the response then overwrites.
#include <stdio.h>
#include <string.h>

#include "bounded_text.h"
#include "messages.h"
#include "zelkor.h"

// Every extended command is VENDOR_PREFIX, a sub-command byte, then its arguments; the
// identification command goes out as a single byte. The simulated reader decodes the same byte
// values.
enum {
  VENDOR_PREFIX = 0x58,  // 'X'
  IDENTIFICATION_COMMAND = 0x4F,  // 'O'
  SET_LEDS = 0x1E,
  BUZZER = 0x1C,
  REGISTER_WRITE = 0x0D,
  REGISTER_READ = 0x0E,
  ITEM_READ = 0x20,
  SLOT_NAME = 0x21,

  // LONG_RESPONSE_CAPACITY holds the longest command built here: 3 header bytes plus
  // REGISTER_MAX_LENGTH data bytes make 259. Text reads add one byte to it for the terminator.
  SHORT_RESPONSE_CAPACITY = 65,
  LONG_RESPONSE_CAPACITY = 260,
  REGISTER_MAX_LENGTH = 256,
  FIRMWARE_MIN_RESPONSE = 8,
  RC_INFO_MIN_RESPONSE = 17,
  STATUS_OK = 0x00,
  STATUS_REGISTER_OK = 0x16,  // a register read answers this as well as 0
};

// Sends `command_length` bytes of `buffer` and accepts a response of at least
// `minimum` bytes whose status byte is 0.
static int exchange_status_ok(unsigned char *buffer, int command_length, uint32_t capacity,
                              uint32_t minimum, uint32_t *received) {
  // One buffer carries the command out and the response back; length goes in as the buffer's
  // capacity and is then compared as the number of bytes received.
  uint32_t length = capacity;
  if (!zelkor_escape(buffer, command_length, buffer, &length)) return 0;
  // A response shorter than `minimum` is refused before byte 0 is read, so an empty answer is
  // never judged by a leftover command byte.
  if (length < minimum || buffer[0] != STATUS_OK) return 0;
  *received = length;
  return 1;
}

extern "C" ZELKOR_API int zelkor_set_leds(int led1, int led2, int led3) {
  // Sends 58 1E followed by one byte per LED; each int keeps only its low byte, so 257 goes out as
  // 01.
  unsigned char buffer[SHORT_RESPONSE_CAPACITY] = {VENDOR_PREFIX, SET_LEDS, (unsigned char)led1,
                                                   (unsigned char)led2, (unsigned char)led3};
  uint32_t received = 0;
  return exchange_status_ok(buffer, 5, SHORT_RESPONSE_CAPACITY, 1, &received);
}

extern "C" ZELKOR_API int zelkor_buzzer(int value) {
  // The value goes high byte first: 300 is sent as 01 2C.
  unsigned char buffer[SHORT_RESPONSE_CAPACITY] = {VENDOR_PREFIX, BUZZER,
                                                   (unsigned char)((value >> 8) & 0xFF),
                                                   (unsigned char)(value & 0xFF)};
  uint32_t received = 0;
  return exchange_status_ok(buffer, 4, SHORT_RESPONSE_CAPACITY, 1, &received);
}

// Identification: the firmware string and the RC information come from the
// same answer; both report their failures with the verbose flag on.
static int read_identification(unsigned char *buffer, uint32_t minimum, const char *caller) {
  buffer[0] = IDENTIFICATION_COMMAND;
  uint32_t length = SHORT_RESPONSE_CAPACITY;
  if (!zelkor_escape(buffer, 1, buffer, &length)) {
    if (message_verbose()) emit_message("%s : communication error\n", caller);
    return 0;
  }
  if (length < minimum || buffer[0] != STATUS_OK) {
    // The status byte is negated for the message, so a status of 0x01 prints error -1.
    if (message_verbose()) emit_message("%s : error %d\n", caller, -(int)buffer[0]);
    return 0;
  }
  return 1;
}

extern "C" ZELKOR_API int zelkor_get_firmware(char *text, int capacity) {
  if (text == NULL) return 0;
  unsigned char buffer[SHORT_RESPONSE_CAPACITY] = {0};
  // At least 8 bytes: status, four product-code characters at 1..4, major and minor version at 5
  // and 6, build at 7. The simulator's default answer 00 'T' 'V' '4' '2' 01 05 0C formats as code
  // TV42, version 1.05 and build [12].
  if (!read_identification(buffer, FIRMWARE_MIN_RESPONSE, "zelkor_get_firmware")) return 0;
  char firmware[32];
  snprintf(firmware, sizeof firmware, "TEL-VARO %c%c%c%c %X.%02X [%d]", buffer[1], buffer[2],
           buffer[3], buffer[4], buffer[5], buffer[6], buffer[7]);
  bounded_copy(text, firmware, capacity);
  return 1;
}

extern "C" ZELKOR_API int zelkor_get_rc_info(unsigned char *rc_bytes, uint32_t *rc_word) {
  unsigned char buffer[SHORT_RESPONSE_CAPACITY] = {0};
  // Needs 17 bytes because the RC word ends there: five RC bytes sit at 8..12 and the four-byte
  // word at 13..16, copied as raw bytes without conversion. Either output may be NULL to skip it.
  if (!read_identification(buffer, RC_INFO_MIN_RESPONSE, "zelkor_get_rc_info")) return 0;
  if (rc_bytes != NULL) memcpy(rc_bytes, buffer + 8, 5);
  if (rc_word != NULL) memcpy(rc_word, buffer + 13, 4);
  return 1;
}

extern "C" ZELKOR_API int zelkor_feed_write(int address, const unsigned char *data,
                                            unsigned int length) {
  // A NULL `data` is accepted only with length 0, which sends just the 3-byte header.
  if (length > REGISTER_MAX_LENGTH) return 0;
  if (data == NULL && length > 0) return 0;
  unsigned char buffer[LONG_RESPONSE_CAPACITY] = {VENDOR_PREFIX, REGISTER_WRITE,
                                                  (unsigned char)address};
  if (length > 0) memcpy(buffer + 3, data, length);
  uint32_t received = 0;
  return exchange_status_ok(buffer, (int)(3 + length), LONG_RESPONSE_CAPACITY, 1, &received);
}

// Copies the data bytes of an accepted response (status at byte 0).
static void copy_response_data(const unsigned char *buffer, uint32_t received,
                               unsigned char *data, unsigned int capacity, uint32_t *length) {
  // Callers only pass answers of at least one byte, so count cannot wrap. The copy is clipped to
  // capacity while *length reports the full count: 10 bytes received into capacity 4 copies 4
  // bytes and reports 9, which shows the caller the data was cut.
  uint32_t count = received - 1;
  if (data != NULL) memcpy(data, buffer + 1, count < capacity ? count : capacity);
  if (length != NULL) *length = count;
}

extern "C" ZELKOR_API int zelkor_feed_read(int address, unsigned char *data,
                                           unsigned int capacity, uint32_t *length) {
  unsigned char buffer[LONG_RESPONSE_CAPACITY] = {VENDOR_PREFIX, REGISTER_READ,
                                                  (unsigned char)address};
  uint32_t received = LONG_RESPONSE_CAPACITY;
  if (!zelkor_escape(buffer, 3, buffer, &received)) return 0;
  if (received == 0) return 0;
  // A register read is accepted with status 0x16 as well as 0; the empty-answer check comes first
  // so byte 0 is read only when something arrived.
  if (buffer[0] != STATUS_OK && buffer[0] != STATUS_REGISTER_OK) return 0;
  copy_response_data(buffer, received, data, capacity, length);
  return 1;
}

extern "C" ZELKOR_API int zelkor_read_usb_buffer(int index, unsigned char *data,
                                                 unsigned int capacity, uint32_t *length) {
  unsigned char buffer[LONG_RESPONSE_CAPACITY] = {VENDOR_PREFIX, ITEM_READ, (unsigned char)index};
  uint32_t received = 0;
  if (!exchange_status_ok(buffer, 3, LONG_RESPONSE_CAPACITY, 1, &received)) return 0;
  copy_response_data(buffer, received, data, capacity, length);
  return 1;
}

// Text answers get one spare byte so the text can always be terminated right
// after the last byte received.
static int read_text_item(unsigned char *buffer, int command_length, char *text, int capacity) {
  uint32_t received = 0;
  if (!exchange_status_ok(buffer, command_length, LONG_RESPONSE_CAPACITY, 1, &received))
    return 0;
  // received is at most LONG_RESPONSE_CAPACITY, so the terminator lands at index 260 at most, the
  // spare byte of the caller's 261-byte buffer; the text then starts after the status byte.
  buffer[received] = '\0';
  bounded_copy(text, (const char *)buffer + 1, capacity);
  return 1;
}

extern "C" ZELKOR_API int zelkor_read_usb_string(int index, char *text, int capacity) {
  if (text == NULL) return 0;
  unsigned char buffer[LONG_RESPONSE_CAPACITY + 1] = {VENDOR_PREFIX, ITEM_READ,
                                                      (unsigned char)index};
  return read_text_item(buffer, 3, text, capacity);
}

extern "C" ZELKOR_API int zelkor_read_slot_name(char *text, int capacity) {
  if (text == NULL) return 0;
  unsigned char buffer[LONG_RESPONSE_CAPACITY + 1] = {VENDOR_PREFIX, SLOT_NAME};
  return read_text_item(buffer, 2, text, capacity);
}
