/*
 * Keeps the current reader name and the control-code preference as process-wide state, and carries
 * vendor escape commands to a reader over PC/SC. zelkor_escape uses the stored name, while
 * zelkor_escape_reader opens a context, connects in direct mode with retries, runs one
 * escape_exchange and closes both again, so no connection outlives a call. escape_exchange tries
 * the preferred control code first. When the driver answers that it does not take that code, it
 * retries with the other one and remembers which one worked. zelkor_check and zelkor_get_features
 * probe the current reader through this same path.
 */
#include "escape.h"

#include <stdlib.h>
#include <string.h>

#include "bounded_text.h"
#include "messages.h"
#include "platform/clock.h"

// Heap copy owned here: strdup in zelkor_connect_reader sets it, only zelkor_disconnect frees it,
// and null means there is no current reader.
static char *g_current_reader = NULL;
// 0 tries the vendor control code first and any other value the CCID escape code first;
// escape_exchange rewrites it after a successful fallback.
static int g_escape_code_preference = 0;

int escape_code_preference(void) { return g_escape_code_preference; }

void escape_set_code_preference(int preference) { g_escape_code_preference = preference; }

// Results under which a driver says it does not take this control code. The
// first three are what the Windows drivers answer; pcscd answers
// SCARD_E_UNSUPPORTED_FEATURE when a driver refuses the code.
static int is_other_code_result(LONG rv) {
  // Narrowing to 32 bits lets one comparison match the codes whether LONG is 32 or 64 bits wide.
  uint32_t code = (uint32_t)rv;
  return code == 1u || code == 50u || code == 1783u ||
         code == (uint32_t)SCARD_E_UNSUPPORTED_FEATURE;
}

int escape_exchange(SCARDHANDLE card, const unsigned char *command, int command_length,
                    unsigned char *response, uint32_t *response_length) {
  if (response_length == NULL) return 0;

  // The caller's capacity is kept apart from received, because each SCardControl call overwrites
  // received.
  const uint32_t capacity = *response_length;
  DWORD received = capacity;
  // Example: with preference 0 the order is the vendor code, then the CCID escape code; with
  // preference 1 it is the reverse.
  const DWORD first = g_escape_code_preference == 0 ? ZELKOR_VENDOR_CONTROL_CODE
                                                    : ZELKOR_CCID_ESCAPE_CODE;
  const DWORD second = g_escape_code_preference == 0 ? ZELKOR_CCID_ESCAPE_CODE
                                                     : ZELKOR_VENDOR_CONTROL_CODE;
  // A negative command length is sent as an empty command.
  const DWORD send_length = command_length > 0 ? (DWORD)command_length : 0;

  LONG rv = SCardControl(card, first, command, send_length, response, capacity, &received);
  // Traced only when verbose, since a rejected code may still be recovered by the fallback below.
  if (rv != SCARD_S_SUCCESS && message_verbose())
    emit_message("SCardControl(%08lX) : %ld (%08lX)\n", (unsigned long)first, PCSC_RV_DEC(rv),
                 PCSC_RV_HEX(rv));

  if (rv != SCARD_S_SUCCESS && is_other_code_result(rv)) {
    // Reset before the retry so the second call is offered the full buffer again, whatever the
    // first call left in received.
    received = capacity;
    rv = SCardControl(card, second, command, send_length, response, capacity, &received);
    if (rv != SCARD_S_SUCCESS) {
      emit_message("SCardControl(%08lX) : %ld (%08lX)\n", (unsigned long)second,
                   PCSC_RV_DEC(rv), PCSC_RV_HEX(rv));
      return 0;
    }
    // Remembers the code that worked so later exchanges try it first: 1 when the CCID escape code
    // succeeded, 0 when the vendor code did.
    g_escape_code_preference = second == ZELKOR_CCID_ESCAPE_CODE ? 1 : 0;
  } else if (rv != SCARD_S_SUCCESS) {
    emit_message("SCardControl(%08lX) : %ld (%08lX)\n", (unsigned long)first, PCSC_RV_DEC(rv),
                 PCSC_RV_HEX(rv));
    return 0;
  }

  // A driver never reports more than it was given room for; guard anyway so
  // a caller never reads beyond its buffer.
  *response_length = received <= capacity ? (uint32_t)received : capacity;
  return 1;
}

// Connect results worth another try: an internal error, or the reader being held by another
// connection; any other failure ends the loop at once.
static int is_retry_result(LONG rv) {
  uint32_t code = (uint32_t)rv;
  return code == (uint32_t)SCARD_F_INTERNAL_ERROR || code == (uint32_t)SCARD_E_SHARING_VIOLATION;
}

