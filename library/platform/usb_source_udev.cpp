/*
 * Serves the present USB devices from udev in the shape of the device-management calls.
 * usb_source_open scans the usb subsystem for whole devices, takes a reference on each one and on
 * its interface 0 of the active configuration, and stores them in a set that owns the udev
 * context. Callers take members by index with usb_source_enum_device until it reports no more
 * items, then read properties, the instance identifier and two hardware-key values from sysfs
 * attributes and udev properties. Every text goes out through copy_text, so a missing or too-long
 * value leaves the caller's buffer alone. The set must outlive every device pointer and key taken
 * from it.
 */
#include "platform/usb_source_udev.h"

#include <libudev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct usb_source_device {
  // A reference owned by the set and released by usb_source_close.
  struct udev_device *device;
  struct udev_device *interface0;  // null when the device has no interface 0
};

struct usb_device_set {
  // The context every device was created from; it is released last, after the devices.
  struct udev *udev;
  int count;
  // count filled entries in an array allocated one entry larger than the scan listed.
  struct usb_source_device *devices;
};

// A text that fits is copied with its NUL; a missing one or one that does not
// fit leaves the buffer alone, as the device-management calls do.
static int copy_text(const char *text, char *buffer, int size) {
  if (text == NULL || buffer == NULL || size <= 0) return 0;
  size_t length = strlen(text);
  // Example: a 5-character text needs a size of 6 or more.
  if (length + 1 > (size_t)size) return 0;
  memcpy(buffer, text, length + 1);
  return 1;
}

// Reads a sysfs attribute written as hexadecimal digits only ("d2a5", "0b").
static int hex_attribute(struct udev_device *device, const char *name, int max_digits,
                         unsigned int *value) {
  // A null device, such as a missing interface 0, gives 0, so the callers need no separate check.
  if (device == NULL) return 0;
  const char *text = udev_device_get_sysattr_value(device, name);
  if (text == NULL || text[0] == '\0') return 0;
  unsigned int result = 0;
  int digits = 0;
  for (const char *p = text; *p != '\0'; p++) {
    char c = *p;
    unsigned int digit;
    if (c >= '0' && c <= '9') {
      digit = (unsigned int)(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = (unsigned int)(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = (unsigned int)(c - 'A' + 10);
    } else {
      return 0;
    }
    // Having more digits than max_digits fails instead of overflowing: idVendor "d2a5" with 4
    // gives 0xd2a5, while "12345" fails. Any other character, such as a space or a sign, fails as
    // well.
    if (++digits > max_digits) return 0;
    result = result * 16 + digit;
  }
  *value = result;
  return 1;
}

// A serial number becomes part of the instance identifier and so of a
// registry path: only a plain printable word is taken, as the device manager
// does; anything else falls back to the port's kernel name.
static int usable_serial(const char *serial) {
  if (serial == NULL || serial[0] == '\0') return 0;
  for (const unsigned char *p = (const unsigned char *)serial; *p != '\0'; p++) {
    // Control bytes, space, non-ASCII bytes, the comma and both kinds of slash are refused, and a
    // single such byte rejects the whole serial.
    if (*p <= 0x20 || *p >= 0x7F || *p == ',' || *p == '\\' || *p == '/') return 0;
  }
  return 1;
}

// The interface the class, compatible identifier and service come from:
// interface 0 of the active configuration, "<kernel name>:<config>.0".
static struct udev_device *find_interface0(struct udev *udev, struct udev_device *device) {
  unsigned int configuration = 0;
  // A missing attribute means no configuration can be read, and the device then has no interface
  // 0.
  const char *text = udev_device_get_sysattr_value(device, "bConfigurationValue");
  if (text == NULL) return NULL;
  char *end = NULL;
  unsigned long value = strtoul(text, &end, 10);
  // Only configuration values from 1 to 255 are taken, and 0 is refused. Text after the digits,
  // such as a newline, is accepted.
  if (end == text || value == 0 || value > 255) return NULL;
  configuration = (unsigned int)value;
  char path[1024];
  // Example: sysname 1-2 in configuration 1 gives <syspath>/1-2:1.0.
  int length = snprintf(path, sizeof path, "%s/%s:%u.0", udev_device_get_syspath(device),
                        udev_device_get_sysname(device), configuration);
  if (length < 0 || (size_t)length >= sizeof path) return NULL;
  // Returns a new reference, or null when that interface does not exist.
  return udev_device_new_from_syspath(udev, path);
}

struct usb_device_set *usb_source_open(void) {
  struct udev *udev = udev_new();
  if (udev == NULL) return NULL;
  struct udev_enumerate *enumeration = udev_enumerate_new(udev);
  // The DEVTYPE match keeps interfaces, which also belong to the usb subsystem, out of the set.
  if (enumeration == NULL || udev_enumerate_add_match_subsystem(enumeration, "usb") < 0 ||
      udev_enumerate_add_match_property(enumeration, "DEVTYPE", "usb_device") < 0 ||
      udev_enumerate_scan_devices(enumeration) < 0) {
    udev_enumerate_unref(enumeration);
    udev_unref(udev);
    return NULL;
  }
  int listed = 0;
  struct udev_list_entry *entry;
  // The first pass only counts the entries, to size the array.
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) listed++;

  struct usb_device_set *set = (struct usb_device_set *)calloc(1, sizeof *set);
  struct usb_source_device *devices =
      (struct usb_source_device *)calloc((size_t)listed + 1, sizeof *devices);
  if (set == NULL || devices == NULL) {
    free(set);
    free(devices);
    udev_enumerate_unref(enumeration);
    udev_unref(udev);
    return NULL;
  }
  set->udev = udev;
  set->devices = devices;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
    // The list is walked a second time; this bound keeps the second pass from writing past the
    // array that the first pass sized.
    if (set->count >= listed) break;
    // A device unplugged since the scan is simply not part of the set.
    struct udev_device *device =
        udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
    if (device == NULL) continue;
    devices[set->count].device = device;
    // May be null; the properties that need interface 0 then report nothing.
    devices[set->count].interface0 = find_interface0(udev, device);
    set->count++;
  }
  udev_enumerate_unref(enumeration);
  return set;
}

