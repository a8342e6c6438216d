// The registry store, the registry path operations and the
// EscapeCommandEnable exports on top of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ccid_binding.h"
#include "platform/registry_store.h"
#include "test_registry_support.h"
#include "zelkor.h"

namespace {

const char kParams[] =
    "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_D2A5&PID_0110\\K1\\Device Parameters";
// Directory that the HKLM key for identifier "USB\\VID_D2A5&PID_0110\\K1" maps to under root_. The
// registry sub-path SYSTEM\CurrentControlSet\Enum\<identifier>\Device Parameters has each
// backslash turned into a directory level.
const char kParamsDir[] =
    "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/VID_D2A5&PID_0110/K1/Device Parameters";

// The target is pre-filled with the 0xAAAAAAAA sentinel and the default is 7, so callers can tell
// three outcomes apart. 0xAAAAAAAA means the key path was refused and target was left untouched. 7
// means the key opened but the value was missing or not a dword. Any other number is the parsed
// value.
uint32_t ReadDword(const std::string &path, const char *name) {
  uint32_t target = 0xAAAAAAAAu;
  registry_read_dword(path.c_str(), name, &target, 7);
  return target;
}

using RegistryValues = RegistryTest;

// What each value file content reads as through registry_read_dword with the
// default 7: only a well-formed dword line is a dword.
TEST_F(RegistryValues, ContentDecidesTheType) {
  // Only "dword:" followed by exactly eight lowercase hex digits counts as a dword, with at most
  // one trailing "\n". For example, "dword:0000000a\n" reads as 10. Uppercase digits, seven or
  // nine digits, a space, CRLF, a second newline, an uppercase prefix, an embedded NUL or trailing
  // bytes all fall back to 7.
  struct Case {
    std::string content;
    uint32_t expected;
  } cases[] = {
      {"dword:00000001\n", 1},
      {"dword:00000001", 1},
      {"dword:0000000a\n", 10},
      {"dword:deadbeef\n", 0xDEADBEEFu},
      {"dword:0000000A\n", 7},
      {"dword:1\n", 7},
      {"dword:000000001\n", 7},
      {"dword:0000000g\n", 7},
      {"dword: 0000001\n", 7},
      {"dword:00000001\n\n", 7},
      {"dword:00000001\r\n", 7},
      {"DWORD:00000001\n", 7},
      {"dword:", 7},
      {"", 7},
      {"1", 7},
      {"sz:1\n", 7},
      {"sz:dword:00000001\n", 7},
      {std::string("\x01\x00\x00\x00", 4), 7},
      {std::string("dword:0000") + std::string(1, '\0') + "001\n", 7},
      {"dword:00000001\n" + std::string(10000, 'x'), 7},
  };
  // "HKLM\\Key" resolves to root_/HKLM/Key. The same value file is overwritten for each case, so
  // only its content changes.
  MakeDir(root_ + "/HKLM/Key");
  for (const Case &c : cases) {
    WriteFile(root_ + "/HKLM/Key/Value", c.content);
    EXPECT_EQ(c.expected, ReadDword("HKLM\\Key", "Value")) << "content: " << c.content;
  }
}

// Only a regular file is a value. The symlink is not followed even though its target holds a
// well-formed dword, and the directory, FIFO and missing name all give the default.
TEST_F(RegistryValues, WhatIsNoValueFileReadsAsTheDefault) {
  MakeDir(root_ + "/HKLM/Key/Directory");
  WriteFile(base_ + "/elsewhere", "dword:00000001\n");
  fs::create_symlink(base_ + "/elsewhere", root_ + "/HKLM/Key/Link");
  ASSERT_EQ(0, mkfifo((root_ + "/HKLM/Key/Fifo").c_str(), 0644));
  // A FIFO must neither hang the read nor count as a value.
  for (const char *name : {"Missing", "Directory", "Link", "Fifo"})
    EXPECT_EQ(7u, ReadDword("HKLM\\Key", name)) << name;
}

TEST_F(RegistryValues, QueryGivesTypeAndDataWithinTheSize) {
  MakeDir(root_ + "/HKCU/Key");
  WriteFile(root_ + "/HKCU/Key/Short", "sz:1\n");
  WriteFile(root_ + "/HKCU/Key/Long", "sz:longer text\n");
  WriteFile(root_ + "/HKCU/Key/Number", "dword:01020304\n");
  registry_key key;
  // Third argument 0 opens for reading; 1 opens for setting, as the write-access test shows.
  ASSERT_EQ(1, registry_store_open(REGISTRY_CURRENT_USER, "Key", 0, &key));

  unsigned char data[4] = {9, 9, 9, 9};
  uint32_t type = 0, size = sizeof data;
  // A string value is returned with its terminating NUL, so "sz:1\n" yields the two bytes "1\0"
  // and size 2.
  EXPECT_EQ(1, registry_store_query(&key, "Short", &type, data, &size));
  EXPECT_EQ((uint32_t)REGISTRY_TYPE_SZ, type);
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0, memcmp(data, "1\0", 2));

