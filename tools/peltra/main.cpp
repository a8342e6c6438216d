// peltra: prints what every PC/SC reader tells about itself through the
// maker's vendor commands.
#include <stdio.h>
#include <string.h>

#include "tool_shell.h"
#include "zelkor.h"

enum {
  TEXT_SIZE = 256,
  BYTES_SIZE = 16,
  ITEM_VENDOR = 1,
  ITEM_PRODUCT = 2,
  ITEM_SERIAL = 3,
  ITEM_NFC_CHIPSET = 0x10,
  ITEM_CARD_CHIPSET = 0x11,
  ITEM_USB_IDENTIFIER = 0x84,
  ITEM_PRODUCT_VERSION = 0x85,
};

// The text buffer is shared by every item; a failed read prints nothing for that item.
static void print_text_item(int index, const char *label, char *text) {
  if (zelkor_read_usb_string(index, text, TEXT_SIZE)) printf("\t%-17s: %s\n", label, text);
}

// A short answer leaves bytes untouched; clearing first keeps them at 0
// instead of showing what the previous reader answered.
static int read_bytes_item(int index, unsigned char *bytes) {
  memset(bytes, 0, BYTES_SIZE);
  return zelkor_read_usb_buffer(index, bytes, BYTES_SIZE, NULL);
}

// text and bytes are scratch buffers of TEXT_SIZE and BYTES_SIZE bytes, reused by each item in
// turn.
static void print_reader_report(char *text, unsigned char *bytes) {
  if (zelkor_read_slot_name(text, TEXT_SIZE)) printf("\tThis slot is     : %s\n", text);
  printf("\n");
  print_text_item(ITEM_VENDOR, "Vendor name", text);
  print_text_item(ITEM_PRODUCT, "Product name", text);
  print_text_item(ITEM_SERIAL, "Serial number", text);
  if (read_bytes_item(ITEM_USB_IDENTIFIER, bytes))
    printf("\tUSB identifier   : PID_%02X%02X\\VID_%02X%02X\n", bytes[0], bytes[1], bytes[2],
           bytes[3]);
  if (read_bytes_item(ITEM_PRODUCT_VERSION, bytes))
    printf("\tProduct version  : %X.%02X [%d]\n", bytes[0], bytes[1], bytes[2]);
  print_text_item(ITEM_NFC_CHIPSET, "NFC/RFID chipset", text);
  print_text_item(ITEM_CARD_CHIPSET, "SmartCard chipset", text);
}

int main(int argc, char **argv) {
  int success = 1;
  tool_scan_verbose(argc, argv);
  tool_banner("peltra", "Display information regarding Norvane PC/SC Reader(s)");

  zelkor_enum_handle handle = zelkor_enum_init();
  if (handle == NULL) return tool_exit_code(1);

  char name[TEXT_SIZE];
  char text[TEXT_SIZE];
  unsigned char bytes[BYTES_SIZE];
  if (zelkor_enum_count(handle) == 0) printf("No Norvane PC/SC reader found\n");
  // The count is asked for again at each turn of the loop.
  for (int i = 0; i < zelkor_enum_count(handle); i++) {
    // A name failure ends the loop and turns the exit code to 1; readers already listed stay
    // printed.
    if (!zelkor_enum_get_name(handle, i, name, sizeof name)) {
      printf("Error selecting Norvane PC/SC Reader #%ld\n", (long)i);
      success = 0;
      break;
    }
    printf("%s\n", name);
    // A reader that cannot be connected is reported, but the exit code is left unchanged.
    if (zelkor_connect_reader(name)) {
      print_reader_report(text, bytes);
      // Disconnecting happens only after a successful connect, before the next reader is tried.
      zelkor_disconnect();
    } else {
      printf("\tPC/SC connection failed (maybe is the reader already in use ?)\n");
    }
    printf("\n");
  }
  zelkor_enum_cleanup(handle);
  return tool_exit_code(success ? 0 : 1);
}
