// Scripted stand-in for the PC/SC client calls and the retry sleep.
//
// The unit tests link the library's objects against fake_pcsc.cpp instead of
// libpcsclite: every SCard* call the library makes lands here, is recorded
// with its arguments, and is answered from a script the test sets up. The
// fake behaves like pcsc-lite where the library could tell the difference:
// handles are checked, SCardControl refuses an answer larger than the
// capacity with SCARD_E_INSUFFICIENT_BUFFER, SCardGetAttrib refuses a length
// above MAX_BUFFER_SIZE, SCardListReaders supports SCARD_AUTOALLOCATE and the
// list must be given back with SCardFreeMemory.
#ifndef ZELKOR_TESTS_FAKE_PCSC_H
#define ZELKOR_TESTS_FAKE_PCSC_H

#include <reader.h>
#include <winscard.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<unsigned char>;

enum class Fn {
  EstablishContext,
  ReleaseContext,
  Connect,
  Disconnect,
  Control,
  GetAttrib,
  ListReaders,
  FreeMemory,
  Sleep,
  Other,  // any other SCard* entry point: always SCARD_E_NO_SERVICE
};

// One call as the library made it.
struct Call {
  Fn fn = Fn::Other;
  std::string other_name;  // Fn::Other: which entry point
  LONG result = SCARD_S_SUCCESS;
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD scope = 0;     // EstablishContext
  std::string reader;  // Connect: the name passed; Control/GetAttrib/Disconnect: the card's reader
  DWORD share_mode = 0;    // Connect
  DWORD protocols = 0;     // Connect
  DWORD disposition = 0;   // Disconnect
  DWORD control_code = 0;  // Control
  Bytes sent;              // Control: the command bytes
  DWORD capacity = 0;      // Control: cbRecvLength; GetAttrib / ListReaders: *length on entry
  Bytes received;          // Control / GetAttrib: bytes handed back on success
  DWORD attribute = 0;     // GetAttrib
  bool null_buffer =
      false;  // Control: null receive buffer; GetAttrib: null pbAttr; ListReaders: null list
  bool null_length = false;       // the length pointer was null
  bool null_groups = true;        // ListReaders: group filter was null
  unsigned int milliseconds = 0;  // Sleep
};

// A scripted answer: a result code and, on success, the bytes handed back.
struct Answer {
  LONG result = SCARD_S_SUCCESS;
  Bytes bytes;
};

Answer ok(Bytes bytes = {});
Answer fail(LONG result);
Bytes bytes(std::initializer_list<int> values);
Bytes text_bytes(const std::string &text, bool with_nul);

// What the fake answers. Each function first takes the front of its queue;
// when the queue is empty it falls back to the more specific tables and
// finally to its default.
struct Script {
  std::deque<LONG> establish;
  LONG establish_default = SCARD_S_SUCCESS;

  std::deque<LONG> connect;
  std::map<std::string, LONG> connect_by_reader;
  LONG connect_default = SCARD_S_SUCCESS;

  // Codes a driver refuses whatever the queue holds (does not consume it).
  std::map<DWORD, LONG> control_refused;
  std::deque<Answer> control;
  Answer control_default = fail(SCARD_E_NOT_TRANSACTED);

  std::deque<Answer> attrib;
  // Per reader name, per attribute identifier.
  std::map<std::string, std::map<DWORD, Answer>> attributes;
  Answer attrib_default = fail(SCARD_E_UNSUPPORTED_FEATURE);

  // Bytes are the multi-string (names, each NUL-terminated, then one NUL).
  std::deque<Answer> list;
  Answer list_default = fail(SCARD_E_NO_READERS_AVAILABLE);
};

// What the fake saw.
struct Record {
  std::vector<Call> calls;
  std::vector<std::string> messages;  // texts delivered to capture_sink
  int misuse = 0;                     // bad handles, null out-pointers, unknown frees
  std::vector<std::string> misuse_notes;
};

extern Script script;
extern Record record;

// Forgets the script and the record; frees any reader list the library
// leaked (after counting it in leaked_lists()).
void reset();

// Puts the library back to its state at load, with the capture sink in
// place of standard output, and resets the fake.
void reset_library();

// Dialog callback for tests: stores each text in record.messages.
int capture_sink(const char *text);
// All captured messages joined in order.
std::string messages();

std::vector<Call> calls_of(Fn fn);
int count(Fn fn);
std::vector<unsigned int> sleeps();

// One line per call, handles left out:
//   SCardEstablishContext(2) = 00000000
//   SCardConnect("name", 3, 0) = 8010000B
//   SCardControl(42000800, [50], 5) = 00000000 -> [00 00 40 00 00]
//   SCardDisconnect(3) = 00000000
//   SCardGetAttrib(00010100, 264) = 00000000 -> [..]
//   SCardListReaders(AUTO) = 00000000
//   SCardFreeMemory = 00000000
//   SCardReleaseContext = 00000000
//   sleep(100)
std::string trace();

// Resources the library still holds.
int open_contexts();
int open_cards();
int outstanding_lists();
// Empty when every context, card and reader list was given back and no call
// was malformed; otherwise one line per problem.
std::string leftovers();

// Sets the default reader list to these names (empty: no readers).
void set_readers(const std::vector<std::string> &names);

std::string hex(const Bytes &bytes);

}  // namespace fake

#endif
