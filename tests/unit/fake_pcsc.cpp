/*
 * Answers every PC/SC client call the library makes from the test's `script`, and appends each
 * call with its arguments and result to `record`. Handles, connected cards and auto-allocated
 * reader lists live in file-local sets, so a call on an unknown handle or an unknown free is
 * counted as misuse instead of crashing. A test calls `reset_library()` first, fills `script`,
 * drives the library, then inspects `record` through `trace()`, `calls_of()`, `sleeps()` and
 * `leftovers()`. The retry sleep is routed here too, so a test sees each delay without waiting for
 * it.
 */
#include "fake_pcsc.h"

#include "escape.h"
#include "zelkor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "platform/clock.h"

namespace fake {

// Shared with the tests through the header; only `reset()` puts them back to their defaults.
Script script;
Record record;

namespace {

// Live state behind the handles: a context stays here from a successful establish until release,
// and a card stays here from connect until disconnect, keyed to the reader name so later calls can
// report which reader they touched.
std::set<SCARDCONTEXT> g_contexts;
std::map<SCARDHANDLE, std::string> g_cards;
// Blocks `SCardListReaders` allocated for `SCARD_AUTOALLOCATE`; `SCardFreeMemory` accepts only
// pointers in this set.
std::set<void *> g_lists;
// Next handles to hand out; `reset()` restores them, so every test sees the same handle sequence.
SCARDCONTEXT g_next_context = 0x1001;
SCARDHANDLE g_next_card = 0x5001;

// Misuse does not abort the call path; the count and the note are kept so `leftovers()` can list
// each problem after the test.
void note_misuse(const std::string &what) {
  record.misuse++;
  record.misuse_notes.push_back(what);
}

// The cast through `uint32_t` keeps the text at eight digits even where `LONG` is 64 bits wide, so
// `SCARD_E_NO_SERVICE` prints the same on every platform.
std::string hex32(LONG value) {
  char text[16];
  snprintf(text, sizeof text, "%08lX", (unsigned long)(uint32_t)value);
  return text;
}

bool context_known(SCARDCONTEXT context) { return g_contexts.count(context) != 0; }

}  // namespace

Answer ok(Bytes bytes) {
  Answer answer;
  answer.result = SCARD_S_SUCCESS;
  answer.bytes = std::move(bytes);
  return answer;
}

Answer fail(LONG result) {
  Answer answer;
  answer.result = result;
  return answer;
}

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int value : values) out.push_back((unsigned char)value);
  return out;
}

// With `with_nul` set, "ab" becomes 61 62 00; without it, only 61 62.
Bytes text_bytes(const std::string &text, bool with_nul) {
  Bytes out(text.begin(), text.end());
  if (with_nul) out.push_back(0);
  return out;
}

// Lists still held are freed before the set is cleared, so a test that leaks one does not leak it
// across tests; contexts and cards hold no memory and are just forgotten.
void reset() {
  for (void *list : g_lists) free(list);
  g_lists.clear();
  g_contexts.clear();
  g_cards.clear();
  g_next_context = 0x1001;
  g_next_card = 0x5001;
  script = Script();
  record = Record();
}

// A null text is stored as "(null)", so `messages()` can always join the entries.
int capture_sink(const char *text) {
  record.messages.push_back(text != nullptr ? text : "(null)");
  return 0;
}

std::string messages() {
  std::string all;
  for (const std::string &text : record.messages) all += text;
  return all;
}

// Returns copies in call order, filtered by function.
std::vector<Call> calls_of(Fn fn) {
  std::vector<Call> out;
  for (const Call &call : record.calls)
    if (call.fn == fn) out.push_back(call);
  return out;
}

int count(Fn fn) { return (int)calls_of(fn).size(); }

std::vector<unsigned int> sleeps() {
  std::vector<unsigned int> out;
  for (const Call &call : calls_of(Fn::Sleep)) out.push_back(call.milliseconds);
  return out;
}

