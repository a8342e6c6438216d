// The USB enumeration over made-up device trees. Each suite is named after
// its fixture and runs under umockdev-run with tests/fixtures/<fixture>.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fake_pcsc.h"
#include "test_usb_support.h"
#include "zelkor.h"

namespace {

// Each test clears the fake recorder, sends library messages to fake::capture_sink and starts with
// verbose off; the handle made by Init is kept in handle_ so TearDown can release it.
class UsbEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    zelkor_set_dialog_callback(fake::capture_sink);
    zelkor_set_verbose(0);
  }
  void TearDown() override {
    // Runs even when the test never called Init or stopped early, in which case handle_ is still
    // NULL.
    zelkor_usb_enum_cleanup(handle_);
    zelkor_set_verbose(0);
  }
  zelkor_enum_handle Init() {
    // Stored before any check so that an ASSERT failing right after still leaves the handle for
    // TearDown.
    handle_ = zelkor_usb_enum_init();
    return handle_;
  }
  // Runs the enumeration with tracing on and a null sink; gives stdout.
  std::string TraceWithNullSink() {
    // With no sink set, the per-device trace lines go to stdout, which capture_stdout collects.
    zelkor_set_dialog_callback(NULL);
    zelkor_set_verbose(1);
    std::string out = capture_stdout([this] {
      Init();
      // The count and both lookups run with verbose on; the expected outputs hold only the
      // per-device "+" and "-" lines, so these queries add nothing to stdout when there is no
      // sink.
      zelkor_usb_enum_count(handle_);
      char value[64];
      zelkor_usb_enum_get_data_ex(handle_, 0, "HardwareID", value, (int)sizeof value);
      // Index 99 lies past every fixture's devices.
      zelkor_usb_enum_get_data_ex(handle_, 99, "HardwareID", value, (int)sizeof value);
    });
    // Restores the fixture's settings so later steps of the test report to the sink again.
    zelkor_set_verbose(0);
    zelkor_set_dialog_callback(fake::capture_sink);
    return out;
  }
  zelkor_enum_handle handle_ = NULL;
};

// Section name of the single reader in usb_reader_serial.umockdev, used to build the expected
// messages.
const char kReaderSection[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

using UsbReaderSerial = UsbEnum;

// A section is named by the device's sysfs path and lists its keys in a fixed order; Identifier
// ends with the serial number.
TEST_F(UsbReaderSerial, RecordsTheReaderWithItsSerialNumber) {
  // Skips the test unless it runs inside umockdev-run, where libudev sees the fixture's device
  // tree.
  REQUIRE_UMOCKDEV("usb_reader_serial.umockdev");
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-2]\n"
      "Identifier=USB\\VID_D2A5&PID_7110\\N7A00042\n"
      "SerialNumber=N7A00042\n"
      "Location=1-2\n"
      "DeviceName=/dev/bus/usb/001/002\n"
      "Class=SmartCardReader\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Desk Reader\n"
      "HardwareID=USB\\VID_D2A5&PID_7110&REV_0203\n"
      "LocationInformation=1-2\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
      "Service=usbfs\n",
      usb_snapshot(handle_));
  // With verbose off, enumeration sends nothing to the sink.
  EXPECT_EQ("", fake::messages());
}

// One trace line per USB device visited, "-" when it is not kept and "+" when it is, followed by
// its hardware identifier: here the root hub, then the reader.
TEST_F(UsbReaderSerial, TraceLinesReachStdoutWithoutASink) {
  REQUIRE_UMOCKDEV("usb_reader_serial.umockdev");
  EXPECT_EQ(
      "- USB\\VID_1D6B&PID_0002&REV_0601\n"
      "+ USB\\VID_D2A5&PID_7110&REV_0203\n",
      TraceWithNullSink());
  EXPECT_EQ("", fake::messages());
}

