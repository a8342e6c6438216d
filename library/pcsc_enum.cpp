/*
 * Builds and reads the PC/SC enumeration snapshot. pcsc_enum_fill lists every reader and writes
 * one section per reader. Through pcsc_reader_record it adds attribute entries for each reader
 * whose vendor name is the maker's or cannot be read. The exports read that text back by section
 * index or by key. zelkor_connect and zelkor_count_readers take a fresh snapshot on each call and
 * release it before returning.
 */
#include "pcsc_enum.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <reader.h>

#include "ascii_case.h"
#include "bounded_text.h"
#include "enum_text.h"
#include "messages.h"
#include "zelkor.h"

// The attribute buffer holds one byte more than its size here; 20 bytes hold any rendered signed
// 32-bit number or the "? (n)" text.
enum { ATTRIBUTE_BUFFER_SIZE = 513, NUMBER_TEXT_SIZE = 20, READER_NAME_SIZE = 256 };

// pcsc-lite refuses any attribute length above MAX_BUFFER_SIZE, so the
// 513-byte buffer is offered with the length that pcscd accepts.
static const DWORD ATTRIBUTE_READ_LENGTH =
    ATTRIBUTE_BUFFER_SIZE < MAX_BUFFER_SIZE ? ATTRIBUTE_BUFFER_SIZE : MAX_BUFFER_SIZE;

enum AttributeKind { ATTRIBUTE_TEXT, ATTRIBUTE_NUMBER };

// One row per recorded attribute: the key written into the snapshot, the PC/SC attribute id, and
// whether its bytes are text or a little-endian number.
struct ReaderAttribute {
  const char *key;
  DWORD id;
  AttributeKind kind;
};

// Entries are appended in this order, so each section lists its keys in this order, leaving out
// attributes that cannot be read.
static const ReaderAttribute READER_ATTRIBUTES[] = {
    {"SystemName", SCARD_ATTR_DEVICE_SYSTEM_NAME_A, ATTRIBUTE_TEXT},
    {"FriendlyName", SCARD_ATTR_DEVICE_FRIENDLY_NAME_A, ATTRIBUTE_TEXT},
    {"Manufacturer", SCARD_ATTR_VENDOR_NAME, ATTRIBUTE_TEXT},
    {"Product", SCARD_ATTR_VENDOR_IFD_TYPE, ATTRIBUTE_TEXT},
    {"SerialNumber", SCARD_ATTR_VENDOR_IFD_SERIAL_NO, ATTRIBUTE_TEXT},
    {"Instance", SCARD_ATTR_DEVICE_UNIT, ATTRIBUTE_NUMBER},
    {"ProductVersion", SCARD_ATTR_VENDOR_IFD_VERSION, ATTRIBUTE_NUMBER},
    {"ChannelID", SCARD_ATTR_CHANNEL_ID, ATTRIBUTE_NUMBER},
    {"Characteristics", SCARD_ATTR_CHARACTERISTICS, ATTRIBUTE_NUMBER},
};

// Compares the vendor name with each of the maker's names through ascii_equal_nocase; a null name
// gives 0.
int is_maker_vendor_name(const char *name) {
  static const char *const MAKER_NAMES[] = {"norvane", "telvaro", "tel-varo"};
  if (name == NULL) return 0;
  for (const char *maker : MAKER_NAMES)
    if (ascii_equal_nocase(name, maker)) return 1;
  return 0;
}

// Reads one attribute into the zero-filled buffer. The buffer keeps a byte
// beyond the length offered, so a text without terminator still ends.
static int read_attribute(SCARDHANDLE card, DWORD id, unsigned char *buffer, DWORD *length) {
  // Clears the whole ATTRIBUTE_BUFFER_SIZE + 1 bytes that the caller's buffer holds, so a text
  // attribute always ends in a zero byte.
  memset(buffer, 0, ATTRIBUTE_BUFFER_SIZE + 1);
  *length = ATTRIBUTE_READ_LENGTH;
  LONG rv = SCardGetAttrib(card, id, buffer, length);
  if (rv != SCARD_S_SUCCESS) return 0;
  // Clamps the reported length so render_number never counts past the bytes offered.
  if (*length > ATTRIBUTE_READ_LENGTH) *length = ATTRIBUTE_READ_LENGTH;
  return 1;
}

// Renders 1, 2 or 4 little-endian bytes as decimal; e.g. bytes 01 02 give 513, and FF FF FF FF
// gives -1 because four bytes are read as signed. Any other length renders as "? (n)".
static void render_number(const unsigned char *bytes, DWORD length, char *text) {
  switch (length) {
    case 1:
      snprintf(text, NUMBER_TEXT_SIZE, "%d", bytes[0]);
      break;
    case 2:
      snprintf(text, NUMBER_TEXT_SIZE, "%d", bytes[0] | (bytes[1] << 8));
      break;
    case 4: {
      uint32_t value = (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) |
                       ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
      snprintf(text, NUMBER_TEXT_SIZE, "%ld", (long)(int32_t)value);
      break;
    }
    default:
      snprintf(text, NUMBER_TEXT_SIZE, "? (%d)", (int)length);
      break;
  }
}

int pcsc_reader_record(SCARDHANDLE card, char *text, int capacity) {
  unsigned char buffer[ATTRIBUTE_BUFFER_SIZE + 1];
  DWORD length = 0;
  // A readable, non-empty vendor name that is not the maker's stops the record, leaving the
  // reader's section without entries; an unreadable or empty vendor name still gets recorded.
  if (read_attribute(card, SCARD_ATTR_VENDOR_NAME, buffer, &length) && buffer[0] != '\0' &&
      !is_maker_vendor_name((const char *)buffer))
    return 0;

  for (const ReaderAttribute &attribute : READER_ATTRIBUTES) {
    // Attributes the driver does not report are left out of the section.
    if (!read_attribute(card, attribute.id, buffer, &length)) continue;
    if (attribute.kind == ATTRIBUTE_TEXT) {
      text_append_entry(text, capacity, attribute.key, (const char *)buffer);
    } else if (length > 0) {
      char number[NUMBER_TEXT_SIZE];
      render_number(buffer, length, number);
      text_append_entry(text, capacity, attribute.key, number);
    }
  }
  return 1;
}

