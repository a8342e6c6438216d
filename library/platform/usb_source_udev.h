// The present USB devices, read from udev, in the shape the USB enumeration
// record needs: a device set walked by index, device properties by code, the
// instance identifier and the values of a device's hardware key.
#ifndef ZELKOR_PLATFORM_USB_SOURCE_UDEV_H
#define ZELKOR_PLATFORM_USB_SOURCE_UDEV_H

// Property codes, numbered as the device-management interface numbers them.
enum usb_property {
  USB_PROPERTY_DEVICEDESC = 0x00,
  USB_PROPERTY_HARDWAREID = 0x01,
  USB_PROPERTY_COMPATIBLEIDS = 0x02,
  USB_PROPERTY_SERVICE = 0x04,
  USB_PROPERTY_CLASS = 0x07,
  USB_PROPERTY_CLASSGUID = 0x08,
  USB_PROPERTY_DRIVER = 0x09,
  USB_PROPERTY_MFG = 0x0B,
  USB_PROPERTY_FRIENDLYNAME = 0x0C,
  USB_PROPERTY_LOCATION_INFORMATION = 0x0D,
  USB_PROPERTY_PHYSICAL_DEVICE_OBJECT_NAME = 0x0E,
  USB_PROPERTY_UPPERFILTERS = 0x11,
  USB_PROPERTY_LOWERFILTERS = 0x12,
};

// Outcome of taking one member of the device set.
enum usb_source_walk {
  USB_SOURCE_FAILED = -1,       // the set cannot be walked
  USB_SOURCE_NO_MORE_ITEMS = 0, // the index is past the last device
  USB_SOURCE_FOUND = 1,
};

struct usb_device_set;  // made by usb_source_open, released by usb_source_close
struct usb_source_device;

// An open hardware key of one device; plain data, nothing to release but
// usb_source_close_key keeps the calls paired as the record logic expects.
struct usb_source_key {
  const struct usb_source_device *device;
};

// All present USB devices (not their interfaces), in udev's order.
// Null when the device tree cannot be read.
struct usb_device_set *usb_source_open(void);
void usb_source_close(struct usb_device_set *set);

// Member `index` of the set; *device stays valid until usb_source_close.
int usb_source_enum_device(struct usb_device_set *set, int index,
                           const struct usb_source_device **device);

// Writes the property as a NUL-terminated text into buffer (size bytes).
// 1 on success; 0 when the device has no such property or it does not fit,
// and then the buffer is not touched.
int usb_source_get_property(const struct usb_source_device *device, int property,
                            char *buffer, int size);

// The instance identifier, "USB\VID_vvvv&PID_pppp\" and the serial number
// (or the kernel name). 1 on success; 0 leaves the buffer untouched.
int usb_source_get_instance_id(const struct usb_source_device *device, char *buffer,
                               int size);

// Opens the device's hardware key for reading values. 1 on success.
int usb_source_open_key(const struct usb_source_device *device, struct usb_source_key *key);

// Copies value `name` with its NUL into buffer (length bytes). 1 on success;
// 0 when absent or longer than the buffer, and then nothing is written.
int usb_source_query_value(const struct usb_source_key *key, const char *name, char *buffer,
                           int length);

void usb_source_close_key(struct usb_source_key *key);

#endif
