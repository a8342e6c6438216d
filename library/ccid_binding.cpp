/*
 * Reads and sets registry DWORDs under paths that begin with a root name, and uses them to check
 * and turn on EscapeCommandEnable in a USB device's Device Parameters key. zelkor_usb_connect_ex
 * reads the device's HardwareID, Service and Identifier from the enumeration handle and refuses
 * any device whose product identifier's kind bits are not CCID. When a generic Windows CCID driver
 * serves the device with the escape value off, it tries to set the value and returns 0 so the
 * reader is plugged in again; otherwise it calls zelkor_connect(0).
 */
#include "ccid_binding.h"

#include <stddef.h>

#include "ascii_case.h"
#include "bounded_text.h"
#include "messages.h"
#include "platform/registry_store.h"
#include "zelkor.h"

// Bits 8 to 11 of the product identifier name the kind of device.
enum {
  // Example: product 0x1234 masks to 0x0200, a keyboard device; 0x0110 masks to 0x0100, CCID.
  INTERFACE_CLASS_MASK = 0x0F00,
  INTERFACE_LEGACY_SERIAL = 0x0000,
  INTERFACE_CCID = 0x0100,
  INTERFACE_KEYBOARD = 0x0200,
};

static const char k_escape_value[] = "EscapeCommandEnable";

struct registry_root_name {
  const char *name;
  int root;
};

// Searched in this order; the empty name ends the table.
static const struct registry_root_name k_root_names[] = {
    {"HKLM", REGISTRY_LOCAL_MACHINE},
    {"HKEY_LOCAL_MACHINE", REGISTRY_LOCAL_MACHINE},
    {"HKCU", REGISTRY_CURRENT_USER},
    {"HKEY_CURRENT_USER", REGISTRY_CURRENT_USER},
    {"", 0},
};

int registry_split_root(const char *path, int *root, const char **sub_path) {
  if (path == NULL || root == NULL || sub_path == NULL) return 0;
  for (const struct registry_root_name *row = k_root_names; row->name[0] != '\0'; row++) {
    // For "hklm\SYSTEM" the length is 4 and the sub-path is "SYSTEM"; "HKLM" alone gives an empty
    // sub-path.
    int length = ascii_prefix_nocase(path, row->name);
    if (length == 0) continue;
    *root = row->root;
    // The separator is skipped unchecked, but never the end of the text.
    *sub_path = path[length] != '\0' ? path + length + 1 : path + length;
    return 1;
  }
  return 0;
}

void registry_read_dword(const char *path, const char *name, uint32_t *target,
                         uint32_t fallback) {
  if (target == NULL) return;
  int root;
  const char *sub_path;
  if (!registry_split_root(path, &root, &sub_path)) return;
  struct registry_key key;
  // Opened with 0 here; registry_write_dword passes 1 to open the key for setting values.
  if (!registry_store_open(root, sub_path, 0, &key)) return;
  uint32_t type = 0;
  // The size offered is the four bytes of *target; a failed query or another value type replaces
  // them with the fallback.
  uint32_t size = sizeof *target;
  if (!registry_store_query(&key, name, &type, (unsigned char *)target, &size) ||
      type != REGISTRY_TYPE_DWORD)
    *target = fallback;
  registry_store_close(&key);
}

void registry_write_dword(const char *path, const char *name, uint32_t value) {
  int root;
  const char *sub_path;
  if (!registry_split_root(path, &root, &sub_path)) return;
  struct registry_key key;
  if (!registry_store_open(root, sub_path, 1, &key)) return;
  registry_store_set_dword(&key, name, value);
  registry_store_close(&key);
}