// Bytes 50 0A give "50 0A": the first pair has no leading space, and each later pair has one.
std::string hex(const Bytes &data) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < data.size(); i++) {
    snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
    out += pair;
  }
  return out;
}

// Handles are left out of the lines, so a trace can be compared as text whatever handle numbers
// were issued.
std::string trace() {
  std::string out;
  char line[512];
  for (const Call &call : record.calls) {
    std::string result = hex32(call.result);
    switch (call.fn) {
      case Fn::EstablishContext:
        snprintf(line, sizeof line, "SCardEstablishContext(%lu) = %s\n", (unsigned long)call.scope,
                 result.c_str());
        out += line;
        break;
      case Fn::ReleaseContext:
        out += "SCardReleaseContext = " + result + "\n";
        break;
      case Fn::Connect:
        // Only the tail after the reader name goes through the fixed buffer; the name is joined as
        // a string, so a long name is never cut.
        snprintf(line, sizeof line, "\", %lu, %lu) = %s\n", (unsigned long)call.share_mode,
                 (unsigned long)call.protocols, result.c_str());
        out += "SCardConnect(\"" + call.reader + line;
        break;
      case Fn::Disconnect:
        snprintf(line, sizeof line, "SCardDisconnect(%lu) = %s\n", (unsigned long)call.disposition,
                 result.c_str());
        out += line;
        break;
      case Fn::Control:
        snprintf(line, sizeof line, "SCardControl(%08lX, [", (unsigned long)call.control_code);
        out += line;
        out += hex(call.sent);
        snprintf(line, sizeof line, "], %lu) = %s", (unsigned long)call.capacity, result.c_str());
        out += line;
        if (call.result == SCARD_S_SUCCESS) out += " -> [" + hex(call.received) + "]";
        out += "\n";
        break;
      case Fn::GetAttrib:
        snprintf(line, sizeof line, "SCardGetAttrib(%08lX, %lu) = %s",
                 (unsigned long)call.attribute, (unsigned long)call.capacity, result.c_str());
        out += line;
        if (call.result == SCARD_S_SUCCESS) out += " -> [" + hex(call.received) + "]";
        out += "\n";
        break;
      case Fn::ListReaders:
        // `SCARD_AUTOALLOCATE` is shown as AUTO rather than its numeric value; "groups, " appears
        // only when a group filter was passed.
        if (call.capacity == SCARD_AUTOALLOCATE)
          snprintf(line, sizeof line, "SCardListReaders(%sAUTO) = %s\n",
                   call.null_groups ? "" : "groups, ", result.c_str());
        else
          snprintf(line, sizeof line, "SCardListReaders(%s%lu) = %s\n",
                   call.null_groups ? "" : "groups, ", (unsigned long)call.capacity,
                   result.c_str());
        out += line;
        break;
      case Fn::FreeMemory:
        out += "SCardFreeMemory = " + result + "\n";
        break;
      case Fn::Sleep:
        snprintf(line, sizeof line, "sleep(%u)\n", call.milliseconds);
        out += line;
        break;
      case Fn::Other:
        out += call.other_name + " = " + result + "\n";
        break;
    }
  }
  return out;
}

int open_contexts() { return (int)g_contexts.size(); }
int open_cards() { return (int)g_cards.size(); }
int outstanding_lists() { return (int)g_lists.size(); }

// Open resources are summarised first, then each misuse note in the order it happened; an empty
// result means the library gave everything back.
std::string leftovers() {
  std::string out;
  char line[96];
  if (!g_contexts.empty()) {
    snprintf(line, sizeof line, "%zu context(s) not released\n", g_contexts.size());
    out += line;
  }
  if (!g_cards.empty()) {
    snprintf(line, sizeof line, "%zu card connection(s) not disconnected\n", g_cards.size());
    out += line;
  }
  if (!g_lists.empty()) {
    snprintf(line, sizeof line, "%zu reader list(s) not freed\n", g_lists.size());
    out += line;
  }
  for (const std::string &note : record.misuse_notes) out += note + "\n";
  return out;
}

