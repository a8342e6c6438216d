// The PC/SC reader enumeration on the scripted fake: the reader list, the
// attribute record of each reader, the queries, zelkor_connect and
// zelkor_count_readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "escape.h"
#include "fake_pcsc.h"
#include "zelkor.h"

using fake::Bytes;
using fake::bytes;
using fake::fail;
using fake::ok;
using fake::text_bytes;
using Messages = std::vector<std::string>;

namespace {

// Attribute identifiers passed to SCardGetAttrib; the data list writes them under the keys
// SystemName, FriendlyName, Manufacturer, Product, SerialNumber, Instance, ProductVersion,
// ChannelID and Characteristics, in the order declared here.
const DWORD kSystemName = 0x7FFF0004;
const DWORD kFriendlyName = 0x7FFF0003;
const DWORD kVendorName = 0x00010100;
const DWORD kIfdType = 0x00010101;
const DWORD kSerialNo = 0x00010103;
const DWORD kDeviceUnit = 0x7FFF0001;
const DWORD kIfdVersion = 0x00010102;
const DWORD kChannelId = 0x00020110;
const DWORD kCharacteristics = 0x00060150;

// Answer for the probe control call; a connect that gets it returns 1.
const fake::Answer kFeatureAnswer = ok(bytes({0x00, 0x00, 0x40, 0x00, 0x00}));

// The nine attributes of one of the maker's readers.
void maker_reader(const std::string &name) {
  // Answers are looked up per reader name and then per attribute; an attribute with no entry
  // counts as unreadable, as the Mute reader's vendor name shows.
  std::map<DWORD, fake::Answer> &attributes = fake::script.attributes[name];
  attributes[kSystemName] = ok(text_bytes("usb:d2a5/0030:libudev:0:/dev/bus/usb/001/004", true));
  attributes[kFriendlyName] = ok(text_bytes("Norvane NV-30", true));
  attributes[kVendorName] = ok(text_bytes("Norvane", true));
  // Without a terminator, after longer texts: the buffer must have been cleared.
  attributes[kIfdType] = ok(text_bytes("NV", false));
  attributes[kSerialNo] = ok(text_bytes("SN0001", true));
  attributes[kDeviceUnit] = ok(bytes({0x00}));
  // Read little-endian this is 0x02010000, the ProductVersion=33619968 in kMakerList.
  attributes[kIfdVersion] = ok(bytes({0x00, 0x00, 0x01, 0x02}));
  // Little-endian 0x00200000 gives ChannelID=2097152.
  attributes[kChannelId] = ok(bytes({0x00, 0x00, 0x20, 0x00}));
  attributes[kCharacteristics] = ok(bytes({0x00, 0x00, 0x00, 0x00}));
}

// The data list expected for maker_reader: one key=value line per readable attribute, numbers in
// decimal from their little-endian bytes, and Product=NV although its bytes had no terminator.
const std::string kMakerList =
    "SystemName=usb:d2a5/0030:libudev:0:/dev/bus/usb/001/004\n"
    "FriendlyName=Norvane NV-30\n"
    "Manufacturer=Norvane\n"
    "Product=NV\n"
    "SerialNumber=SN0001\n"
    "Instance=0\n"
    "ProductVersion=33619968\n"
    "ChannelID=2097152\n"
    "Characteristics=0\n";

// Where the list is given back is the library's affair; that it is, is
// checked by fake::leftovers().
std::string trace_without_free() {
  std::string trace = fake::trace();
  const std::string line = "SCardFreeMemory = 00000000\n";
  // find restarts from the front after each erase, so adjacent free lines are all removed.
  for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line))
    trace.erase(at, line.size());
  return trace;
}

std::string data_list(zelkor_enum_handle handle, const char *reader, int capacity = 2048) {
  // Pre-filling with '#' makes any byte the call leaves unwritten show up in the text; the result
  // must be 1 exactly when the list is non-empty.
  std::vector<char> output((size_t)capacity, '#');
  int result = zelkor_enum_get_data_list(handle, reader, output.data(), capacity);
  std::string text(output.data());
  EXPECT_EQ(result, text.empty() ? 0 : 1);
  return text;
}

