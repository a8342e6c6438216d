// The vendor and product identifiers read out of a hardware identifier text.
#include <gtest/gtest.h>
#include <stdio.h>

#include "usb_enum.h"
#include "zelkor.h"

namespace {

struct HardwareIdCase {
  const char *text;
  uint16_t vid;
  uint16_t pid;
};

const HardwareIdCase kCases[] = {
    {"USB\\VID_D2A5&PID_7110&REV_0203", 0xD2A5, 0x7110},
    {"usb\\vid_d2a5&pid_7110&rev_0203", 0xD2A5, 0x7110},
    {"USB\\Vid_aBcD&Pid_0f1E", 0xABCD, 0x0F1E},
    // Without the underscore the digits follow the three letters.
    {"USB\\vidd2a5&pid0110", 0xD2A5, 0x0110},
    {"", 0, 0},
    {"USB\\Class_0B&SubClass_00&Prot_00", 0, 0},
    // Missing digits count as 0 in their positions; so do non-digits.
    {"USB\\VID_12", 0x1200, 0},
    {"USB\\VID_1", 0x1000, 0},
    {"USB\\VID_", 0, 0},
    {"USB\\VID_12G4&PID_x1y2", 0x1204, 0x0102},
    {"PID_ab", 0, 0xAB00},
    // The first occurrence wins, even inside another word and with no digits.
    {"DAVIDSON VID_1234 RAPID PID_5678", 0, 0x000D},
    {"RAPIDS0A1 PID_5678", 0, 0x00A1},
    {"XVID_00FFPID_0100", 0x00FF, 0x0100},
    // "VID_" is tested before "VID" at each position; "D" is a digit.
    {"VID_VID_1234", 0x00D0, 0},
};

TEST(HardwareId, VendorAndProductFromText) {
  for (const HardwareIdCase &c : kCases) {
    EXPECT_EQ(c.vid, zelkor_hardware_vid(c.text)) << c.text;
    EXPECT_EQ(c.pid, zelkor_hardware_pid(c.text)) << c.text;
  }
  EXPECT_EQ(0, zelkor_hardware_vid(NULL));
  EXPECT_EQ(0, zelkor_hardware_pid(NULL));
}

TEST(HardwareId, MakerDeviceIsChosenByVendorOnly) {
  char text[64];
  snprintf(text, sizeof text, "USB\\VID_%04X&PID_0110&REV_0100", (unsigned)ZELKOR_MAKER_VID);
  EXPECT_EQ(1, is_maker_usb_device(text));
  snprintf(text, sizeof text, "usb\\vid_%04x&pid_0110", (unsigned)ZELKOR_MAKER_VID);
  EXPECT_EQ(1, is_maker_usb_device(text));
  snprintf(text, sizeof text, "USB\\VID_%04X&PID_0110", (unsigned)(ZELKOR_MAKER_VID ^ 1));
  EXPECT_EQ(0, is_maker_usb_device(text));
  // The maker's identifier after "PID" is no vendor identifier.
  snprintf(text, sizeof text, "USB\\VID_1D6B&PID_%04X", (unsigned)ZELKOR_MAKER_VID);
  EXPECT_EQ(0, is_maker_usb_device(text));
  EXPECT_EQ(0, is_maker_usb_device(""));
}

}  // namespace
