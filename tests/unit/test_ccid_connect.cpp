// zelkor_usb_connect_ex over made-up device trees and a temporary registry
// store. Each suite runs under umockdev-run with the fixture named in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_pcsc.h"
#include "test_registry_support.h"
#include "test_usb_support.h"
#include "zelkor.h"

namespace {

// Drives zelkor_usb_connect_ex over device trees replayed by umockdev, a fake PC/SC layer and a
// directory tree standing in for the registry. It checks three things: the messages sent to the
// dialog callback, the PC/SC calls the fake records, and whether the registry tree changed.
// CcidConnect prepares a clean fake and callback in SetUp. Each test first calls REQUIRE_UMOCKDEV
// and then Init, which opens the enumeration handle that TearDown releases. Key creates one
// device's registry directory so a test can store an escape-enable value there. Comparing Tree()
// before and after shows whether anything was written.
const char kReader[] = "Norvane TEL-VARO 00 00";

// Lines the dialog callback receives, each ending in a newline: a kernel-mode or user-mode warning
// pair, the two advice lines, then either the activation and replug lines or the activation line
// and the two failure lines.
const char kKernel1[] =
    "WARNING: this Norvane PC/SC Reader is linked to Windows' kernel mode CCID\n";
const char kKernel2[] = "         driver (usbccid.sys) instead of using Norvane's driver.\n";
const char kUser1[] = "WARNING: this Norvane PC/SC Reader is linked to Windows' user mode CCID\n";
const char kUser2[] =
    "         driver (wudfusbcciddriver.dll) instead of using Norvane's driver.\n";
const char kAdvice1[] =
    "         It may be a good idea to visit " ZELKOR_WEB_ADDRESS " and download\n";
const char kAdvice2[] = "         our PC/SC Driver Setup (QTR512.exe)\n";
const char kActivating[] = "Activating SCardControl for Windows' CCID driver...\n";
const char kReplug[] = "Please unplug/replug the Reader before relaunching this tool\n\n";
const char kFailed1[] = "Failed to activate SCardControl for Windows' CCID driver\n";
const char kFailed2[] = "Please run this tool as an Administrator\n";

using Messages = std::vector<std::string>;

// The messages joined with "|" after each, so that the child of an
// unprivileged run can hand them back as one text.
std::string Joined(const Messages &messages) {
  std::string text;
  // Example: {"a\n", "b\n"} gives "a\n|b\n|"; an empty list gives an empty text.
  for (const std::string &message : messages) text += message + "|";
  return text;
}

// Registry paths are built under root_, the root of the temporary store; the fake PC/SC state and
// the capture sink are shared by all tests and reset here.
class CcidConnect : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    fake::reset();
    zelkor_set_verbose(0);
    // The callback is cleared while zelkor_disconnect drops any connection left from an earlier
    // test, so those messages are not captured; capture_sink is installed only afterwards.
    zelkor_set_dialog_callback(NULL);
    zelkor_disconnect();
    zelkor_set_dialog_callback(fake::capture_sink);
    fake::set_readers({kReader});
    // The feature word: configurable reader.
    fake::script.control_default = fake::ok(fake::bytes({0x00, 0x00, 0x40, 0x00, 0x01}));
  }
  void TearDown() override {
    // handle_ is still NULL here when the test was skipped before Init.
    zelkor_usb_enum_cleanup(handle_);
    zelkor_set_verbose(0);
    RegistryTest::TearDown();
  }
  // Opens the snapshot; separate from SetUp so a skipped suite reads nothing.
  void Init() {
    handle_ = zelkor_usb_enum_init();
    ASSERT_NE(nullptr, handle_);
    // Resetting again after zelkor_usb_enum_init discards everything recorded so far, so each test
    // sees only what zelkor_usb_connect_ex itself does; the reader list and feature word must then
    // be set again.
    fake::reset();
    fake::set_readers({kReader});
    fake::script.control_default = fake::ok(fake::bytes({0x00, 0x00, 0x40, 0x00, 0x01}));
  }
  // The escape-enable key of a device of usb_ccid_drivers.umockdev.
  std::string Key(const char *product, const char *serial, bool user_mode) {
    // Example: Key("0110", "K1", false) gives root_ + ".../Enum/USB/VID_D2A5&PID_0110/K1/Device
    // Parameters"; user mode adds the WUDFUsbccidDriver subkey.
    std::string key = root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/VID_D2A5&PID_" + product +
                      "/" + serial + "/Device Parameters";
    if (user_mode) key += "/WUDFUsbccidDriver";
    // The key directory is always created, so a test that needs a missing key must not call Key.
    MakeDir(key);
    return key;
  }
  int ConnectedCalls() { return fake::count(fake::Fn::Connect); }

  zelkor_enum_handle handle_ = NULL;
};

using CcidDrivers = CcidConnect;