int pcsc_enum_fill(char *text, int capacity) {
  // The text is emptied first, so a failure leaves an empty snapshot.
  bounded_copy(text, "", capacity);
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context) != SCARD_S_SUCCESS)
    return 0;

  char *readers = NULL;
  // SCARD_AUTOALLOCATE makes the service allocate the list, which SCardFreeMemory releases below.
  DWORD readers_length = SCARD_AUTOALLOCATE;
  LONG rv = SCardListReaders(context, NULL, (LPSTR)&readers, &readers_length);
  // No readers is not a failure: the snapshot stays empty and the result is 1.
  if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) {
    SCardReleaseContext(context);
    return 0;
  }
  if (rv == SCARD_S_SUCCESS && readers != NULL) {
    // The list is NUL-separated names ended by an empty name; never walk
    // past the length the service reported.
    const char *end = readers + readers_length;
    for (const char *name = readers; name < end && *name != '\0';
         name += strnlen(name, (size_t)(end - name)) + 1) {
      // A name with no terminator inside the reported length ends the walk instead of being read
      // past the end.
      if (memchr(name, '\0', (size_t)(end - name)) == NULL) break;
      // The section is written before connecting, so a reader that refuses the connection still
      // appears, with no entries.
      text_append_section(text, capacity, name);
      SCARDHANDLE card = 0;
      DWORD protocol = 0;
      if (SCardConnect(context, name, SCARD_SHARE_DIRECT, 0, &card, &protocol) ==
          SCARD_S_SUCCESS) {
        pcsc_reader_record(card, text, capacity);
        // SCARD_LEAVE_CARD leaves any inserted card as it is.
        SCardDisconnect(card, SCARD_LEAVE_CARD);
      }
    }
  }
  if (readers != NULL) SCardFreeMemory(context, readers);
  SCardReleaseContext(context);
  return 1;
}

extern "C" ZELKOR_API zelkor_enum_handle zelkor_enum_init(void) {
  char *block = enum_block_alloc(PCSC_ENUM_BLOCK_SIZE);
  if (block == NULL) return NULL;
  if (!pcsc_enum_fill(block, PCSC_ENUM_BLOCK_SIZE)) {
    // On failure the block is released through the same cleanup callers use, and the result is
    // null.
    zelkor_enum_cleanup(block);
    return NULL;
  }
  return block;
}

extern "C" ZELKOR_API int zelkor_enum_count(zelkor_enum_handle handle) {
  if (handle == NULL) return 0;
  char name[ENUM_TEXT_LINE_SIZE];
  int count = 0;
  while (text_section_name((const char *)handle, count, name)) count++;
  return count;
}

extern "C" ZELKOR_API int zelkor_enum_get_name(zelkor_enum_handle handle, int index,
                                               char *output, int capacity) {
  if (handle == NULL || output == NULL) return 0;
  // The output is emptied before the lookup, so an absent index also leaves the empty text.
  bounded_copy(output, "", capacity);
  char name[ENUM_TEXT_LINE_SIZE];
  if (!text_section_name((const char *)handle, index, name)) return 0;
  if (message_verbose()) emit_message("PC/SC reader %ld = '%s'\n", (long)index, name);
  bounded_copy(output, name, capacity);
  return 1;
}

extern "C" ZELKOR_API int zelkor_enum_get_data(zelkor_enum_handle handle, const char *reader,
                                               const char *key, char *output, int capacity) {
  if (handle == NULL || reader == NULL || key == NULL || output == NULL) return 0;
  bounded_copy(output, "", capacity);
  // An absent section or key yields the empty fallback, and the result stays 1.
  text_get_value((const char *)handle, reader, key, output, "", capacity);
  return 1;
}

extern "C" ZELKOR_API int zelkor_connect(int refuse_several) {
  zelkor_enum_handle handle = zelkor_enum_init();
  if (handle == NULL) return 0;
  int count = zelkor_enum_count(handle);
  if (count == 0) {
    emit_message("zelkor_connect -> no reader\n");
    zelkor_enum_cleanup(handle);
    return 0;
  }
  // With two or more readers and refuse_several set, no reader is chosen and the current reader is
  // left unchanged.
  if (count >= 2 && refuse_several) {
    emit_message("zelkor_connect -> %d readers\n", count);
    zelkor_enum_cleanup(handle);
    return 0;
  }
  char name[READER_NAME_SIZE];
  // Index 0 is the first name in the service's list, since sections are written in list order.
  zelkor_enum_get_name(handle, 0, name, sizeof name);
  if (message_verbose()) emit_message("zelkor_connect -> '%s'\n", name);
  // The name is a local copy, so releasing the snapshot afterwards does not affect the stored
  // current reader.
  int result = zelkor_connect_reader(name);
  zelkor_enum_cleanup(handle);
  return result;
}

extern "C" ZELKOR_API int zelkor_count_readers(void) {
  zelkor_enum_handle handle = zelkor_enum_init();
  // Sent before the null check, so it appears even when the enumeration failed.
  emit_message("zelkor_count_readers?\n");
  if (handle == NULL) return 0;
  int count = zelkor_enum_count(handle);
  emit_message("zelkor_count_readers -> %d reader(s)\n", count);
  zelkor_enum_cleanup(handle);
  return count;
}