std::string get_data(zelkor_enum_handle handle, const char *reader, const char *key) {
  char value[512];
  memset(value, '#', sizeof value);
  // Expects 1 even when the value comes back empty, as for a missing key or an unknown reader.
  EXPECT_EQ(zelkor_enum_get_data(handle, reader, key, value, sizeof value), 1);
  return value;
}

std::string get_name(zelkor_enum_handle handle, int index, int *result) {
  char name[512];
  memset(name, '#', sizeof name);
  *result = zelkor_enum_get_name(handle, index, name, sizeof name);
  return name;
}

class PcscEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset_library();
  }
  void TearDown() override {
    zelkor_set_verbose(0);
    EXPECT_EQ(fake::leftovers(), "");
  }

  std::string current() {
    // Stays "(none)" when zelkor_get_device leaves the buffer alone, which is how the tests see
    // that no reader is current.
    char name[512] = "(none)";
    zelkor_get_device(name, sizeof name);
    return name;
  }
};

// ---------------------------------------------------------------------------
// The reader list

TEST_F(PcscEnum, OneMakerReaderGetsAllNineEntries) {
  // Verbose is on to show that even so the snapshot sends no message.
  zelkor_set_verbose(1);
  fake::set_readers({"Norvane NV-30 00 00"});
  maker_reader("Norvane NV-30 00 00");
  zelkor_enum_handle handle = zelkor_enum_init();
  ASSERT_NE(handle, nullptr);
  // The vendor name is read first to decide whether the reader passes, then all nine attributes
  // are read, vendor included again: ten reads, each offering a 264-byte buffer.
  EXPECT_EQ(trace_without_free(),
            "SCardEstablishContext(2) = 00000000\n"
            "SCardListReaders(AUTO) = 00000000\n"
            "SCardConnect(\"Norvane NV-30 00 00\", 3, 0) = 00000000\n"
            "SCardGetAttrib(00010100, 264) = 00000000 -> [4E 6F 72 76 61 6E 65 00]\n"
            "SCardGetAttrib(7FFF0004, 264) = 00000000 -> [" +
                fake::hex(text_bytes("usb:d2a5/0030:libudev:0:/dev/bus/usb/001/004", true)) +
                "]\n"
                "SCardGetAttrib(7FFF0003, 264) = 00000000 -> [" +
                fake::hex(text_bytes("Norvane NV-30", true)) +
                "]\n"
                "SCardGetAttrib(00010100, 264) = 00000000 -> [4E 6F 72 76 61 6E 65 00]\n"
                "SCardGetAttrib(00010101, 264) = 00000000 -> [4E 56]\n"
                "SCardGetAttrib(00010103, 264) = 00000000 -> [53 4E 30 30 30 31 00]\n"
                "SCardGetAttrib(7FFF0001, 264) = 00000000 -> [00]\n"
                "SCardGetAttrib(00010102, 264) = 00000000 -> [00 00 01 02]\n"
                "SCardGetAttrib(00020110, 264) = 00000000 -> [00 00 20 00]\n"
                "SCardGetAttrib(00060150, 264) = 00000000 -> [00 00 00 00]\n"
                "SCardDisconnect(0) = 00000000\n"
                "SCardReleaseContext = 00000000\n");
  // The reader list, asked for with the AUTO allocation shown in the trace, is given back exactly
  // once.
  EXPECT_EQ(fake::count(fake::Fn::FreeMemory), 1);
  // Nothing is reported while the snapshot is taken.
  EXPECT_EQ(fake::record.messages, Messages{});
  // The reader list is asked for whole, without a group filter.
  std::vector<fake::Call> lists = fake::calls_of(fake::Fn::ListReaders);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].null_groups);

  // The queries run after SCardReleaseContext, so the count and lists come from the snapshot held
  // by the handle.
  EXPECT_EQ(zelkor_enum_count(handle), 1);
  EXPECT_EQ(data_list(handle, "Norvane NV-30 00 00"), kMakerList);
  EXPECT_EQ(get_data(handle, "Norvane NV-30 00 00", "SerialNumber"), "SN0001");
  zelkor_enum_cleanup(handle);
}