  size = sizeof data;
  memset(data, 9, sizeof data);
  // "longer text" needs 11 characters plus NUL, 12 bytes, but the buffer holds 4. The call returns
  // 0, reports the needed size, and leaves the buffer untouched, as data[0] still being 9 shows.
  EXPECT_EQ(0, registry_store_query(&key, "Long", &type, data, &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(9, data[0]);

  uint32_t number = 0;
  size = sizeof number;
  // The dword data is read back through a uint32_t, so hex 01020304 compares equal as a number
  // whatever the byte order.
  EXPECT_EQ(1, registry_store_query(&key, "Number", &type, (unsigned char *)&number, &size));
  EXPECT_EQ((uint32_t)REGISTRY_TYPE_DWORD, type);
  EXPECT_EQ(0x01020304u, number);
  registry_store_close(&key);
}

using RegistryWrite = RegistryTest;

// Writing replaces an sz value with a dword and creates a value that did not exist. The tree then
// lists exactly the two value files, with lowercase eight-digit hex and a trailing newline, and
// nothing else in the key directory.
TEST_F(RegistryWrite, ReplacesTheValueAndLeavesNoTemporaryFile) {
  MakeDir(root_ + "/HKLM/Key");
  WriteFile(root_ + "/HKLM/Key/Value", "sz:1\n");
  registry_write_dword("HKLM\\Key", "Value", 1);
  registry_write_dword("HKLM\\Key", "Other", 0xDEADBEEFu);
  EXPECT_EQ(
      "/root/\n"
      "/root/HKCU/\n"
      "/root/HKLM/\n"
      "/root/HKLM/Key/\n"
      "/root/HKLM/Key/Other = dword:deadbeef\n\n"
      "/root/HKLM/Key/Value = dword:00000001\n\n",
      Tree());
  EXPECT_EQ(1u, ReadDword("HKLM\\Key", "Value"));
}

// A write never creates its key: with the key absent the tree is unchanged and a read leaves the
// sentinel.
TEST_F(RegistryWrite, MissingKeyIsNotCreated) {
  std::string before = Tree();
  registry_write_dword("HKLM\\SYSTEM\\Missing", "Value", 1);
  EXPECT_EQ(before, Tree());
  EXPECT_EQ(0xAAAAAAAAu, ReadDword("HKLM\\SYSTEM\\Missing", "Value"));
}

// run_unprivileged returns what the lambda reports as a string. Without write access, opening for
// reading still succeeds ("1") and opening for setting fails ("0"). Both writes are dropped, so
// the value still reads 2, giving "10 2".
TEST_F(RegistryWrite, WithoutWriteAccessNothingChanges) {
  MakeDir(root_ + "/HKLM/Key");
  WriteFile(root_ + "/HKLM/Key/Value", "dword:00000002\n");
  std::string before = Tree();
  std::string seen = run_unprivileged([] {
    registry_write_dword("HKLM\\Key", "Value", 1);
    registry_write_dword("HKLM\\Key", "New", 1);
    registry_key key;
    int for_reading = registry_store_open(REGISTRY_LOCAL_MACHINE, "Key", 0, &key);
    registry_store_close(&key);
    int for_setting = registry_store_open(REGISTRY_LOCAL_MACHINE, "Key", 1, &key);
    return std::to_string(for_reading) + std::to_string(for_setting) + " " +
           std::to_string(ReadDword("HKLM\\Key", "Value"));
  });
  EXPECT_EQ("10 2", seen);
  EXPECT_EQ(before, Tree());
}

using RegistryPaths = RegistryTest;

// Root names match case-insensitively as prefixes, in short or long form. After the name one
// character is skipped whatever it is, so "HKLMX\\SYSTEM" leaves "\\SYSTEM" and "HKCU/Software"
// leaves "Software". A bare "HKLM" yields an empty sub-path rather than reading past the end.
TEST_F(RegistryPaths, SplitRootByEverySpelling) {
  struct Case {
    const char *path;
    int root;         // 0: no root name
    const char *sub;  // sub-path when found
  } cases[] = {
      {"HKLM\\SYSTEM", REGISTRY_LOCAL_MACHINE, "SYSTEM"},
      {"hklm\\SYSTEM", REGISTRY_LOCAL_MACHINE, "SYSTEM"},
      {"HKEY_LOCAL_MACHINE\\SYSTEM", REGISTRY_LOCAL_MACHINE, "SYSTEM"},
      {"Hkey_Local_Machine\\SYSTEM", REGISTRY_LOCAL_MACHINE, "SYSTEM"},
      {"HKCU\\Software", REGISTRY_CURRENT_USER, "Software"},
      {"hkey_current_user\\Software", REGISTRY_CURRENT_USER, "Software"},
      // The separator is skipped unchecked: a prefix test.
      {"HKCU/Software", REGISTRY_CURRENT_USER, "Software"},
      {"HKLMX\\SYSTEM", REGISTRY_LOCAL_MACHINE, "\\SYSTEM"},
      // Nothing after the root name: never past the end of the text.
      {"HKLM", REGISTRY_LOCAL_MACHINE, ""},
      {"HKCR\\Software", 0, NULL},
      {"HKEY_USERS\\Software", 0, NULL},
      {"HKL", 0, NULL},
      {"", 0, NULL},
  };
  for (const Case &c : cases) {
    // The sentinels -1 and "untouched" show that a failed split writes neither output.
    int root = -1;
    const char *sub = "untouched";
    EXPECT_EQ(c.root != 0 ? 1 : 0, registry_split_root(c.path, &root, &sub)) << c.path;
    if (c.root != 0) {
      EXPECT_EQ(c.root, root) << c.path;
      EXPECT_STREQ(c.sub, sub) << c.path;
    } else {
      EXPECT_EQ(-1, root) << c.path;
      EXPECT_STREQ("untouched", sub) << c.path;
    }
  }
}

// Both spellings of each known root reach the HKLM or HKCU directory under root_. HKCR and HKU are
// refused by reads and writes alike.
TEST_F(RegistryPaths, EachRootNameReachesItsDirectory) {
  MakeDir(root_ + "/HKLM/Software/Norvane");
  MakeDir(root_ + "/HKCU/Software/Norvane");
  registry_write_dword("hkey_local_machine\\Software\\Norvane", "Machine", 1);
  registry_write_dword("hkcu\\Software\\Norvane", "User", 2);
  EXPECT_EQ("dword:00000001\n", ReadFile(root_ + "/HKLM/Software/Norvane/Machine"));
  EXPECT_EQ("dword:00000002\n", ReadFile(root_ + "/HKCU/Software/Norvane/User"));
  EXPECT_EQ(1u, ReadDword("HKLM\\Software\\Norvane", "Machine"));
  EXPECT_EQ(2u, ReadDword("HKEY_CURRENT_USER\\Software\\Norvane", "User"));
  // Not in the table: the target keeps what it held, nothing is written.
  std::string before = Tree();
  EXPECT_EQ(0xAAAAAAAAu, ReadDword("HKCR\\Software\\Norvane", "Machine"));
  registry_write_dword("HKU\\Software\\Norvane", "Machine", 5);
  EXPECT_EQ(before, Tree());
}

// With ZELKOR_REGISTRY_ROOT unset, HKCU lives under $XDG_CONFIG_HOME/zelkor/registry when that
// variable is absolute, otherwise under $HOME/.config/zelkor/registry. The two trees hold 3 and 4
// so each lookup shows which one was used.
TEST_F(RegistryPaths, DefaultRootsWithoutTheEnvironment) {
  unsetenv("ZELKOR_REGISTRY_ROOT");
  std::string saved_home = getenv("HOME") != NULL ? getenv("HOME") : "";
  MakeDir(base_ + "/config/zelkor/registry/HKCU/Key");
  MakeDir(base_ + "/home/.config/zelkor/registry/HKCU/Key");
  WriteFile(base_ + "/config/zelkor/registry/HKCU/Key/Value", "dword:00000003\n");
  WriteFile(base_ + "/home/.config/zelkor/registry/HKCU/Key/Value", "dword:00000004\n");
  setenv("HOME", (base_ + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base_ + "/config").c_str(), 1);
  EXPECT_EQ(3u, ReadDword("HKCU\\Key", "Value"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(4u, ReadDword("HKCU\\Key", "Value"));
  // A relative XDG_CONFIG_HOME is ignored.
  setenv("XDG_CONFIG_HOME", "config", 1);
  EXPECT_EQ(4u, ReadDword("HKCU\\Key", "Value"));
  unsetenv("XDG_CONFIG_HOME");
  // HOME is restored and XDG_CONFIG_HOME is left unset, so later tests see neither override.
  setenv("HOME", saved_home.c_str(), 1);
}

// Sub-paths and value names that would leave their directory: the open or
// the write fails, nothing is read and nothing is written anywhere.
TEST_F(RegistryPaths, NothingReachesOutsideTheRoot) {
  MakeDir(root_ + "/HKLM/Key/Sub");
  MakeDir(base_ + "/outside");
  WriteFile(base_ + "/outside/Value", "dword:00000001\n");
  WriteFile(root_ + "/Value", "dword:00000001\n");
  WriteFile(root_ + "/HKLM/Value", "dword:00000001\n");
  WriteFile(root_ + "/HKLM/Key/Value", "dword:00000001\n");
  fs::create_symlink(base_ + "/outside", root_ + "/HKLM/Key/Link");
  // Rejected sub-paths include "." or ".." components, empty components from doubled or trailing
  // backslashes, an empty sub-path, forward slashes, and a key that is a symlink. A value file
  // sits at each level a ".." could reach, so any escaped read would return 1 instead of the
  // sentinel.
  const char *paths[] = {
      "HKLM\\..",
      "HKLM\\..\\..\\outside",
      "HKLM\\Key\\..\\..\\..\\outside",
      "HKLM\\.",
      "HKLM\\Key\\.",
      "HKLM\\Key\\\\Sub",
      "HKLM\\\\Key",
      "HKLM\\Key\\",
      "HKLM\\",
      "HKLM",
      "HKLM\\Key/../../../outside",
      "HKLM\\/tmp",
      "HKLM\\Key\\Link",
  };
  std::string before = Tree();
  for (const char *path : paths) {
    EXPECT_EQ(0xAAAAAAAAu, ReadDword(path, "Value")) << path;
    registry_write_dword(path, "Value", 2);
    registry_write_dword(path, "New", 2);
  }
  // Here the key itself is valid, so reads give the default 7 rather than the sentinel. Value
  // names that are empty, "." or "..", or that contain '/', are refused for both reading and
  // writing.
  const char *names[] = {"", ".", "..", "../Value", "../../outside/Value", "Sub/../Value"};
  for (const char *name : names) {
    EXPECT_EQ(7u, ReadDword("HKLM\\Key\\Sub", name)) << name;
    registry_write_dword("HKLM\\Key\\Sub", name, 2);
  }
  EXPECT_EQ(before, Tree());

  registry_key key;
  // ".." is refused even when the path would lead back to Key. An empty sub-path and root 0 are
  // refused too.
  EXPECT_EQ(0, registry_store_open(REGISTRY_LOCAL_MACHINE, "Key\\..\\Key", 0, &key));
  EXPECT_EQ(0, registry_store_open(REGISTRY_LOCAL_MACHINE, "", 0, &key));
  EXPECT_EQ(0, registry_store_open(0, "Key", 0, &key));
}

using EscapeCommandEnable = RegistryTest;

// The value lives at HKLM\SYSTEM\CurrentControlSet\Enum\<identifier>\Device Parameters, and
// selector 0 reads that key directly. Only the dword 1 enables: 2, 0, an sz "1" and the non-zero
// 0x10000001 all read as disabled. A missing value or a NULL identifier gives 0.
TEST_F(EscapeCommandEnable, ReadsOnlyTheDwordOne) {
  MakeDir(root_ + kParamsDir);
  const std::string value = root_ + kParamsDir + "/EscapeCommandEnable";
  EXPECT_EQ(0, zelkor_usb_is_escape_command_enabled("USB\\VID_D2A5&PID_0110\\K1", 0));
  struct {
    const char *content;
    int enabled;
  } cases[] = {{"dword:00000001\n", 1},
               {"dword:00000002\n", 0},
               {"dword:00000000\n", 0},
               {"sz:1\n", 0},
               {"dword:10000001\n", 0}};
  for (const auto &c : cases) {
    WriteFile(value, c.content);
    EXPECT_EQ(c.enabled, zelkor_usb_is_escape_command_enabled("USB\\VID_D2A5&PID_0110\\K1", 0))
        << c.content;
  }
  EXPECT_EQ(0, zelkor_usb_is_escape_command_enabled(NULL, 0));
}

// Enable first checks the current value and writes only when it is not exactly 1. The newline-less
// "dword:00000001" therefore survives byte for byte. Any other content, or a deleted value file,
// is replaced by "dword:00000001\n" in the existing key.
TEST_F(EscapeCommandEnable, EnableWritesOnlyWhenNotOne) {
  MakeDir(root_ + kParamsDir);
  const std::string value = root_ + kParamsDir + "/EscapeCommandEnable";
  // Already 1, written without a line end: a rewrite would add one.
  WriteFile(value, "dword:00000001");
  EXPECT_EQ(1, zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", 0));
  EXPECT_EQ("dword:00000001", ReadFile(value));
  for (const char *content : {"dword:00000002\n", "sz:1\n", "garbage"}) {
    WriteFile(value, content);
    EXPECT_EQ(1, zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", 0)) << content;
    EXPECT_EQ("dword:00000001\n", ReadFile(value));
  }
  fs::remove(value);
  EXPECT_EQ(1, zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", 0));
  EXPECT_EQ("dword:00000001\n", ReadFile(value));
  EXPECT_EQ(1, zelkor_usb_is_escape_command_enabled("USB\\VID_D2A5&PID_0110\\K1", 0));
  EXPECT_EQ(0, zelkor_usb_enable_escape_command(NULL, 0));
}

// Any non-zero selector, including negative, targets the WUDFUsbccidDriver subkey of Device
// Parameters. The parent key gains no EscapeCommandEnable value.
TEST_F(EscapeCommandEnable, UserModeSelectsTheDriverKey) {
  MakeDir(root_ + kParamsDir + "/WUDFUsbccidDriver");
  for (int selector : {1, 2, -1}) {
    fs::remove(root_ + kParamsDir + "/WUDFUsbccidDriver/EscapeCommandEnable");
    EXPECT_EQ(0, zelkor_usb_is_escape_command_enabled("USB\\VID_D2A5&PID_0110\\K1", selector));
    EXPECT_EQ(1, zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", selector));
    EXPECT_EQ("dword:00000001\n",
              ReadFile(root_ + kParamsDir + "/WUDFUsbccidDriver/EscapeCommandEnable"));
    EXPECT_FALSE(fs::exists(root_ + kParamsDir + "/EscapeCommandEnable"));
  }
}

// Enable fails without writing when the key directory is missing. It also fails without write
// access, in which case the existing value 2 stays as it was.
TEST_F(EscapeCommandEnable, MissingKeyOrNoWriteAccessFails) {
  std::string before = Tree();
  EXPECT_EQ(0, zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", 0));
  EXPECT_EQ(before, Tree());

  MakeDir(root_ + kParamsDir);
  WriteFile(root_ + kParamsDir + "/EscapeCommandEnable", "dword:00000002\n");
  before = Tree();
  EXPECT_EQ(
      "0", run_unprivileged([] {
        return std::to_string(zelkor_usb_enable_escape_command("USB\\VID_D2A5&PID_0110\\K1", 0));
      }));
  EXPECT_EQ(before, Tree());
}

// Identifiers come from the device (its serial number): none may lead the
// key out of the store.
TEST_F(EscapeCommandEnable, IdentifierCannotLeaveTheRoot) {
  MakeDir(root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/Device Parameters");
  MakeDir(base_ + "/Device Parameters");
  MakeDir(root_ + "/HKLM/Device Parameters");
  std::string before = Tree();
  const char *identifiers[] = {
      "USB\\VID_D2A5&PID_0110\\..",
      "..\\..\\..\\..",
      "..\\..\\..\\..\\..\\..",
      "USB\\VID_D2A5&PID_0110\\.",
      "USB\\VID_D2A5&PID_0110\\",
      "",
      "USB/../../..",
  };
  for (const char *identifier : identifiers) {
    EXPECT_EQ(0, zelkor_usb_enable_escape_command(identifier, 0)) << identifier;
    EXPECT_EQ(0, zelkor_usb_is_escape_command_enabled(identifier, 0)) << identifier;
  }
  EXPECT_EQ(before, Tree());

  // A NUL ends the identifier: what follows it is never part of the path.
  MakeDir(root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/X/Device Parameters");
  // The literal carries an embedded NUL, so the identifier seen through the C string is just
  // "USB\\X". The key used is therefore USB/X/Device Parameters.
  const char with_nul[] = "USB\\X\0\\..\\..";
  EXPECT_EQ(1, zelkor_usb_enable_escape_command(with_nul, 0));
  EXPECT_EQ("dword:00000001\n",
            ReadFile(root_ + "/HKLM/SYSTEM/CurrentControlSet/Enum/USB/X/Device Parameters/"
                             "EscapeCommandEnable"));
}

// A path longer than 255 characters would be cut and name another key.
TEST_F(EscapeCommandEnable, OverlongIdentifierIsRefused) {
  const std::string prefix = "SYSTEM/CurrentControlSet/Enum/";
  // 35 + identifier + 18 = 256 characters: one more than the buffer holds.
  std::string identifier = "USB\\" + std::string(199, 'A');
  // "HKLM\\" (5) plus "SYSTEM\\CurrentControlSet\\Enum\\" (30) makes 35. The identifier "USB\\"
  // plus 199 'A' adds 203, and "\\Device Parameters" adds 18, for 256 in total. Cut to 255
  // characters the path would end in "Device Parameter", so that directory exists to catch a
  // truncated write.
  std::string cut_key =
      root_ + "/HKLM/" + prefix + "USB/" + std::string(199, 'A') + "/Device Parameter";
  MakeDir(cut_key);
  std::string before = Tree();
  EXPECT_EQ(0, zelkor_usb_enable_escape_command(identifier.c_str(), 0));
  EXPECT_EQ(before, Tree());

  // One character less fits.
  identifier.pop_back();
  // With 198 'A' the full path is 255 characters and the value is written under the intact Device
  // Parameters key.
  std::string key =
      root_ + "/HKLM/" + prefix + "USB/" + std::string(198, 'A') + "/Device Parameters";
  MakeDir(key);
  EXPECT_EQ(1, zelkor_usb_enable_escape_command(identifier.c_str(), 0));
  EXPECT_EQ("dword:00000001\n", ReadFile(key + "/EscapeCommandEnable"));
}

}  // namespace