// {"A", "B"} becomes 41 00 42 00 00: each name ends in a NUL, and one more NUL ends the list. An
// empty vector makes listing fail with `SCARD_E_NO_READERS_AVAILABLE` instead of returning an
// empty list.
void set_readers(const std::vector<std::string> &names) {
  if (names.empty()) {
    script.list_default = fail(SCARD_E_NO_READERS_AVAILABLE);
    return;
  }
  Bytes list;
  for (const std::string &name : names) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
  }
  list.push_back(0);
  script.list_default = ok(list);
}

}  // namespace fake

using fake::Answer;
using fake::Call;
using fake::Fn;
using fake::record;
using fake::script;

namespace {

// Consumes the front answer if there is one; an empty queue returns the fallback every time
// without consuming anything.
Answer take(std::deque<Answer> &queue, const Answer &fallback) {
  if (queue.empty()) return fallback;
  Answer answer = queue.front();
  queue.pop_front();
  return answer;
}

LONG take_result(std::deque<LONG> &queue, LONG fallback) {
  if (queue.empty()) return fallback;
  LONG result = queue.front();
  queue.pop_front();
  return result;
}

// Records the entry point by name and fails it with `SCARD_E_NO_SERVICE`, so a test can spot the
// call in the trace.
LONG other(const char *name) {
  Call call;
  call.fn = Fn::Other;
  call.other_name = name;
  call.result = SCARD_E_NO_SERVICE;
  record.calls.push_back(call);
  return SCARD_E_NO_SERVICE;
}

}  // namespace

// The library's retry sleep: recorded, never slept.
void platform_sleep_ms(unsigned int milliseconds) {
  // Tests read these delays back in order through `sleeps()`.
  Call call;
  call.fn = Fn::Sleep;
  call.milliseconds = milliseconds;
  record.calls.push_back(call);
}