TEST_F(PcscEnum, NoReadersGiveAnEmptyValidHandle) {
  struct Case {
    const char *label;
    fake::Answer list;
    std::string list_line;
  };
  // Both an SCARD_E_NO_READERS_AVAILABLE error and a list holding only its double terminator give
  // a handle, not null; the context is still released and index 0 yields an empty name with result
  // 0.
  const std::vector<Case> cases = {
      {"no readers available", fail(SCARD_E_NO_READERS_AVAILABLE),
       "SCardListReaders(AUTO) = 8010002E\n"},
      {"empty list", ok(bytes({0x00, 0x00})), "SCardListReaders(AUTO) = 00000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::script.list.push_back(c.list);
    zelkor_enum_handle handle = zelkor_enum_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(trace_without_free(), "SCardEstablishContext(2) = 00000000\n" + c.list_line +
                                        "SCardReleaseContext = 00000000\n");
    EXPECT_EQ(zelkor_enum_count(handle), 0);
    int result = -1;
    EXPECT_EQ(get_name(handle, 0, &result), "");
    EXPECT_EQ(result, 0);
    zelkor_enum_cleanup(handle);
    EXPECT_EQ(fake::leftovers(), "");
  }
}

TEST_F(PcscEnum, FailingServiceGivesNoHandleAndNoMessage) {
  struct Case {
    const char *label;
    LONG establish;
    LONG list;
    std::string trace;
  };
  // A failed context leaves nothing to release; a failed list, SCARD_E_INSUFFICIENT_BUFFER
  // included, releases the context and yields null. Verbose is on, yet no message is sent.
  const std::vector<Case> cases = {
      {"context", SCARD_E_NO_SERVICE, SCARD_S_SUCCESS, "SCardEstablishContext(2) = 8010001D\n"},
      {"reader list", SCARD_S_SUCCESS, SCARD_E_NO_SERVICE,
       "SCardEstablishContext(2) = 00000000\n"
       "SCardListReaders(AUTO) = 8010001D\n"
       "SCardReleaseContext = 00000000\n"},
      {"reader list insufficient buffer", SCARD_S_SUCCESS, SCARD_E_INSUFFICIENT_BUFFER,
       "SCardEstablishContext(2) = 00000000\n"
       "SCardListReaders(AUTO) = 80100008\n"
       "SCardReleaseContext = 00000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    zelkor_set_verbose(1);
    fake::script.establish.push_back(c.establish);
    fake::script.list.push_back(fail(c.list));
    EXPECT_EQ(zelkor_enum_init(), nullptr);
    EXPECT_EQ(fake::trace(), c.trace);
    EXPECT_EQ(fake::record.messages, Messages{});
    EXPECT_EQ(fake::leftovers(), "");
  }
}

TEST_F(PcscEnum, EveryListedReaderGetsASectionInListOrder) {
  // Four readers: the maker's, another maker's, one whose connect fails with a sharing violation,
  // and one whose vendor name cannot be read.
  fake::set_readers(
      {"Reader A 00 00", "Acme Reader 01 00", "Busy Reader 02 00", "Mute Reader 03 00"});
  maker_reader("Reader A 00 00");
  fake::script.attributes["Acme Reader 01 00"][kVendorName] = ok(text_bytes("Acme", true));
  fake::script.attributes["Acme Reader 01 00"][kFriendlyName] = ok(text_bytes("Acme", true));
  fake::script.connect_by_reader["Busy Reader 02 00"] = SCARD_E_SHARING_VIOLATION;
  // Vendor name unreadable: let through, with what can be read.
  fake::script.attributes["Mute Reader 03 00"][kSerialNo] = ok(text_bytes("M-3", true));
  fake::script.attributes["Mute Reader 03 00"][kDeviceUnit] = ok(bytes({0x03}));

  zelkor_enum_handle handle = zelkor_enum_init();
  ASSERT_NE(handle, nullptr);
  // Every listed reader gets a section and keeps its list position, even those with an empty data
  // list.
  EXPECT_EQ(zelkor_enum_count(handle), 4);
  const std::vector<std::string> names = {"Reader A 00 00", "Acme Reader 01 00",
                                          "Busy Reader 02 00", "Mute Reader 03 00"};
  for (int i = 0; i < 4; i++) {
    int result = 0;
    EXPECT_EQ(get_name(handle, i, &result), names[(size_t)i]);
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(data_list(handle, "Reader A 00 00"), kMakerList);
  // A reader of another maker or one that cannot be connected keeps its name but has no entries.
  EXPECT_EQ(data_list(handle, "Acme Reader 01 00"), "");
  EXPECT_EQ(data_list(handle, "Busy Reader 02 00"), "");
  // Only the two readable attributes appear; Instance comes from the one byte 0x03.
  EXPECT_EQ(data_list(handle, "Mute Reader 03 00"), "SerialNumber=M-3\nInstance=3\n");

  // One direct connection per reader, no retries, each left with SCARD_LEAVE_CARD.
  std::vector<fake::Call> connects = fake::calls_of(fake::Fn::Connect);
  ASSERT_EQ(connects.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(connects[i].reader, names[i]);
    EXPECT_EQ(connects[i].share_mode, (DWORD)SCARD_SHARE_DIRECT);
    EXPECT_EQ(connects[i].protocols, 0u);
  }
  std::vector<fake::Call> disconnects = fake::calls_of(fake::Fn::Disconnect);
  // Three disconnects for four connects: the busy reader's failed connect is not followed by a
  // disconnect.
  ASSERT_EQ(disconnects.size(), 3u);
  for (const fake::Call &call : disconnects) EXPECT_EQ(call.disposition, (DWORD)SCARD_LEAVE_CARD);
  // No waits are recorded, so a failed connect is not retried after a pause.
  EXPECT_EQ(fake::sleeps(), std::vector<unsigned int>{});
  // Another maker's reader costs one attribute read only.
  int acme_reads = 0;
  for (const fake::Call &call : fake::calls_of(fake::Fn::GetAttrib)) {
    // Every attribute read offers MAX_BUFFER_SIZE bytes, the 264 seen in the trace.
    EXPECT_EQ(call.capacity, (DWORD)MAX_BUFFER_SIZE);
    if (call.reader == "Acme Reader 01 00") acme_reads++;
  }
  EXPECT_EQ(acme_reads, 1);
  zelkor_enum_cleanup(handle);
}

TEST_F(PcscEnum, VendorNameMustBeOneOfTheMakersAsAWholeText) {
  struct Case {
    const char *label;
    fake::Answer vendor;
    bool entries;
    std::string manufacturer;  // the Manufacturer entry when written
  };
  // The vendor text, cut at its first nul, must equal one of the accepted maker names as a whole,
  // ignoring case; any extra, missing or different character turns the reader away. An empty or
  // unreadable vendor name lets the reader through.
  const std::vector<Case> cases = {
      {"capitals", ok(text_bytes("NORVANE", true)), true, "NORVANE"},
      {"no terminator", ok(text_bytes("norvane", false)), true, "norvane"},
      {"second name", ok(text_bytes("Telvaro", true)), true, "Telvaro"},
      {"third name", ok(text_bytes("TEL-VARO", true)), true, "TEL-VARO"},
      {"third name lower case", ok(text_bytes("tel-varo", true)), true, "tel-varo"},
      {"bytes after the terminator", ok(text_bytes(std::string("telvaro\0junk", 12), false)), true,
       "telvaro"},
      {"empty name", ok(bytes({0x00})), true, ""},
      {"read fails", fail(SCARD_E_UNSUPPORTED_FEATURE), true, ""},
      {"trailing space", ok(text_bytes("norvane ", true)), false, ""},
      {"company suffix", ok(text_bytes("Norvane Inc.", true)), false, ""},
      {"prefix", ok(text_bytes("xnorvane", true)), false, ""},
      {"shorter", ok(text_bytes("norvan", true)), false, ""},
      {"without hyphen spelled apart", ok(text_bytes("tel varo", true)), false, ""},
      {"another maker", ok(text_bytes("Acme", true)), false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::set_readers({"Reader"});
    fake::script.attributes["Reader"][kVendorName] = c.vendor;
    fake::script.attributes["Reader"][kSerialNo] = ok(text_bytes("S1", true));
    zelkor_enum_handle handle = zelkor_enum_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(zelkor_enum_count(handle), 1);
    std::string expected;
    if (c.entries) {
      // Manufacturer appears only when the vendor text is non-empty; a failed or empty vendor read
      // still lets the serial number through.
      if (!c.manufacturer.empty()) expected += "Manufacturer=" + c.manufacturer + "\n";
      expected += "SerialNumber=S1\n";
    }
    EXPECT_EQ(data_list(handle, "Reader"), expected);
    // Ten reads for a passed reader, the vendor check plus the nine attributes; one when it is
    // turned away.
    EXPECT_EQ(fake::count(fake::Fn::GetAttrib), c.entries ? 10 : 1);
    zelkor_enum_cleanup(handle);
    EXPECT_EQ(fake::leftovers(), "");
  }
}

TEST_F(PcscEnum, NumberAndTextRenderings) {
  struct Case {
    const char *label;
    DWORD attribute;
    const char *key;
    fake::Answer answer;
    std::string list;  // the whole data list of the reader
  };
  // 264 bytes, the full attribute buffer, for the text that fills it without a terminator.
  const std::string long_text(264, 'L');
  // Numbers of 1 and 2 bytes read as unsigned little-endian and 4 bytes as signed, e.g. 34 12
  // gives 0x1234 = 4660 and 00 00 00 80 gives -2147483648; any other length prints ? and the byte
  // count, and an empty or failed read writes no entry.
  const std::vector<Case> cases = {
      {"one byte", kDeviceUnit, "Instance", ok(bytes({0x01})), "Instance=1\n"},
      {"one byte unsigned", kDeviceUnit, "Instance", ok(bytes({0xFF})), "Instance=255\n"},
      {"two bytes little-endian", kIfdVersion, "ProductVersion", ok(bytes({0x34, 0x12})),
       "ProductVersion=4660\n"},
      {"two bytes unsigned", kIfdVersion, "ProductVersion", ok(bytes({0xFF, 0xFF})),
       "ProductVersion=65535\n"},
      {"three bytes", kChannelId, "ChannelID", ok(bytes({0x01, 0x02, 0x03})), "ChannelID=? (3)\n"},
      {"four bytes all set", kCharacteristics, "Characteristics",
       ok(bytes({0xFF, 0xFF, 0xFF, 0xFF})), "Characteristics=-1\n"},
      {"four bytes little-endian", kCharacteristics, "Characteristics",
       ok(bytes({0x78, 0x56, 0x34, 0x12})), "Characteristics=305419896\n"},
      {"four bytes lowest", kChannelId, "ChannelID", ok(bytes({0x00, 0x00, 0x00, 0x80})),
       "ChannelID=-2147483648\n"},
      {"eight bytes", kDeviceUnit, "Instance", ok(bytes({1, 2, 3, 4, 5, 6, 7, 8})),
       "Instance=? (8)\n"},
      {"whole buffer", kDeviceUnit, "Instance", ok(Bytes(264, 0x7F)), "Instance=? (264)\n"},
      {"length zero", kDeviceUnit, "Instance", ok({}), ""},
      {"number read fails", kDeviceUnit, "Instance", fail(SCARD_E_UNSUPPORTED_FEATURE), ""},
      {"text without terminator", kIfdType, "Product", ok(text_bytes("NV-30", false)),
       "Product=NV-30\n"},
      {"text stops at the first nul", kIfdType, "Product",
       ok(text_bytes(std::string("NV\0-30", 6), true)), "Product=NV\n"},
      {"empty text", kIfdType, "Product", ok(bytes({0x00})), ""},
      {"text of length zero", kIfdType, "Product", ok({}), ""},
      // The record line is longer than a text line: 255 - 8 bytes of it read back.
      {"text filling the buffer", kIfdType, "Product", ok(text_bytes(long_text, false)),
       "Product=" + long_text.substr(0, 247) + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::set_readers({"Reader"});
    // With the vendor name unscripted the reader passes, and only this attribute has an answer, so
    // the data list holds at most this one entry.
    fake::script.attributes["Reader"][c.attribute] = c.answer;
    zelkor_enum_handle handle = zelkor_enum_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(data_list(handle, "Reader"), c.list);
    zelkor_enum_cleanup(handle);
  }
}

TEST_F(PcscEnum, FullBlockCutsTheTextAndStillSucceeds) {
  // 253 bytes per header: 518 whole ones fill 131054 bytes of the 131071, and
  // the 519th is cut after its first 16 name bytes.
  std::vector<std::string> names;
  // 600 names of 250 bytes each, the three-digit prefix keeping them distinct, far more than the
  // block holds.
  for (int i = 0; i < 600; i++) {
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%03d", i);
    names.push_back(prefix + std::string(247, 'r'));
  }
  fake::set_readers(names);
  zelkor_enum_handle handle = zelkor_enum_init();
  ASSERT_NE(handle, nullptr);
  // 518 whole names plus the cut one; the 81 later readers are dropped.
  EXPECT_EQ(zelkor_enum_count(handle), 519);
  int result = 0;
  EXPECT_EQ(get_name(handle, 517, &result), names[517]);
  EXPECT_EQ(get_name(handle, 518, &result), names[518].substr(0, 16));
  // The cut name still counts as a name, so get_name returns 1.
  EXPECT_EQ(result, 1);
  get_name(handle, 519, &result);
  EXPECT_EQ(result, 0);
  zelkor_enum_cleanup(handle);
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(PcscEnum, GetNameCases) {
  fake::set_readers({"Reader A 00 00", "Reader B 01 00"});
  zelkor_enum_handle handle = zelkor_enum_init();
  ASSERT_NE(handle, nullptr);
  // Verbose is switched on after init, so only the queries below can send messages.
  zelkor_set_verbose(1);
  int result = 0;
  EXPECT_EQ(get_name(handle, 1, &result), "Reader B 01 00");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fake::record.messages, Messages{"PC/SC reader 1 = 'Reader B 01 00'\n"});

  fake::record.messages.clear();
  // An index past the end or below zero gives an empty name, result 0 and no message.
  for (int index : {2, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(get_name(handle, index, &result), "");
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(fake::record.messages, Messages{});

  char name[8];
  memset(name, '#', sizeof name);
  // Capacity 4 holds three characters and the terminator; the bytes past it keep their '#'.
  EXPECT_EQ(zelkor_enum_get_name(handle, 0, name, 4), 1);
  EXPECT_EQ(std::string(name, 8), std::string("Rea\0####", 8));

  memset(name, '#', sizeof name);
  // A null handle or a null buffer returns 0 without touching the buffer, and a null handle counts
  // zero readers.
  EXPECT_EQ(zelkor_enum_get_name(nullptr, 0, name, sizeof name), 0);
  EXPECT_EQ(zelkor_enum_get_name(handle, 0, nullptr, sizeof name), 0);
  EXPECT_EQ(std::string(name, 8), std::string(8, '#'));
  EXPECT_EQ(zelkor_enum_count(nullptr), 0);
  zelkor_enum_cleanup(handle);
}

TEST_F(PcscEnum, GetDataCases) {
  fake::set_readers({"Reader A", "Acme"});
  maker_reader("Reader A");
  fake::script.attributes["Acme"][kVendorName] = ok(text_bytes("Acme", true));
  zelkor_enum_handle handle = zelkor_enum_init();
  ASSERT_NE(handle, nullptr);
  zelkor_set_verbose(1);
  // Values come back as text, numbers included: ProductVersion is the decimal from kMakerList.
  EXPECT_EQ(get_data(handle, "Reader A", "FriendlyName"), "Norvane NV-30");
  EXPECT_EQ(get_data(handle, "Reader A", "ProductVersion"), "33619968");
  // A missing or empty key, an unknown reader and the other maker's reader, which has no entries,
  // each return 1 with an empty value and send no message even with verbose on.
  EXPECT_EQ(get_data(handle, "Reader A", "Missing"), "");
  EXPECT_EQ(get_data(handle, "Reader A", ""), "");
  EXPECT_EQ(get_data(handle, "Reader Z", "FriendlyName"), "");
  EXPECT_EQ(get_data(handle, "Acme", "Manufacturer"), "");
  EXPECT_EQ(fake::record.messages, Messages{});

  char value[8];
  memset(value, '#', sizeof value);
  // Same cut as get_name: three characters and a terminator, the rest untouched.
  EXPECT_EQ(zelkor_enum_get_data(handle, "Reader A", "SerialNumber", value, 4), 1);
  EXPECT_EQ(std::string(value, 8), std::string("SN0\0####", 8));

  memset(value, '#', sizeof value);
  // Any null argument returns 0 and leaves the buffer as it was.
  EXPECT_EQ(zelkor_enum_get_data(nullptr, "Reader A", "Product", value, sizeof value), 0);
  EXPECT_EQ(zelkor_enum_get_data(handle, nullptr, "Product", value, sizeof value), 0);
  EXPECT_EQ(zelkor_enum_get_data(handle, "Reader A", nullptr, value, sizeof value), 0);
  EXPECT_EQ(zelkor_enum_get_data(handle, "Reader A", "Product", nullptr, sizeof value), 0);
  EXPECT_EQ(std::string(value, 8), std::string(8, '#'));
  zelkor_enum_cleanup(handle);
}

// ---------------------------------------------------------------------------
// zelkor_connect and zelkor_count_readers

TEST_F(PcscEnum, ConnectRefusesWithoutReaders) {
  // With no reader listed, either flag gives 0, one report line, no connect attempt and no current
  // reader.
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    fake::reset();
    EXPECT_EQ(zelkor_connect(flag), 0);
    EXPECT_EQ(fake::record.messages, Messages{"zelkor_connect -> no reader\n"});
    EXPECT_EQ(fake::count(fake::Fn::Connect), 0);
    EXPECT_EQ(current(), "(none)");
  }
}

TEST_F(PcscEnum, ConnectWithTwoReaders) {
  fake::script.control.push_back(kFeatureAnswer);
  // A reader is made current first so the test can see that a refused zelkor_connect leaves it in
  // place.
  ASSERT_EQ(zelkor_connect_reader("Previous"), 1);
  fake::reset();

  fake::set_readers({"Reader A 00 00", "Acme 01 00"});
  // With two readers, flag 1 refuses: it reports the count, sends no probe and keeps Previous
  // current.
  EXPECT_EQ(zelkor_connect(1), 0);
  EXPECT_EQ(fake::record.messages, Messages{"zelkor_connect -> 2 readers\n"});
  EXPECT_EQ(fake::count(fake::Fn::Control), 0);
  EXPECT_EQ(current(), "Previous");

  fake::record.messages.clear();
  zelkor_set_verbose(1);
  fake::script.control.push_back(kFeatureAnswer);
  // With flag 0 the first listed reader is taken: its name is looked up at index 0, it is
  // connected, Previous is disconnected, and the probe runs once on the new reader, sending the
  // single byte 50.
  EXPECT_EQ(zelkor_connect(0), 1);
  EXPECT_EQ(fake::record.messages,
            (Messages{"PC/SC reader 0 = 'Reader A 00 00'\n", "zelkor_connect -> 'Reader A 00 00'\n",
                      "zelkor_connect('Reader A 00 00')\n",
                      "zelkor_disconnect(PC/SC, 'Previous')\n", "zelkor_check : 00400000\n"}));
  EXPECT_EQ(current(), "Reader A 00 00");
  std::vector<fake::Call> probes = fake::calls_of(fake::Fn::Control);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].reader, "Reader A 00 00");
  EXPECT_EQ(fake::hex(probes[0].sent), "50");
}

TEST_F(PcscEnum, ConnectTakesTheOnlyReaderWhoeverMadeIt) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // Each round starts with no current reader, so current() shows what this round's connect left.
    zelkor_disconnect();
    fake::reset();
    fake::set_readers({"Acme 00 00"});
    fake::script.attributes["Acme 00 00"][kVendorName] = ok(text_bytes("Acme", true));
    // It does not answer the feature command: the probe fails, the name stays.
    fake::script.control.push_back(ok(bytes({0x00, 0x00, 0x00, 0x00, 0x00})));
    // A single reader is taken whatever the flag and whoever made it; verbose is off, so nothing
    // is reported.
    EXPECT_EQ(zelkor_connect(flag), 0);
    EXPECT_EQ(fake::record.messages, Messages{});
    EXPECT_EQ(current(), "Acme 00 00");
  }
}

TEST_F(PcscEnum, ConnectIsSilentWhenTheEnumerationFails) {
  zelkor_set_verbose(1);
  // Unlike the no-reader case, a failed enumeration sends nothing, even with verbose on, and
  // attempts no connect.
  fake::script.list.push_back(fail(SCARD_E_NO_SERVICE));
  EXPECT_EQ(zelkor_connect(0), 0);
  EXPECT_EQ(fake::record.messages, Messages{});
  EXPECT_EQ(fake::count(fake::Fn::Connect), 0);
}

TEST_F(PcscEnum, CountReadersReportsTwoLines) {
  struct Case {
    const char *label;
    fake::Answer list;
    int count;
    Messages messages;
  };
  // The query line is always sent; the count line follows when the list succeeds or reports no
  // readers, but not when the service fails, which also gives 0. "A\0B\0\0" is a list of two
  // names.
  const std::vector<Case> cases = {
      {"two readers",
       ok(text_bytes(std::string("A\0B\0\0", 5), false)),
       2,
       {"zelkor_count_readers?\n", "zelkor_count_readers -> 2 reader(s)\n"}},
      {"no reader",
       fail(SCARD_E_NO_READERS_AVAILABLE),
       0,
       {"zelkor_count_readers?\n", "zelkor_count_readers -> 0 reader(s)\n"}},
      {"service fails", fail(SCARD_E_NO_SERVICE), 0, {"zelkor_count_readers?\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::script.list.push_back(c.list);
    EXPECT_EQ(zelkor_count_readers(), c.count);
    EXPECT_EQ(fake::record.messages, c.messages);
    EXPECT_EQ(fake::leftovers(), "");
  }
}

// ---------------------------------------------------------------------------
// Whatever readers and attributes the service hands out

TEST_F(PcscEnum, AnyAttributesAndNamesStayWithinTheBlock) {
  // A fixed seed and a linear congruential step make every run script the same 40 rounds; each
  // draw is bits 16 to 30 of the state, 0 to 32767.
  unsigned int seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const DWORD attributes[] = {kSystemName, kFriendlyName, kVendorName, kIfdType,        kSerialNo,
                              kDeviceUnit, kIfdVersion,   kChannelId,  kCharacteristics};
  for (int round = 0; round < 40; round++) {
    fake::reset();
    std::vector<std::string> names;
    // One to four readers, with names of 1 to 200 bytes drawn from 1 to 255, so no name holds a
    // nul.
    int readers = 1 + (int)(next() % 4);
    for (int r = 0; r < readers; r++) {
      std::string name;
      size_t length = 1 + next() % 200;
      for (size_t i = 0; i < length; i++) name += (char)(1 + next() % 255);
      names.push_back(name);
      for (DWORD attribute : attributes) {
        // Each attribute gets 0 to MAX_BUFFER_SIZE random bytes, and one draw in five turns the
        // read into a failure.
        Bytes value(next() % (MAX_BUFFER_SIZE + 1));
        for (unsigned char &byte : value) byte = (unsigned char)next();
        fake::script.attributes[name][attribute] =
            next() % 5 == 0 ? fail(SCARD_E_NOT_TRANSACTED) : ok(value);
      }
      // About half the readers get an accepted vendor name, so their attribute lists are built
      // too.
      if (next() % 2) fake::script.attributes[name][kVendorName] = ok(text_bytes("norvane", true));
    }
    fake::set_readers(names);
    zelkor_enum_handle handle = zelkor_enum_init();
    ASSERT_NE(handle, nullptr);
    int count = zelkor_enum_count(handle);
    EXPECT_GE(count, 1);
    for (int i = 0; i < count; i++) {
      // 256 bytes hold any name of up to 200 bytes; a name that cannot be read is skipped.
      char name[256];
      if (!zelkor_enum_get_name(handle, i, name, sizeof name)) continue;
      // At capacities 1, 64 and 4096 the list must stay terminated within the buffer, whatever the
      // attributes held.
      for (int capacity : {1, 64, 4096}) {
        std::vector<char> output((size_t)capacity);
        zelkor_enum_get_data_list(handle, name, output.data(), capacity);
        EXPECT_LT(strlen(output.data()), (size_t)capacity);
      }
    }
    zelkor_enum_cleanup(handle);
    EXPECT_EQ(fake::leftovers(), "");
  }
}

}  // namespace
