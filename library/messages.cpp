/*
 * Holds the dialog callback and the verbose flag, and renders every library message into one
 * fixed-size stack buffer before handing it to the callback.
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Starts as the standard-output sink; null makes emit_message drop every message.
static zelkor_dialog_callback g_dialog_callback = default_dialog_callback;
static int g_verbose = 0;

int default_dialog_callback(const char *text) {
  // fputs, not printf: a "%" in a reader name must come out as itself.
  if (text == NULL) return 0;
  size_t length = strlen(text);
  // Returns the byte count written; the library ignores the callback's result.
  size_t written = fwrite(text, 1, length, stdout);
  return (int)written;
}

void emit_message(const char *format, ...) {
  char text[MESSAGE_CAPACITY];
  text[0] = '\0';
  if (format != NULL) {
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts longer messages to 259 characters and always terminates them.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
  }
  // Read once into a local so the null check and the call use the same pointer.
  zelkor_dialog_callback sink = g_dialog_callback;
  if (sink != NULL) sink(text);
}

int message_verbose(void) { return g_verbose != 0; }

extern "C" ZELKOR_API void zelkor_set_dialog_callback(zelkor_dialog_callback callback) {
  g_dialog_callback = callback;
}

extern "C" ZELKOR_API void zelkor_set_verbose(int verbose) { g_verbose = verbose; }
