// The USB enumeration: the maker's present USB devices as sections of an
// enumeration text, and the hardware identifier parser.
#ifndef ZELKOR_USB_ENUM_H
#define ZELKOR_USB_ENUM_H

#include <stdint.h>

struct usb_source_device;

enum {
  // Device properties and hardware key values are read into this many bytes.
  USB_VALUE_BUFFER_SIZE = 513,
};

// Writes one section per device of the maker into `text`. 1 when the whole
// device set was walked, 0 when it could not be read.
int usb_enum_fill(char *text, int capacity);

// Appends the section of one device. 1 when written, 0 when left out.
int usb_device_record(const struct usb_source_device *device, char *text, int capacity);

// Property `property` (usb_property) as text; empty when it cannot be read.
// `buffer` holds USB_VALUE_BUFFER_SIZE bytes.
void read_device_property(const struct usb_source_device *device, int property, char *buffer);

// 1 when the hardware identifier carries the maker's vendor identifier.
int is_maker_usb_device(const char *hardware_id);

// Hexadecimal digits that are not digits count as 0, as does the end of text.
uint16_t parse_hex_word(const char *text);
uint8_t parse_hex_byte(const char *text);
uint8_t parse_hex_digit(char digit);

#endif