void usb_source_close(struct usb_device_set *set) {
  if (set == NULL) return;
  // Only the first count slots hold references.
  for (int i = 0; i < set->count; i++) {
    if (set->devices[i].interface0 != NULL) udev_device_unref(set->devices[i].interface0);
    udev_device_unref(set->devices[i].device);
  }
  free(set->devices);
  // The udev context is released after every device made from it.
  udev_unref(set->udev);
  free(set);
}

int usb_source_enum_device(struct usb_device_set *set, int index,
                           const struct usb_source_device **device) {
  if (set == NULL || device == NULL || index < 0) return USB_SOURCE_FAILED;
  // Indexes run from 0 to count-1. Walking upward from 0 ends with USB_SOURCE_NO_MORE_ITEMS, which
  // usb_enum_fill takes as success.
  if (index >= set->count) return USB_SOURCE_NO_MORE_ITEMS;
  *device = &set->devices[index];
  return USB_SOURCE_FOUND;
}

static const char *class_name(unsigned int usb_class) {
  // These are USB class codes: 0x0B smart card, 0x03 HID, 0x02 communications and 0x0A CDC data.
  // Any other class, 0 included, is reported as USB.
  switch (usb_class) {
    case 0x0B:
      return "SmartCardReader";
    case 0x03:
      return "HIDClass";
    case 0x02:
    case 0x0A:
      return "Ports";
    default:
      return "USB";
  }
}

// A string descriptor of the device, else the name udev's hardware database
// gives for its identifiers.
static const char *device_string(struct udev_device *device, const char *attribute,
                                 const char *database_property) {
  // An empty descriptor string counts as missing, so the hardware-database name is used in its
  // place.
  const char *text = udev_device_get_sysattr_value(device, attribute);
  if (text != NULL && text[0] != '\0') return text;
  return udev_device_get_property_value(device, database_property);
}