extern "C" {

LONG SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                           LPSCARDCONTEXT phContext) {
  Call call;
  call.fn = Fn::EstablishContext;
  call.scope = dwScope;
  if (pvReserved1 != nullptr || pvReserved2 != nullptr)
    fake::note_misuse("SCardEstablishContext: reserved argument not null");
  if (phContext == nullptr) {
    fake::note_misuse("SCardEstablishContext: null context pointer");
    call.result = SCARD_E_INVALID_PARAMETER;
  } else {
    // A context is allocated only when the scripted result is success; a failed establish leaves
    // `*phContext` untouched.
    call.result = take_result(script.establish, script.establish_default);
    if (call.result == SCARD_S_SUCCESS) {
      call.context = fake::g_next_context++;
      fake::g_contexts.insert(call.context);
      *phContext = call.context;
    }
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
  Call call;
  call.fn = Fn::ReleaseContext;
  call.context = hContext;
  // Erasing and testing in one step means a second release of the same context counts as misuse.
  if (fake::g_contexts.erase(hContext) == 0) {
    fake::note_misuse("SCardReleaseContext: unknown context");
    call.result = SCARD_E_INVALID_HANDLE;
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                  DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
  Call call;
  call.fn = Fn::Connect;
  call.context = hContext;
  call.reader = szReader != nullptr ? szReader : "(null)";
  call.share_mode = dwShareMode;
  call.protocols = dwPreferredProtocols;
  if (!fake::context_known(hContext)) {
    fake::note_misuse("SCardConnect: unknown context");
    call.result = SCARD_E_INVALID_HANDLE;
  } else if (szReader == nullptr) {
    fake::note_misuse("SCardConnect: null reader name");
    call.result = SCARD_E_INVALID_VALUE;
  } else if (phCard == nullptr || pdwActiveProtocol == nullptr) {
    // pcsc-lite refuses both null out-pointers.
    fake::note_misuse("SCardConnect: null out-pointer");
    call.result = SCARD_E_INVALID_PARAMETER;
  } else {
    // A non-empty queue wins over the per-reader table, so a test can script a sequence of results
    // regardless of name; once the queue is drained, `connect_by_reader` and then
    // `connect_default` apply.
    if (!script.connect.empty()) {
      call.result = take_result(script.connect, script.connect_default);
    } else {
      auto by_reader = script.connect_by_reader.find(call.reader);
      call.result =
          by_reader != script.connect_by_reader.end() ? by_reader->second : script.connect_default;
    }
    // The active protocol is reported as undefined whatever was asked for.
    if (call.result == SCARD_S_SUCCESS) {
      call.card = fake::g_next_card++;
      fake::g_cards[call.card] = call.reader;
      *phCard = call.card;
      *pdwActiveProtocol = SCARD_PROTOCOL_UNDEFINED;
    }
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  Call call;
  call.fn = Fn::Disconnect;
  call.card = hCard;
  call.disposition = dwDisposition;
  // On success the reader name is copied into the call before the card is erased, so the trace
  // still shows which reader was released.
  auto card = fake::g_cards.find(hCard);
  if (card == fake::g_cards.end()) {
    fake::note_misuse("SCardDisconnect: unknown card");
    call.result = SCARD_E_INVALID_HANDLE;
  } else {
    call.reader = card->second;
    fake::g_cards.erase(card);
  }
  record.calls.push_back(call);
  return call.result;
}

// Checks run in a fixed order: the count is cleared, then the handle, the length limits and the
// null command are checked, and only then is an answer chosen. An early failure therefore never
// consumes a scripted answer.
LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID pbSendBuffer, DWORD cbSendLength,
                  LPVOID pbRecvBuffer, DWORD cbRecvLength, LPDWORD lpBytesReturned) {
  Call call;
  call.fn = Fn::Control;
  call.card = hCard;
  call.control_code = dwControlCode;
  call.capacity = cbRecvLength;
  call.null_buffer = pbRecvBuffer == nullptr;
  call.null_length = lpBytesReturned == nullptr;
  // pcsc-lite clears the count before anything else.
  if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
  auto card = fake::g_cards.find(hCard);
  if (card == fake::g_cards.end()) {
    fake::note_misuse("SCardControl: unknown card");
    call.result = SCARD_E_INVALID_HANDLE;
    record.calls.push_back(call);
    return call.result;
  }
  call.reader = card->second;
  // Either length above the extended limit fails before the script is consulted.
  if (cbSendLength > MAX_BUFFER_SIZE_EXTENDED || cbRecvLength > MAX_BUFFER_SIZE_EXTENDED) {
    fake::note_misuse("SCardControl: length beyond MAX_BUFFER_SIZE_EXTENDED");
    call.result = SCARD_E_INSUFFICIENT_BUFFER;
    record.calls.push_back(call);
    return call.result;
  }
  if (pbSendBuffer == nullptr && cbSendLength > 0) {
    // The real client would read the command from address 0.
    fake::note_misuse("SCardControl: null command with a non-zero length");
    call.result = SCARD_E_INVALID_PARAMETER;
    record.calls.push_back(call);
    return call.result;
  }
  // Copy the command first: the library sends and receives in one buffer.
  if (cbSendLength > 0) {
    const unsigned char *sent = (const unsigned char *)pbSendBuffer;
    call.sent.assign(sent, sent + cbSendLength);
  }
  // A refused control code answers with its fixed failure and leaves `script.control` alone, so an
  // answer queued for another code stays for the next call.
  auto refused = script.control_refused.find(dwControlCode);
  Answer answer = refused != script.control_refused.end()
                      ? fake::fail(refused->second)
                      : take(script.control, script.control_default);
  call.result = answer.result;
  if (call.result == SCARD_S_SUCCESS) {
    // The answer must fit the caller's capacity: a five-byte answer with `cbRecvLength` 4 fails
    // with `SCARD_E_INSUFFICIENT_BUFFER`, copies nothing and leaves the returned count at 0.
    if (answer.bytes.size() > cbRecvLength) {
      call.result = SCARD_E_INSUFFICIENT_BUFFER;
    } else if (!answer.bytes.empty() && pbRecvBuffer == nullptr) {
      // The real client would write the answer to address 0.
      fake::note_misuse("SCardControl: null receive buffer");
      call.result = SCARD_E_INVALID_PARAMETER;
    } else {
      if (!answer.bytes.empty()) memcpy(pbRecvBuffer, answer.bytes.data(), answer.bytes.size());
      // The count is written only on full success; `received` is left empty on every failure path.
      if (lpBytesReturned != nullptr) *lpBytesReturned = (DWORD)answer.bytes.size();
      call.received = answer.bytes;
    }
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
  Call call;
  call.fn = Fn::GetAttrib;
  call.card = hCard;
  call.attribute = dwAttrId;
  call.null_buffer = pbAttr == nullptr;
  call.null_length = pcbAttrLen == nullptr;
  auto card = fake::g_cards.find(hCard);
  if (card == fake::g_cards.end()) {
    fake::note_misuse("SCardGetAttrib: unknown card");
    call.result = SCARD_E_INVALID_HANDLE;
  } else if (pcbAttrLen == nullptr) {
    fake::note_misuse("SCardGetAttrib: null length");
    call.result = SCARD_E_INVALID_PARAMETER;
  } else {
    call.reader = card->second;
    // `capacity` is the caller's length on entry; on success the length pointer is overwritten
    // with the answer's size.
    call.capacity = *pcbAttrLen;
    if (*pcbAttrLen == SCARD_AUTOALLOCATE) {
      fake::note_misuse("SCardGetAttrib: SCARD_AUTOALLOCATE not expected");
      call.result = SCARD_E_INVALID_PARAMETER;
    } else if (*pcbAttrLen > MAX_BUFFER_SIZE) {
      // What pcscd answers to any length above its buffer, whatever the attribute.
      call.result = SCARD_E_INSUFFICIENT_BUFFER;
    } else {
      Answer answer;
      // A non-empty attribute queue overrides the table. Otherwise the lookup goes by the card's
      // reader name, then by attribute identifier, and falls back to `attrib_default` when either
      // is absent.
      if (!script.attrib.empty()) {
        answer = take(script.attrib, script.attrib_default);
      } else {
        answer = script.attrib_default;
        auto reader = script.attributes.find(call.reader);
        if (reader != script.attributes.end()) {
          auto attribute = reader->second.find(dwAttrId);
          if (attribute != reader->second.end()) answer = attribute->second;
        }
      }
      call.result = answer.result;
      if (call.result == SCARD_S_SUCCESS) {
        // With a null `pbAttr` and enough capacity, only the length is reported, which serves a
        // size query; an answer longer than the capacity fails without changing the length.
        if (answer.bytes.size() > *pcbAttrLen) {
          call.result = SCARD_E_INSUFFICIENT_BUFFER;
        } else {
          if (pbAttr != nullptr && !answer.bytes.empty())
            memcpy(pbAttr, answer.bytes.data(), answer.bytes.size());
          *pcbAttrLen = (DWORD)answer.bytes.size();
          call.received = answer.bytes;
        }
      }
    }
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                      LPDWORD pcchReaders) {
  Call call;
  call.fn = Fn::ListReaders;
  call.context = hContext;
  call.null_groups = mszGroups == nullptr;
  call.null_buffer = mszReaders == nullptr;
  call.null_length = pcchReaders == nullptr;
  if (!fake::context_known(hContext)) {
    fake::note_misuse("SCardListReaders: unknown context");
    call.result = SCARD_E_INVALID_HANDLE;
  } else if (pcchReaders == nullptr) {
    fake::note_misuse("SCardListReaders: null length");
    call.result = SCARD_E_INVALID_PARAMETER;
  } else {
    call.capacity = *pcchReaders;
    Answer answer = take(script.list, script.list_default);
    call.result = answer.result;
    if (call.result == SCARD_S_SUCCESS) {
      // An empty scripted list is answered as a single NUL, the empty multi-string, so the
      // reported size is never 0.
      fake::Bytes list = answer.bytes.empty() ? fake::Bytes(1, 0) : answer.bytes;
      // Auto-allocation treats `mszReaders` as a `char**`, copies the list into a new block and
      // records the block in `g_lists`, so it must be returned through `SCardFreeMemory`.
      if (*pcchReaders == SCARD_AUTOALLOCATE) {
        if (mszReaders == nullptr) {
          fake::note_misuse("SCardListReaders: SCARD_AUTOALLOCATE with a null list pointer");
          call.result = SCARD_E_INVALID_PARAMETER;
        } else {
          char *block = (char *)malloc(list.size());
          memcpy(block, list.data(), list.size());
          fake::g_lists.insert(block);
          *(char **)mszReaders = block;
          *pcchReaders = (DWORD)list.size();
        }
      } else if (mszReaders == nullptr) {
        *pcchReaders = (DWORD)list.size();
      } else if (*pcchReaders < list.size()) {
        *pcchReaders = (DWORD)list.size();
        // A short buffer gets the needed size back along with the error, so the caller can retry
        // with that size; for example capacity 3 against "A\0B\0\0" reports 5.
        call.result = SCARD_E_INSUFFICIENT_BUFFER;
      } else {
        memcpy(mszReaders, list.data(), list.size());
        *pcchReaders = (DWORD)list.size();
      }
    }
  }
  record.calls.push_back(call);
  return call.result;
}

LONG SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
  Call call;
  call.fn = Fn::FreeMemory;
  call.context = hContext;
  if (!fake::context_known(hContext)) {
    fake::note_misuse("SCardFreeMemory: unknown context");
    call.result = SCARD_E_INVALID_HANDLE;
  } else if (fake::g_lists.erase(const_cast<void *>(pvMem)) == 0) {
    fake::note_misuse("SCardFreeMemory: memory the fake did not hand out");
    call.result = SCARD_E_INVALID_PARAMETER;
  } else {
    free(const_cast<void *>(pvMem));
  }
  record.calls.push_back(call);
  return call.result;
}

// Entry points the library has no business calling; they exist so that
// every object links.
LONG SCardIsValidContext(SCARDCONTEXT) { return other("SCardIsValidContext"); }
// Each of these records an `Fn::Other` call and returns `SCARD_E_NO_SERVICE`.
LONG SCardReconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD) { return other("SCardReconnect"); }
LONG SCardBeginTransaction(SCARDHANDLE) { return other("SCardBeginTransaction"); }
LONG SCardEndTransaction(SCARDHANDLE, DWORD) { return other("SCardEndTransaction"); }
LONG SCardStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  return other("SCardStatus");
}
LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE *, DWORD) {
  return other("SCardGetStatusChange");
}
LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST *, LPCBYTE, DWORD, SCARD_IO_REQUEST *,
                   LPBYTE, LPDWORD) {
  return other("SCardTransmit");
}
LONG SCardListReaderGroups(SCARDCONTEXT, LPSTR, LPDWORD) { return other("SCardListReaderGroups"); }
LONG SCardCancel(SCARDCONTEXT) { return other("SCardCancel"); }
LONG SCardSetAttrib(SCARDHANDLE, DWORD, LPCBYTE, DWORD) { return other("SCardSetAttrib"); }

// The same text is returned for every code, so output that includes an error text does not depend
// on the code.
const char *pcsc_stringify_error(const LONG) { return "(fake PC/SC)"; }

// Defined so that library objects referring to the protocol control information link without the
// real client library.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

}  // extern "C"

namespace fake {

// The capture sink is installed before `zelkor_disconnect`, so nothing from it reaches standard
// output. `reset()` runs last, so any calls the library makes while disconnecting are dropped from
// the record and the fake's state starts empty.
void reset_library() {
  zelkor_set_dialog_callback(capture_sink);
  zelkor_set_verbose(0);
  zelkor_disconnect();
  escape_set_code_preference(0);
  reset();
}

}  // namespace fake