// The device's "Device Parameters" key (and the user-mode driver's key below
// it). 0 when the path would not fit: a cut path names some other key.
static int escape_key_path(const char *identifier, int user_mode, char *path) {
  bounded_copy(path, "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\", REGISTRY_PATH_CAPACITY);
  bounded_append(path, identifier, REGISTRY_PATH_CAPACITY);
  // A cut anywhere carries through: once the buffer is full, each later append reports a length of
  // at least capacity, so only the last result needs checking.
  int length = bounded_append(path, "\\Device Parameters", REGISTRY_PATH_CAPACITY);
  if (user_mode) length = bounded_append(path, "\\WUDFUsbccidDriver", REGISTRY_PATH_CAPACITY);
  return length < REGISTRY_PATH_CAPACITY;
}

// 1 when EscapeCommandEnable under `path` reads as the DWORD 1.
static int escape_value_is_on(const char *path) {
  uint32_t value = 0;
  registry_read_dword(path, k_escape_value, &value, 0);
  // The value starts at 0, so an unopenable key and a missing value both read as off.
  return value == 1 ? 1 : 0;
}

extern "C" ZELKOR_API int zelkor_usb_is_escape_command_enabled(const char *identifier,
                                                               int user_mode) {
  // A null identifier or a path too long for 256 bytes reads as off.
  if (identifier == NULL) return 0;
  char path[REGISTRY_PATH_CAPACITY];
  if (!escape_key_path(identifier, user_mode, path)) return 0;
  return escape_value_is_on(path);
}

extern "C" ZELKOR_API int zelkor_usb_enable_escape_command(const char *identifier,
                                                           int user_mode) {
  if (identifier == NULL) return 0;
  char path[REGISTRY_PATH_CAPACITY];
  if (!escape_key_path(identifier, user_mode, path)) return 0;
  // Already on: nothing is written.
  if (escape_value_is_on(path)) return 1;
  registry_write_dword(path, k_escape_value, 1);
  // Only the value read back tells whether the write took.
  return escape_value_is_on(path);
}

extern "C" ZELKOR_API int zelkor_usb_connect_ex(zelkor_enum_handle handle, int index) {
  // One buffer serves HardwareID, Service and Identifier in turn; each read replaces the last.
  char work[256];
  if (!zelkor_usb_enum_get_data_ex(handle, index, "HardwareID", work, (int)sizeof work)) return 0;
  if (message_verbose()) emit_message("zelkor_usb_connect_ex(%s)\n", work);

  uint16_t product = zelkor_hardware_pid(work);
  switch (product & INTERFACE_CLASS_MASK) {
    case INTERFACE_LEGACY_SERIAL:
      emit_message("Can't connect to a 'Legacy' (Comm. Port) device\n");
      return 0;
    case INTERFACE_KEYBOARD:
      emit_message("Can't connect to a 'Keyboard emulation' (HID) device\n");
      return 0;
    case INTERFACE_CCID:
      break;
    default:
      emit_message("Unsupported product identifier: %04X\n", (unsigned int)product);
      return 0;
  }

  // Without a Service value the device is connected as it is.
  if (zelkor_usb_enum_get_data_ex(handle, index, "Service", work, (int)sizeof work)) {
    // Stays -1 for any other service, which connects without touching the escape setting.
    int user_mode = -1;
    if (ascii_equal_nocase(work, "USBCCID")) {
      emit_message("WARNING: this Norvane PC/SC Reader is linked to Windows' kernel mode CCID\n");
      emit_message("         driver (usbccid.sys) instead of using Norvane's driver.\n");
      user_mode = 0;
    } else if (ascii_equal_nocase(work, "WUDFRD")) {
      emit_message("WARNING: this Norvane PC/SC Reader is linked to Windows' user mode CCID\n");
      emit_message("         driver (wudfusbcciddriver.dll) instead of using Norvane's driver.\n");
      user_mode = 1;
    }
    if (user_mode >= 0) {
      emit_message("         It may be a good idea to visit %s and download\n",
                   ZELKOR_WEB_ADDRESS);
      emit_message("         our PC/SC Driver Setup (QTR512.exe)\n");
      // A missing Identifier or an escape value already on falls through to the connection.
      if (zelkor_usb_enum_get_data_ex(handle, index, "Identifier", work, (int)sizeof work) &&
          !zelkor_usb_is_escape_command_enabled(work, user_mode)) {
        emit_message("Activating SCardControl for Windows' CCID driver...\n");
        if (zelkor_usb_enable_escape_command(work, user_mode)) {
          emit_message("Please unplug/replug the Reader before relaunching this tool\n\n");
        } else {
          emit_message("Failed to activate SCardControl for Windows' CCID driver\n");
          emit_message("Please run this tool as an Administrator\n");
        }
        // The driver takes the new setting only once the reader is plugged in again.
        return 0;
      }
    }
  }
  // Reached for every CCID device not sent back to be plugged in again.
  return zelkor_connect(0);
}