// Verbose is turned on only after Init, so the enumeration trace is absent; the count, the
// selection of device 0, the value read and the miss at index 1 each send one line.
TEST_F(UsbReaderSerial, VerboseQueriesGoToTheSink) {
  REQUIRE_UMOCKDEV("usb_reader_serial.umockdev");
  std::string out = capture_stdout([this] {
    // ASSERT inside the lambda only leaves the lambda; capture_stdout still restores stdout.
    ASSERT_NE(nullptr, Init());
    zelkor_set_verbose(1);
    EXPECT_EQ(1, zelkor_usb_enum_count(handle_));
    char value[64] = "";
    EXPECT_EQ(1, zelkor_usb_enum_get_data_ex(handle_, 0, "SerialNumber", value, (int)sizeof value));
    EXPECT_STREQ("N7A00042", value);
    // A failed lookup must leave the output buffer as it was.
    char untouched[16] = "untouched";
    EXPECT_EQ(0, zelkor_usb_enum_get_data_ex(handle_, 1, "SerialNumber", untouched,
                                             (int)sizeof untouched));
    EXPECT_STREQ("untouched", untouched);
    zelkor_set_verbose(0);
  });
  // With a sink set, none of these messages reach stdout.
  EXPECT_EQ("", out);
  EXPECT_EQ(std::string("Enumerating USB device 0 = ") + kReaderSection + "\n" +
                "Selecting USB device 0 = " + kReaderSection + "\n" + kReaderSection +
                ".SerialNumber = N7A00042\n"
                "USB device 1 not found\n",
            fake::messages());
}

TEST_F(UsbReaderSerial, LookupsByNameAndIndex) {
  REQUIRE_UMOCKDEV("usb_reader_serial.umockdev");
  ASSERT_NE(nullptr, Init());
  // Starts as "x" so that reading "" proves the call wrote the buffer.
  char value[64] = "x";
  // An unknown section or key reads as the empty text.
  EXPECT_EQ(1,
            zelkor_usb_enum_get_data(handle_, "/devices/none", "Class", value, (int)sizeof value));
  EXPECT_STREQ("", value);
  // Set back to "x" so the second unknown-key lookup shows its own write.
  snprintf(value, sizeof value, "x");
  EXPECT_EQ(1,
            zelkor_usb_enum_get_data(handle_, kReaderSection, "Serial", value, (int)sizeof value));
  EXPECT_STREQ("", value);
  EXPECT_EQ(1,
            zelkor_usb_enum_get_data(handle_, kReaderSection, "Class", value, (int)sizeof value));
  EXPECT_STREQ("SmartCardReader", value);
  // Cut to the capacity.
  char small[8];
  // Capacity 8 keeps 7 characters and the terminator: the description is cut to its first 7
  // characters.
  EXPECT_EQ(1, zelkor_usb_enum_get_data_ex(handle_, 0, "DeviceDesc", small, (int)sizeof small));
  EXPECT_STREQ("TEL-VAR", small);

  char name[8] = "keep";
  // Index 1 is past the only device and -1 is negative; both give 0.
  EXPECT_EQ(0, zelkor_usb_enum_get_name(handle_, 1, name, (int)sizeof name));
  EXPECT_EQ(0, zelkor_usb_enum_get_name(handle_, -1, name, (int)sizeof name));
  // A null section, key or output, or a null handle, each give 0.
  EXPECT_EQ(0, zelkor_usb_enum_get_data(handle_, NULL, "Class", value, (int)sizeof value));
  EXPECT_EQ(0, zelkor_usb_enum_get_data(handle_, kReaderSection, NULL, value, (int)sizeof value));
  EXPECT_EQ(0, zelkor_usb_enum_get_data(handle_, kReaderSection, "Class", NULL, 8));
  EXPECT_EQ(0, zelkor_usb_enum_get_data_ex(NULL, 0, "Class", value, (int)sizeof value));
  EXPECT_EQ(0, zelkor_usb_enum_count(NULL));
}

using UsbReaderNoSerial = UsbEnum;

// With no serial number, the kernel name "3-1.4" takes its place in SerialNumber and at the end of
// Identifier.
TEST_F(UsbReaderNoSerial, KernelNameStandsInForTheSerialNumber) {
  REQUIRE_UMOCKDEV("usb_reader_no_serial.umockdev");
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(
      "[/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4]\n"
      "Identifier=USB\\VID_D2A5&PID_0110\\3-1.4\n"
      "SerialNumber=3-1.4\n"
      "Location=3-1.4\n"
      "DeviceName=/dev/bus/usb/003/007\n"
      "Class=SmartCardReader\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Mini\n"
      "HardwareID=USB\\VID_D2A5&PID_0110&REV_0100\n"
      "LocationInformation=3-1.4\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4\n",
      usb_snapshot(handle_));
  // No driver on interface 0: no "Service" entry, and the lookup gives "".
  char value[16] = "x";
  // A missing key is still a successful lookup that returns the empty text.
  EXPECT_EQ(1, zelkor_usb_enum_get_data_ex(handle_, 0, "Service", value, (int)sizeof value));
  EXPECT_STREQ("", value);
}

