/*
 * Builds the USB enumeration text and serves it through the exported calls. usb_enum_fill walks
 * the udev device set, and for each device whose hardware ID carries the maker's vendor number,
 * usb_device_record appends one section named after the device object name. The section holds the
 * identifier, the serial number, the hardware-key values of k_key_values and the properties of
 * k_properties. zelkor_usb_enum_init allocates the block, fills it and returns it as the handle,
 * releasing it with zelkor_enum_cleanup when filling fails; the count, name and data calls only
 * read that text.
 */
#include "usb_enum.h"

#include <stdio.h>
#include <string.h>

#include "ascii_case.h"
#include "bounded_text.h"
#include "enum_text.h"
#include "messages.h"
#include "platform/usb_source_udev.h"
#include "zelkor.h"

// Values of the device's hardware key, recorded under their own names.
static const char *const k_key_values[] = {
    "Description", "Location",   "LocationInformation", "PortName",      "DeviceName",
    "ServiceName", "DriverName", "DriverDesc",          "DriverVersion", "DriverDate",
    "InfPath",     "InfSection", "NTMPDriver",          "ProviderName",  "MatchingDeviceID",
};

// Pairs the entry name written into a section with the property code that is read for it.
struct usb_property_key {
  const char *key;
  int property;
};

// Every entry is written even when the udev source has no such property, as an empty value, so
// class GUID, driver, friendly name and both filters always come out empty.
static const struct usb_property_key k_properties[] = {
    {"Class", USB_PROPERTY_CLASS},
    {"ClassGuid", USB_PROPERTY_CLASSGUID},
    {"CompatibleIDs", USB_PROPERTY_COMPATIBLEIDS},
    {"DeviceDesc", USB_PROPERTY_DEVICEDESC},
    {"Driver", USB_PROPERTY_DRIVER},
    {"FriendlyName", USB_PROPERTY_FRIENDLYNAME},
    {"HardwareID", USB_PROPERTY_HARDWAREID},
    {"LocationInformation", USB_PROPERTY_LOCATION_INFORMATION},
    {"LowerFilters", USB_PROPERTY_LOWERFILTERS},
    {"Manufacturer", USB_PROPERTY_MFG},
    {"PhysicalDeviceObject", USB_PROPERTY_PHYSICAL_DEVICE_OBJECT_NAME},
    {"Service", USB_PROPERTY_SERVICE},
    {"UpperFilters", USB_PROPERTY_UPPERFILTERS},
};


// Any character that is not a hexadecimal digit counts as 0, so malformed text still parses,
// without an error.
uint8_t parse_hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') return (uint8_t)(digit - '0');
  if (digit >= 'A' && digit <= 'F') return (uint8_t)(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'f') return (uint8_t)(digit - 'a' + 10);
  return 0;
}

// Example: "1A" gives 26, while a lone "A" gives 160 because the single digit is taken as the high
// nibble.
uint8_t parse_hex_byte(const char *text) {
  if (text[0] == '\0') return 0;
  // Past the end of the text a digit counts as 0, without reading further.
  uint8_t low = text[1] == '\0' ? 0 : parse_hex_digit(text[1]);
  return (uint8_t)(parse_hex_digit(text[0]) * 16 + low);
}

uint16_t parse_hex_word(const char *text) {
  uint16_t high = parse_hex_byte(text);
  // Reads at most four characters and never reads past the end of the text: "1A2B&PID" gives
  // 0x1A2B, "1" gives 0x1000 and "1A" gives 0x1A00.
  if (text[0] == '\0' || text[1] == '\0') return (uint16_t)(high * 256);
  return (uint16_t)(high * 256 + parse_hex_byte(text + 2));
}