TEST_F(CcidDrivers, GenericDriverWithChannelOffIsSwitchedOn) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  struct Case {
    int index;
    const char *product, *serial;
    bool user_mode;
    const char *stored;  // null: no value yet
    Messages warning;
  } cases[] = {
      {0, "0110", "K1", false, NULL, {kKernel1, kKernel2}},
      {0, "0110", "K1", false, "dword:00000002\n", {kKernel1, kKernel2}},
      {0, "0110", "K1", false, "sz:1\n", {kKernel1, kKernel2}},
      {1, "0111", "U1", true, "dword:00000000\n", {kUser1, kUser2}},
      // Service names are compared without regard to case.
      {2, "0112", "L1", false, NULL, {kKernel1, kKernel2}},
      {7, "0117", "W2", true, NULL, {kUser1, kUser2}},
  };
  for (const Case &c : cases) {
    // The value is removed first so that each case starts from its own stored value, not the
    // dword:00000001 the previous case left.
    std::string value = Key(c.product, c.serial, c.user_mode) + "/EscapeCommandEnable";
    fs::remove(value);
    // Stored values cover no value at all, another number, and a string type where a dword is
    // expected; each counts as off.
    if (c.stored != NULL) WriteFile(value, c.stored);
    fake::record.messages.clear();
    EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, c.index)) << c.index;
    Messages expected = c.warning;
    // Every case expects its warning pair, the advice, then the activation and replug lines.
    for (const char *line : {kAdvice1, kAdvice2, kActivating, kReplug}) expected.push_back(line);
    EXPECT_EQ(expected, fake::record.messages) << c.index;
    // The switch writes the value with a trailing newline, yet the call returns 0 because the
    // reader must be replugged before use.
    EXPECT_EQ("dword:00000001\n", ReadFile(value)) << c.index;
  }
  // The reader must be plugged in again first: no PC/SC call at all.
  EXPECT_EQ(0u, fake::record.calls.size());
}

TEST_F(CcidDrivers, ChannelAlreadyOnWarnsThenConnects) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  // Written without a trailing newline, the value still reads as on.
  WriteFile(Key("0110", "K1", false) + "/EscapeCommandEnable", "dword:00000001");
  WriteFile(Key("0111", "U1", true) + "/EscapeCommandEnable", "dword:00000001");
  // Snapshot taken after the setup writes, so the comparison at the end catches only writes made
  // by the connect calls.
  std::string before = Tree();

  // Returns 1 after the warning and advice, with no activation lines.
  EXPECT_EQ(1, zelkor_usb_connect_ex(handle_, 0));
  EXPECT_EQ((Messages{kKernel1, kKernel2, kAdvice1, kAdvice2}), fake::record.messages);
  fake::record.messages.clear();
  EXPECT_EQ(1, zelkor_usb_connect_ex(handle_, 1));
  EXPECT_EQ((Messages{kUser1, kUser2, kAdvice1, kAdvice2}), fake::record.messages);
  EXPECT_EQ(before, Tree());

  // zelkor_connect's own result comes back: no reader, no connection.
  fake::set_readers({});
  fake::record.messages.clear();
  EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, 0));
  EXPECT_EQ((Messages{kKernel1, kKernel2, kAdvice1, kAdvice2, "zelkor_connect -> no reader\n"}),
            fake::record.messages);
  // With no reader found, no PC/SC context or card handle may be left open.
  EXPECT_EQ(0, fake::open_contexts());
  EXPECT_EQ(0, fake::open_cards());
}

TEST_F(CcidDrivers, OtherServicesConnectWithoutWarning) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  std::string before = Tree();
  // USBCCIDX only begins with a generic driver's name; usbfs; no driver.
  for (int index : {3, 4, 5}) {
    fake::record.messages.clear();
    // Connect calls are counted before and after each index because the record is not cleared
    // between them.
    int connects = ConnectedCalls();
    EXPECT_EQ(1, zelkor_usb_connect_ex(handle_, index)) << index;
    EXPECT_EQ(Messages{}, fake::record.messages) << index;
    EXPECT_LT(connects, ConnectedCalls()) << index;
  }
  // The last Connect call names the one reader the fake lists.
  EXPECT_EQ(kReader, fake::calls_of(fake::Fn::Connect).back().reader);
  EXPECT_EQ(before, Tree());
}

TEST_F(CcidDrivers, ActivationFailsWithoutWriteAccess) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  std::string value = Key("0110", "K1", false) + "/EscapeCommandEnable";
  WriteFile(value, "dword:00000002\n");
  std::string before = Tree();
  // Copied out of the fixture so the lambda captures the handle by value.
  zelkor_enum_handle handle = handle_;
  std::string seen = run_unprivileged([handle] {
    fake::record.messages.clear();
    int result = zelkor_usb_connect_ex(handle, 0);
    // The child hands back one text: the result, a space, the joined messages, then the count of
    // PC/SC calls.
    return std::to_string(result) + " " + Joined(fake::record.messages) +
           std::to_string(fake::record.calls.size());
  });
  // The run fails with 0, ends with the two failure lines instead of the replug request, and makes
  // no PC/SC call.
  EXPECT_EQ("0 " +
                Joined({kKernel1, kKernel2, kAdvice1, kAdvice2, kActivating, kFailed1, kFailed2}) +
                "0",
            seen);
  // The stored dword:00000002 is still in place.
  EXPECT_EQ(before, Tree());
}