extern "C" ZELKOR_API int zelkor_escape_reader(const char *name, const unsigned char *command,
                                               int command_length, unsigned char *response,
                                               uint32_t *response_length) {
  // Null buffers would reach the PC/SC client library, which reads the
  // command from and writes the answer to them without a check.
  if (name == NULL || response == NULL || (command == NULL && command_length > 0)) return 0;

  SCARDCONTEXT context = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
  if (rv != SCARD_S_SUCCESS) {
    emit_message("SCardEstablishContext : %ld (%08lX)\n", PCSC_RV_DEC(rv), PCSC_RV_HEX(rv));
    return 0;
  }

  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  // Up to CONNECT_ATTEMPTS tries with CONNECT_RETRY_SLEEP_MS between them; success or a result not
  // worth retrying breaks out early, so rv holds the last result.
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS; attempt++) {
    // Direct sharing with no preferred protocol lets the control channel be opened whether or not
    // a card is inserted.
    rv = SCardConnect(context, name, SCARD_SHARE_DIRECT, 0, &card, &protocol);
    if (rv == SCARD_S_SUCCESS || !is_retry_result(rv)) break;
    platform_sleep_ms(CONNECT_RETRY_SLEEP_MS);
  }
  if (rv != SCARD_S_SUCCESS) {
    emit_message("SCardConnect(%s) : %ld (%08lX)\n", name, PCSC_RV_DEC(rv), PCSC_RV_HEX(rv));
    SCardReleaseContext(context);
    return 0;
  }

  // The connection and the context are closed whatever the exchange returned.
  int result = escape_exchange(card, command, command_length, response, response_length);

  SCardDisconnect(card, SCARD_EJECT_CARD);
  SCardReleaseContext(context);
  return result;
}

extern "C" ZELKOR_API int zelkor_escape(const unsigned char *command, int command_length,
                                        unsigned char *response, uint32_t *response_length) {
  if (g_current_reader == NULL) {
    if (message_verbose()) emit_message("zelkor_escape : not connected\n");
    return 0;
  }
  return zelkor_escape_reader(g_current_reader, command, command_length, response,
                              response_length);
}

extern "C" ZELKOR_API void zelkor_disconnect(void) {
  if (g_current_reader != NULL) {
    if (message_verbose()) emit_message("zelkor_disconnect(PC/SC, '%s')\n", g_current_reader);
    free(g_current_reader);
  }
  g_current_reader = NULL;
}

extern "C" ZELKOR_API int zelkor_connect_reader(const char *name) {
  if (name == NULL) return 0;
  if (message_verbose()) emit_message("zelkor_connect('%s')\n", name);
  zelkor_disconnect();
  // The name is stored before the probe, so it stays current even when zelkor_check fails; if
  // strdup fails the name stays null and the probe fails through zelkor_escape.
  g_current_reader = strdup(name);
  return zelkor_check();
}

extern "C" ZELKOR_API int zelkor_get_device(char *name, int capacity) {
  if (name == NULL || g_current_reader == NULL) return 0;
  bounded_copy(name, g_current_reader, capacity);
  return 1;
}

// The feature command is the single byte 0x50; its answer is a status byte followed by a
// big-endian 32-bit word.
enum { FEATURE_COMMAND = 0x50, FEATURE_RESPONSE_LENGTH = 5 };

extern "C" ZELKOR_API uint32_t zelkor_get_features(void) {
  // One buffer serves as both command and response: byte 0 holds the command and the remaining
  // bytes start at zero.
  unsigned char buffer[FEATURE_RESPONSE_LENGTH] = {FEATURE_COMMAND};
  uint32_t length = FEATURE_RESPONSE_LENGTH;
  if (!zelkor_escape(buffer, 1, buffer, &length)) {
    if (message_verbose()) emit_message("zelkor_get_features : communication error\n");
    return 0;
  }
  // A short answer or a non-zero status gives 0; the status is printed negated, e.g. status 3
  // prints error -3.
  if (length < FEATURE_RESPONSE_LENGTH || buffer[0] != 0) {
    if (message_verbose()) emit_message("zelkor_get_features : error %d\n", -(int)buffer[0]);
    return 0;
  }
  // Example: the answer 00 00 40 00 00 gives 0x00400000, the bit the header names for stored
  // configuration registers.
  return ((uint32_t)buffer[1] << 24) | ((uint32_t)buffer[2] << 16) | ((uint32_t)buffer[3] << 8) |
         (uint32_t)buffer[4];
}

extern "C" ZELKOR_API int zelkor_check(void) {
  uint32_t features = zelkor_get_features();
  if (message_verbose()) emit_message("zelkor_check : %08lX\n", (unsigned long)features);
  return features != 0 ? 1 : 0;
}