static uint16_t hardware_number(const char *text, const char *long_tag, const char *short_tag) {
  if (text == NULL) return 0;
  // The first position where either tag matches wins, and the four-letter tag is tried first so
  // its underscore is skipped. Example: USB\VID_1A2B&PID_0003 gives VID 0x1A2B and PID 0x0003; a
  // text with no tag gives 0.
  for (const char *p = text; *p != '\0'; p++) {
    if (ascii_prefix_nocase(p, long_tag)) return parse_hex_word(p + 4);
    if (ascii_prefix_nocase(p, short_tag)) return parse_hex_word(p + 3);
  }
  return 0;
}

extern "C" ZELKOR_API uint16_t zelkor_hardware_vid(const char *hardware_id) {
  return hardware_number(hardware_id, "VID_", "VID");
}

extern "C" ZELKOR_API uint16_t zelkor_hardware_pid(const char *hardware_id) {
  return hardware_number(hardware_id, "PID_", "PID");
}

int is_maker_usb_device(const char *hardware_id) {
  // Only the vendor number decides; the product number is not checked.
  return zelkor_hardware_vid(hardware_id) == (uint16_t)(ZELKOR_MAKER_VID);
}

void read_device_property(const struct usb_source_device *device, int property, char *buffer) {
  // buffer must hold USB_VALUE_BUFFER_SIZE bytes; clearing it first makes a missing property read
  // as an empty text.
  memset(buffer, 0, USB_VALUE_BUFFER_SIZE);
  // One byte less than the buffer, so the text always ends inside it.
  usb_source_get_property(device, property, buffer, USB_VALUE_BUFFER_SIZE - 1);
}

int usb_device_record(const struct usb_source_device *device, char *text, int capacity) {
  char hardware_id[USB_VALUE_BUFFER_SIZE];
  read_device_property(device, USB_PROPERTY_HARDWAREID, hardware_id);
  // Devices of other makers add nothing to the text and return 0, which usb_enum_fill ignores.
  if (!is_maker_usb_device(hardware_id)) {
    // Printed straight to standard output, whatever the dialog callback is.
    if (message_verbose()) printf("- %s\n", hardware_id);
    return 0;
  }

  char identifier[USB_VALUE_BUFFER_SIZE];
  identifier[0] = '\0';
  // A device without an instance identifier or a hardware key is skipped the same way, before its
  // section is begun, so the text never holds a half-written section.
  if (!usb_source_get_instance_id(device, identifier, (int)sizeof identifier)) {
    if (message_verbose()) printf("- %s\n", hardware_id);
    return 0;
  }

  struct usb_source_key key;
  if (!usb_source_open_key(device, &key)) {
    if (message_verbose()) printf("- %s\n", hardware_id);
    return 0;
  }
  if (message_verbose()) printf("+ %s\n", hardware_id);

  char value[USB_VALUE_BUFFER_SIZE];
  read_device_property(device, USB_PROPERTY_PHYSICAL_DEVICE_OBJECT_NAME, value);
  const char *section = value;
  if (ascii_prefix_nocase(value, "\\Device\\")) section = value + 8;
  text_append_section(text, capacity, section);

  if (identifier[0] != '\0') {
    text_append_entry(text, capacity, "Identifier", identifier);
    const char *last_backslash = strrchr(identifier, '\\');
    // SerialNumber is the part after the last backslash, which is the serial or the kernel name
    // that usb_source_get_instance_id chose.
    if (last_backslash != NULL) text_append_entry(text, capacity, "SerialNumber", last_backslash + 1);
  }

  // A value may come back without its NUL: one guard byte past the 513 keeps
  // the text terminated.
  char key_value[USB_VALUE_BUFFER_SIZE + 1];
  for (const char *name : k_key_values) {
    // The buffer is cleared for each name because a failed query leaves it untouched and would
    // otherwise repeat the previous value.
    memset(key_value, 0, sizeof key_value);
    usb_source_query_value(&key, name, key_value, USB_VALUE_BUFFER_SIZE);
    // Each name is written even when its query fails, so every section carries the same keys.
    text_append_entry(text, capacity, name, key_value);
  }
  usb_source_close_key(&key);

  // value is reused for the properties; the section name taken from it has already been appended
  // to the text.
  for (const struct usb_property_key &entry : k_properties) {
    read_device_property(device, entry.property, value);
    text_append_entry(text, capacity, entry.key, value);
  }
  return 1;
}