TEST_F(CcidDrivers, MissingKeyIsNotCreated) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  // No Key call here, so the device's Device Parameters directory is absent, and it must stay
  // absent.
  std::string before = Tree();
  EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, 0));
  EXPECT_EQ((Messages{kKernel1, kKernel2, kAdvice1, kAdvice2, kActivating, kFailed1, kFailed2}),
            fake::record.messages);
  EXPECT_EQ(before, Tree());
}

// A device whose serial number is ".." names "...\VID_D2A5&PID_0116\..": the
// key is refused, even though the place it points to exists.
TEST_F(CcidDrivers, SerialNumberCannotLeadTheKeyAway) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  // ".../PID_0116/../Device Parameters" resolves to ".../USB/Device Parameters", so both
  // directories on that path exist; only a refusal of the name explains the failure.
  MakeDir(root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/VID_D2A5&PID_0116");
  MakeDir(root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/Device Parameters");
  std::string before = Tree();
  // The 24-character identifier and its NUL fit easily in 64 bytes.
  char identifier[64] = "";
  ASSERT_EQ(
      1, zelkor_usb_enum_get_data_ex(handle_, 6, "Identifier", identifier, (int)sizeof identifier));
  EXPECT_STREQ("USB\\VID_D2A5&PID_0116\\..", identifier);
  fake::record.messages.clear();
  EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, 6));
  EXPECT_EQ((Messages{kKernel1, kKernel2, kAdvice1, kAdvice2, kActivating, kFailed1, kFailed2}),
            fake::record.messages);
  EXPECT_EQ(before, Tree());
}

TEST_F(CcidDrivers, VerboseTraceInOrder) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  // The sysfs path of device 4 in the umockdev tree; the trace names the device by it.
  const std::string section = "/devices/pci0000:00/0000:00:14.0/usb1/1-5";
  zelkor_set_verbose(1);
  EXPECT_EQ(1, zelkor_usb_connect_ex(handle_, 4));
  zelkor_set_verbose(0);
  // Device 4 is selected twice, once to read its HardwareID and once its Service. With service
  // usbfs, no warning follows and the trace goes straight to PC/SC reader 0 and the check.
  EXPECT_EQ((Messages{
                "Selecting USB device 4 = " + section + "\n",
                section + ".HardwareID = USB\\VID_D2A5&PID_0114&REV_0100\n",
                "zelkor_usb_connect_ex(USB\\VID_D2A5&PID_0114&REV_0100)\n",
                "Selecting USB device 4 = " + section + "\n",
                section + ".Service = usbfs\n",
                std::string("PC/SC reader 0 = '") + kReader + "'\n",
                std::string("zelkor_connect -> '") + kReader + "'\n",
                std::string("zelkor_connect('") + kReader + "')\n",
                "zelkor_check : 00400001\n",
            }),
            fake::record.messages);
}

TEST_F(CcidDrivers, NoSuchDevice) {
  REQUIRE_UMOCKDEV("usb_ccid_drivers.umockdev");
  Init();
  // Index 8 is beyond this tree's devices, -1 is negative and a NULL handle has no devices at all.
  // Each returns 0 with no message and no PC/SC call.
  EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, 8));
  EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, -1));
  EXPECT_EQ(0, zelkor_usb_connect_ex(NULL, 0));
  EXPECT_EQ(Messages{}, fake::record.messages);
  EXPECT_EQ(0u, fake::record.calls.size());
}

using CcidDeviceKinds = CcidConnect;

TEST_F(CcidDeviceKinds, OnlyCcidReadersAreConnected) {
  REQUIRE_UMOCKDEV("usb_hid_legacy.umockdev");
  Init();
  struct {
    int index;
    const char *message;
  } cases[] = {
      {0, "Can't connect to a 'Keyboard emulation' (HID) device\n"},
      {1, "Can't connect to a 'Legacy' (Comm. Port) device\n"},
      {2, "Unsupported product identifier: 2310\n"},
  };
  // Each unsupported kind returns 0 with exactly one message naming it; the final check shows none
  // of them reached PC/SC.
  for (const auto &c : cases) {
    fake::record.messages.clear();
    EXPECT_EQ(0, zelkor_usb_connect_ex(handle_, c.index)) << c.index;
    EXPECT_EQ(Messages{c.message}, fake::record.messages) << c.index;
  }
  EXPECT_EQ(0u, fake::record.calls.size());
}

}  // namespace
