// ostrel: reads, writes, dumps and uploads the configuration registers of
// the one Norvane reader that is plugged in.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config_store.h"
#include "register_ops.h"
#include "tool_shell.h"
#include "zelkor.h"

// Connects to the single reader, checks that it can store its configuration, then runs each dash
// option of the command line in order. select_reader looks for USB devices and falls back to a
// PC/SC connection when none is listed; a failure there ends the program before any option is
// read. Each option that takes an operand consumes the next argument. The first failed operation
// stops the program with exit code 1, and when no option ran the usage text is printed and exit
// code 1 is returned.
static const char TOOL_NAME[] = "ostrel";

enum {
  TEXT_SIZE = 256,
  VALUE_SIZE = 256,
  // Feature bit tested right after connecting; without it the program stops before running any
  // option.
  CONFIGURABLE_BIT = 0x400000,
};

// The listing block of one USB device of the maker.
static int print_usb_device(zelkor_enum_handle handle, int index) {
  // Each buffer is TEXT_SIZE bytes, the capacity passed to every query below.
  char description[TEXT_SIZE], friendly[TEXT_SIZE], location[TEXT_SIZE], device_class[TEXT_SIZE],
      hardware_id[TEXT_SIZE], service[TEXT_SIZE], serial[TEXT_SIZE];
  struct {
    const char *key;
    char *value;
  } queries[] = {
      {"DeviceDesc", description},     {"FriendlyName", friendly}, {"LocationInformation", location},
      {"Class", device_class},         {"HardwareID", hardware_id}, {"Service", service},
      {"SerialNumber", serial},
  };
  // Every property is fetched before anything is printed, so a failure on any key prints nothing
  // for this device and returns 0.
  for (auto &query : queries)
    if (!zelkor_usb_enum_get_data_ex(handle, index, query.key, query.value, TEXT_SIZE)) return 0;

  printf("\t%s\n", location);
  // A friendly name longer than the description wins; otherwise a class starting with "hid" in any
  // case shows as keyboard emulation, and only the remaining devices show their description and
  // driver service.
  if (strlen(friendly) > strlen(description)) {
    printf("\t\t%s\n", friendly);
  } else if (strncasecmp(device_class, "hid", 3) == 0) {
    printf("\t\tKeyboard emulation\n");
  } else {
    printf("\t\t%s\n", description);
    printf("\t\tDriver=%s\n", service);
  }
  printf("\t\t%s\n", hardware_id);
  printf("\t\tSerialNumber=%s\n", serial);
  return 1;
}

static int select_from_usb(zelkor_enum_handle handle) {
  int count = zelkor_usb_enum_count(handle);
  // With no USB device listed, a connection through PC/SC is attempted instead.
  if (count == 0) {
    if (zelkor_connect(1)) {
      printf("Connected through PC/SC.\n");
      return 1;
    }
    printf("ERROR : no Norvane PC/SC Reader found.\n");
    printf("Plug your device on, check driver installation, and try again.\n\n");
    return 0;
  }
  // Two or more devices are listed and then refused, since the tool works only with exactly one.
  if (count >= 2) {
    printf("ERROR : there are %d Norvane PC/SC Readers connected:\n\n", count);
    for (int i = 0; i < count; i++) {
      if (!print_usb_device(handle, i)) return 0;
      printf("\n");
    }
    printf("\n");
    printf("This program will work only if you plug only one device at once.\n");
    printf("Please un-plug the other device(s), and try again.\n\n");
    return 0;
  }
  printf("One Norvane PC/SC Reader found :\n");
  if (!print_usb_device(handle, 0)) return 0;
  printf("\n");
  if (!zelkor_usb_connect_ex(handle, 0)) {
    printf("Failed to connect !\n");
    return 0;
  }
  return 1;
}

static int select_reader(void) {
  zelkor_enum_handle handle = zelkor_usb_enum_init();
  if (handle == NULL) {
    printf("ERROR : USB enumeration failed.\n");
    printf("Please contact Norvane's technical support on %s\n", ZELKOR_WEB_ADDRESS);
    return 0;
  }
  int result = select_from_usb(handle);
  // The enumeration handle is released whatever the selection gave.
  zelkor_usb_enum_cleanup(handle);
  return result;
}

static void print_usage(void) {
  printf("Usage: %s -d            dump configuration registers\n", TOOL_NAME);
  printf("       %s -r XX         show value of register XX\n", TOOL_NAME);
  printf("       %s -s XX=YYYY... write register XX with value YYYY...\n", TOOL_NAME);
  printf("       %s -d <FILE.CFG> dump configuration into the specified file\n", TOOL_NAME);
  printf("       %s -u <FILE.CFG> upload reader's configuration from the file\n", TOOL_NAME);
}