using UsbMixedBus = UsbEnum;

// Of the devices on this bus only the two with the maker's vendor identifier are kept: the count
// is 2 and 1-1.2 comes before 1-4, in bus order.
TEST_F(UsbMixedBus, KeepsOnlyTheMakersDevicesInBusOrder) {
  REQUIRE_UMOCKDEV("usb_mixed_bus.umockdev");
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(2, zelkor_usb_enum_count(handle_));
  EXPECT_EQ(
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2]\n"
      "Identifier=USB\\VID_D2A5&PID_0110\\A1\n"
      "SerialNumber=A1\n"
      "Location=1-1.2\n"
      "DeviceName=/dev/bus/usb/001/004\n"
      "Class=SmartCardReader\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Mini\n"
      "HardwareID=USB\\VID_D2A5&PID_0110&REV_0110\n"
      "LocationInformation=1-1.2\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2\n"
      "Service=usbfs\n"
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-4]\n"
      "Identifier=USB\\VID_D2A5&PID_4112\\B2\n"
      "SerialNumber=B2\n"
      "Location=1-4\n"
      "DeviceName=/dev/bus/usb/001/006\n"
      "Class=SmartCardReader\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Dual\n"
      "HardwareID=USB\\VID_D2A5&PID_4112&REV_1002\n"
      "LocationInformation=1-4\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-4\n"
      "Service=usbfs\n",
      usb_snapshot(handle_));
}

// All six devices visited appear, the hub and other vendors' devices included, and only the two
// kept ones are marked "+".
TEST_F(UsbMixedBus, EveryPresentDeviceShowsInTheTrace) {
  REQUIRE_UMOCKDEV("usb_mixed_bus.umockdev");
  EXPECT_EQ(
      "- USB\\VID_1D6B&PID_0002&REV_0601\n"
      "- USB\\VID_05E3&PID_0610&REV_9226\n"
      "- USB\\VID_046D&PID_C31C&REV_6400\n"
      "+ USB\\VID_D2A5&PID_0110&REV_0110\n"
      "- USB\\VID_076B&PID_3021&REV_0301\n"
      "+ USB\\VID_D2A5&PID_4112&REV_1002\n",
      TraceWithNullSink());
}

using UsbHidLegacy = UsbEnum;

// Class and Service follow the interface: class 03 gives HIDClass with usbhid, class 02 gives
// Ports with cdc_acm; 1-7 gets "USB" and no Service.
TEST_F(UsbHidLegacy, ClassFollowsTheInterfaceOrTheDevice) {
  REQUIRE_UMOCKDEV("usb_hid_legacy.umockdev");
  // 1-7 has a device class of its own (0xEF), which wins over its CCID
  // interface.
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-5]\n"
      "Identifier=USB\\VID_D2A5&PID_0210\\KW7\n"
      "SerialNumber=KW7\n"
      "Location=1-5\n"
      "DeviceName=/dev/bus/usb/001/008\n"
      "Class=HIDClass\n"
      "CompatibleIDs=USB\\Class_03&SubClass_01&Prot_01\n"
      "DeviceDesc=TEL-VARO Keyboard Wedge\n"
      "HardwareID=USB\\VID_D2A5&PID_0210&REV_0150\n"
      "LocationInformation=1-5\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-5\n"
      "Service=usbhid\n"
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-6]\n"
      "Identifier=USB\\VID_D2A5&PID_0010\\1-6\n"
      "SerialNumber=1-6\n"
      "Location=1-6\n"
      "DeviceName=/dev/bus/usb/001/009\n"
      "Class=Ports\n"
      "CompatibleIDs=USB\\Class_02&SubClass_02&Prot_01\n"
      "DeviceDesc=TEL-VARO Serial\n"
      "HardwareID=USB\\VID_D2A5&PID_0010&REV_0100\n"
      "LocationInformation=1-6\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-6\n"
      "Service=cdc_acm\n"
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-7]\n"
      "Identifier=USB\\VID_D2A5&PID_2310\\X9\n"
      "SerialNumber=X9\n"
      "Location=1-7\n"
      "DeviceName=/dev/bus/usb/001/010\n"
      "Class=USB\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Prototype\n"
      "HardwareID=USB\\VID_D2A5&PID_2310&REV_0100\n"
      "LocationInformation=1-7\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-7\n",
      usb_snapshot(handle_));
}

using UsbMissingStrings = UsbEnum;