int usb_source_get_property(const struct usb_source_device *source, int property,
                            char *buffer, int size) {
  if (source == NULL || buffer == NULL || size <= 0) return 0;
  struct udev_device *device = source->device;
  // Large enough for either formatted identifier below, whose fields hold at most four hexadecimal
  // digits each.
  char text[512];
  switch (property) {
    case USB_PROPERTY_HARDWAREID: {
      unsigned int vendor, product, release;
      // All three must parse as at most four hexadecimal digits; a single failure reports no
      // hardware ID at all.
      if (!hex_attribute(device, "idVendor", 4, &vendor) ||
          !hex_attribute(device, "idProduct", 4, &product) ||
          !hex_attribute(device, "bcdDevice", 4, &release))
        return 0;
      // Example: idVendor 1a2b, idProduct 0003 and bcdDevice 0100 give
      // USB\VID_1A2B&PID_0003&REV_0100.
      snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", vendor, product, release);
      return copy_text(text, buffer, size);
    }
    case USB_PROPERTY_COMPATIBLEIDS: {
      unsigned int usb_class, subclass, protocol;
      // These are read from interface 0, so a device without one has no compatible ID.
      if (!hex_attribute(source->interface0, "bInterfaceClass", 2, &usb_class) ||
          !hex_attribute(source->interface0, "bInterfaceSubClass", 2, &subclass) ||
          !hex_attribute(source->interface0, "bInterfaceProtocol", 2, &protocol))
        return 0;
      snprintf(text, sizeof text, "USB\\Class_%02X&SubClass_%02X&Prot_%02X", usb_class,
               subclass, protocol);
      return copy_text(text, buffer, size);
    }
    case USB_PROPERTY_CLASS: {
      unsigned int usb_class = 0;
      // Device class 0 means the class is given per interface, so the class of interface 0 is
      // used. If that fails too, usb_class stays 0 and the name falls back to USB.
      if (!hex_attribute(device, "bDeviceClass", 2, &usb_class) || usb_class == 0) {
        usb_class = 0;
        hex_attribute(source->interface0, "bInterfaceClass", 2, &usb_class);
      }
      return copy_text(class_name(usb_class), buffer, size);
    }
    case USB_PROPERTY_DEVICEDESC:
      return copy_text(device_string(device, "product", "ID_MODEL_FROM_DATABASE"), buffer,
                       size);
    case USB_PROPERTY_MFG:
      return copy_text(device_string(device, "manufacturer", "ID_VENDOR_FROM_DATABASE"),
                       buffer, size);
    case USB_PROPERTY_LOCATION_INFORMATION:
      // The kernel name, such as 1-2, which is also the Location value of the hardware key.
      return copy_text(udev_device_get_sysname(device), buffer, size);
    case USB_PROPERTY_SERVICE:
      if (source->interface0 == NULL) return 0;
      // The driver bound to interface 0; when no driver is bound, the result is 0.
      return copy_text(udev_device_get_driver(source->interface0), buffer, size);
    case USB_PROPERTY_PHYSICAL_DEVICE_OBJECT_NAME:
      // Reported as the udev devpath.
      return copy_text(udev_device_get_devpath(device), buffer, size);
    default:
      // Class GUID, driver key, friendly name and filters have no udev
      // counterpart.
      return 0;
  }
}

int usb_source_get_instance_id(const struct usb_source_device *source, char *buffer,
                               int size) {
  if (source == NULL || buffer == NULL || size <= 0) return 0;
  struct udev_device *device = source->device;
  unsigned int vendor, product;
  // Only the vendor and product numbers are formatted; the revision is not part of the instance
  // identifier.
  if (!hex_attribute(device, "idVendor", 4, &vendor) ||
      !hex_attribute(device, "idProduct", 4, &product))
    return 0;
  const char *serial = udev_device_get_sysattr_value(device, "serial");
  // Example: vendor 1a2b, product 0003 and serial ABC123 give USB\VID_1A2B&PID_0003\ABC123. A
  // serial that contains a space gives the kernel name instead.
  const char *unique = usable_serial(serial) ? serial : udev_device_get_sysname(device);
  if (unique == NULL || unique[0] == '\0') return 0;
  char text[1024];
  int length =
      snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%s", vendor, product, unique);
  // A truncated identifier is refused instead of being passed on in shortened form.
  if (length < 0 || (size_t)length >= sizeof text) return 0;
  return copy_text(text, buffer, size);
}

int usb_source_open_key(const struct usb_source_device *source, struct usb_source_key *key) {
  if (source == NULL || key == NULL) return 0;
  const char *devpath = udev_device_get_devpath(source->device);
  // Only the presence of a devpath is checked. The key just remembers the device, whose set must
  // stay open.
  if (devpath == NULL || devpath[0] == '\0') return 0;
  key->device = source;
  return 1;
}

int usb_source_query_value(const struct usb_source_key *key, const char *name, char *buffer,
                           int length) {
  if (key == NULL || key->device == NULL || name == NULL) return 0;
  struct udev_device *device = key->device->device;
  // Only two names have values: DeviceName is the device node and Location is the kernel name.
  // Every other name reports absent.
  if (strcmp(name, "DeviceName") == 0)
    return copy_text(udev_device_get_devnode(device), buffer, length);
  if (strcmp(name, "Location") == 0)
    return copy_text(udev_device_get_sysname(device), buffer, length);
  return 0;
}

void usb_source_close_key(struct usb_source_key *key) {
  // Clearing the pointer makes later queries through this key fail.
  if (key != NULL) key->device = NULL;
}