// Dump of every register, into `path` as well when it is given.
static int run_dump(const char *path, int overwrite) {
  // An existing destination is kept unless the -df variant was given; without a path the dump only
  // prints.
  if (path != NULL && cfg_file_exists(path) && !overwrite) {
    printf("The destination file already exists.\n");
    printf("Use %s -df <FILE.CFG> to overwrite it\n", TOOL_NAME);
    return 0;
  }
  printf("Retrieving values, please wait...\n");
  return reg_dump(path);
}

// "XX=value": writes the register, then reads it back.
static int run_write(const char *operand) {
  // An "=" in the very first position is passed over: the search starts at
  // the second character.
  const char *equals = operand[0] != '\0' ? strchr(operand + 1, '=') : NULL;
  // A missing "=" or nothing after it leaves value_text null and the length 0, so "05" or "05="
  // writes an empty value to register 0x05.
  const char *value_text = equals != NULL && equals[1] != '\0' ? equals + 1 : NULL;

  // Only the first two characters count: "5=AB" reads '5' and '=', and '=' counts as digit 0,
  // giving address 0x50.
  uint8_t address = parse_register(operand);
  unsigned char value[VALUE_SIZE];
  uint16_t length = value_text != NULL ? parse_value(value_text, value, VALUE_SIZE) : 0;
  // A failed write is reported only when there were bytes to write; an empty write goes straight
  // to the read-back.
  if (!zelkor_feed_write(address, value, length) && length != 0) {
    printf("%02X : ", address);
    printf("(write error)\n");
    return 0;
  }
  return reg_show(address);
}

// Upload: 1 done, 0 failed, -1 nothing done (missing source file).
static int run_upload(const char *path, int clear) {
  // The -1 result lets main skip this option without stopping and without counting it as done.
  if (!cfg_file_exists(path)) {
    printf("The source file does not exist.\n");
    return -1;
  }
  printf("Transfering values, please wait...\n");
  return reg_upload(path, clear != 0);
}

int main(int argc, char **argv) {
  tool_scan_verbose(argc, argv);
  tool_banner(TOOL_NAME, "Read/write data in a Norvane PC/SC Reader's configuration registers");

  if (!select_reader()) return tool_exit_code(1);

  char firmware[TEXT_SIZE] = "";
  zelkor_get_firmware(firmware, sizeof firmware);
  uint32_t features = zelkor_get_features();
  printf("Connected, device : %s\n", firmware);
  printf("Firmware features : %08lX\n\n", (unsigned long)features);
  if ((features & CONFIGURABLE_BIT) == 0) {
    printf("ERROR : this Reader is not configurable (no E2PROM to store the configuration "
           "registers).\n");
    return tool_exit_code(1);
  }

  int done = 0;
  for (int i = 1; i < argc; i++) {
    const char *argument = argv[i];
    // Arguments that do not start with '-' are skipped rather than rejected.
    if (argument == NULL || argument[0] != '-') continue;
    const char letter = argument[1];
    // The character after the letter picks a variant ('f' overwrites on dump, 'c' clears on
    // upload); for a bare "-" it stays '\0', so argument[2] is not read past the terminator.
    const char variant = letter != '\0' ? argument[2] : '\0';
    const char *operand = i + 1 < argc ? argv[i + 1] : NULL;
    int result;
    switch (letter) {
      case 'd':
      case 'l':
        // The dump takes whatever argument follows as its file, so in "-d -r 05" the file is named
        // "-r".
        if (operand != NULL) i++;
        result = run_dump(operand, variant == 'f');
        break;
      case 'r':
      case 'g':
        // Without an operand the option is skipped and does not count as done.
        if (operand == NULL) continue;
        i++;
        result = reg_show(parse_register(operand));
        break;
      case 's':
      case 'w':
        if (operand == NULL) continue;
        i++;
        result = run_write(operand);
        break;
      case 'u':
      case 'p':
        if (operand == NULL) continue;
        i++;
        result = run_upload(operand, variant == 'c');
        // A missing source file neither stops the program nor marks the option as done.
        if (result < 0) continue;
        break;
      default:
        continue;
    }
    // The first failure ends the program; later options are not run.
    if (!result) return tool_exit_code(1);
    done = 1;
  }
  // Usage is printed only when no option ran to completion.
  if (done) return tool_exit_code(0);

  print_usage();
  return tool_exit_code(1);
}