// Keys whose text is absent or empty are left out, e.g. 1-2 has no CompatibleIDs, DeviceDesc or
// Manufacturer, and 1-4 has no DeviceName or CompatibleIDs; a missing serial falls back to the
// kernel name.
TEST_F(UsbMissingStrings, AbsentOrEmptyTextsLeaveTheirKeysOut) {
  REQUIRE_UMOCKDEV("usb_missing_strings.umockdev");
  ASSERT_NE(nullptr, Init());
  // 1-1: no strings, names from the hardware database, empty serial.
  // 1-2: empty strings, no hardware database names, a serial with a blank,
  //      not configured (no interface).
  // 1-3: no release number, so no hardware identifier: left out.
  // 1-4: a serial with backslashes would split the registry path; no node,
  //      no interface.
  EXPECT_EQ(
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-1]\n"
      "Identifier=USB\\VID_D2A5&PID_0110\\1-1\n"
      "SerialNumber=1-1\n"
      "Location=1-1\n"
      "DeviceName=/dev/bus/usb/001/002\n"
      "Class=SmartCardReader\n"
      "CompatibleIDs=USB\\Class_0B&SubClass_00&Prot_00\n"
      "DeviceDesc=TEL-VARO Reader (hwdb)\n"
      "HardwareID=USB\\VID_D2A5&PID_0110&REV_0100\n"
      "LocationInformation=1-1\n"
      "Manufacturer=Norvane SA\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-2]\n"
      "Identifier=USB\\VID_D2A5&PID_0110\\1-2\n"
      "SerialNumber=1-2\n"
      "Location=1-2\n"
      "DeviceName=/dev/bus/usb/001/003\n"
      "Class=USB\n"
      "HardwareID=USB\\VID_D2A5&PID_0110&REV_0100\n"
      "LocationInformation=1-2\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
      "[/devices/pci0000:00/0000:00:14.0/usb1/1-4]\n"
      "Identifier=USB\\VID_D2A5&PID_0110\\1-4\n"
      "SerialNumber=1-4\n"
      "Location=1-4\n"
      "Class=USB\n"
      "DeviceDesc=TEL-VARO Path\\Name\n"
      "HardwareID=USB\\VID_D2A5&PID_0110&REV_0100\n"
      "LocationInformation=1-4\n"
      "Manufacturer=Norvane\n"
      "PhysicalDeviceObject=/devices/pci0000:00/0000:00:14.0/usb1/1-4\n",
      usb_snapshot(handle_));
}

// The third device visited, 1-3, has no hardware identifier: it is traced as "- " with an empty
// text and is not kept.
TEST_F(UsbMissingStrings, DeviceWithoutHardwareIdentifierTracesEmpty) {
  REQUIRE_UMOCKDEV("usb_missing_strings.umockdev");
  EXPECT_EQ(
      "+ USB\\VID_D2A5&PID_0110&REV_0100\n"
      "+ USB\\VID_D2A5&PID_0110&REV_0100\n"
      "- \n"
      "+ USB\\VID_D2A5&PID_0110&REV_0100\n",
      TraceWithNullSink());
}

using UsbNoDevices = UsbEnum;

TEST_F(UsbNoDevices, EmptyTreeGivesAnEmptySnapshot) {
  // "(none)" only fills the skip message; this suite runs with an empty device tree.
  REQUIRE_UMOCKDEV("(none)");
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(0, zelkor_usb_enum_count(handle_));
  char value[16] = "untouched";
  // With no devices, index 0 is already out of range: the name and data lookups give 0 and leave
  // the buffer as it was.
  EXPECT_EQ(0, zelkor_usb_enum_get_name(handle_, 0, value, (int)sizeof value));
  snprintf(value, sizeof value, "untouched");
  EXPECT_EQ(0, zelkor_usb_enum_get_data_ex(handle_, 0, "HardwareID", value, (int)sizeof value));
  EXPECT_STREQ("untouched", value);
  // Even the empty section name gives no data list.
  EXPECT_EQ(0, zelkor_usb_enum_get_data_list(handle_, "", value, (int)sizeof value));
  // With the sink still set and no devices to visit, a verbose enumeration writes nothing to
  // stdout.
  EXPECT_EQ("", capture_stdout([] {
              zelkor_set_verbose(1);
              zelkor_enum_handle other = zelkor_usb_enum_init();
              zelkor_set_verbose(0);
              zelkor_usb_enum_cleanup(other);
            }));
}

}  // namespace