int usb_enum_fill(char *text, int capacity) {
  // The text starts empty, so a failure or an empty device set yields no sections.
  text[0] = '\0';
  struct usb_device_set *set = usb_source_open();
  if (set == NULL) return 0;
  int outcome;
  for (int index = 0;; index++) {
    const struct usb_source_device *device = NULL;
    outcome = usb_source_enum_device(set, index, &device);
    if (outcome != USB_SOURCE_FOUND) break;
    // The result of each record is ignored, so skipped devices do not stop the walk.
    usb_device_record(device, text, capacity);
  }
  usb_source_close(set);
  // Success requires the walk to stop at the end of the set; USB_SOURCE_FAILED gives 0.
  return outcome == USB_SOURCE_NO_MORE_ITEMS ? 1 : 0;
}

extern "C" ZELKOR_API zelkor_enum_handle zelkor_usb_enum_init(void) {
  char *block = enum_block_alloc(USB_ENUM_BLOCK_SIZE);
  if (block == NULL) return NULL;
  // A failed fill releases the block, so the caller gets either a filled handle or null.
  if (!usb_enum_fill(block, USB_ENUM_BLOCK_SIZE)) {
    zelkor_enum_cleanup(block);
    return NULL;
  }
  return block;
}

extern "C" ZELKOR_API int zelkor_usb_enum_count(zelkor_enum_handle handle) {
  if (handle == NULL) return 0;
  const char *text = (const char *)handle;
  char name[ENUM_TEXT_LINE_SIZE];
  int index = 0;
  // Counts the sections by asking for each index until text_section_name fails; with verbose
  // messages on, each name is also reported.
  while (text_section_name(text, index, name)) {
    if (message_verbose()) emit_message("Enumerating USB device %ld = %s\n", (long)index, name);
    index++;
  }
  return index;
}

extern "C" ZELKOR_API int zelkor_usb_enum_get_name(zelkor_enum_handle handle, int index,
                                                   char *output, int capacity) {
  if (handle == NULL || output == NULL) return 0;
  const char *text = (const char *)handle;
  // The output is emptied first, so an unknown index leaves an empty text.
  bounded_copy(output, "", capacity);
  char name[ENUM_TEXT_LINE_SIZE];
  if (!text_section_name(text, index, name)) return 0;
  if (message_verbose()) emit_message("Selecting USB device %ld = %s\n", (long)index, name);
  bounded_copy(output, name, capacity);
  return 1;
}

extern "C" ZELKOR_API int zelkor_usb_enum_get_data(zelkor_enum_handle handle, const char *section,
                                                   const char *key, char *output, int capacity) {
  if (handle == NULL || section == NULL || key == NULL || output == NULL) return 0;
  bounded_copy(output, "", capacity);
  // A missing section or key gives the default "", yet the call still returns 1; only null
  // arguments give 0.
  text_get_value((const char *)handle, section, key, output, "", capacity);
  if (message_verbose()) emit_message("%s.%s = %s\n", section, key, capacity > 0 ? output : "");
  return 1;
}

extern "C" ZELKOR_API int zelkor_usb_enum_get_data_ex(zelkor_enum_handle handle, int index,
                                                      const char *key, char *output,
                                                      int capacity) {
  char name[ENUM_TEXT_LINE_SIZE];
  // The section name is first looked up by index into a local buffer one line in size, then the
  // key is read as in zelkor_usb_enum_get_data.
  if (zelkor_usb_enum_get_name(handle, index, name, (int)sizeof name))
    return zelkor_usb_enum_get_data(handle, name, key, output, capacity);
  if (message_verbose()) emit_message("USB device %ld not found\n", (long)index);
  return 0;
}
