// The library's one message sink and its trace switch.
#ifndef ZELKOR_MESSAGES_H
#define ZELKOR_MESSAGES_H

#include "zelkor.h"

// A message is rendered into 260 bytes: at most 259 characters and the NUL.
enum { MESSAGE_CAPACITY = 260 };

// Renders one message and hands it to the dialog callback (dropped when the
// callback is null). The format never gets a prefix or a line end added.
void emit_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Non-zero when the verbose flag is on.
int message_verbose(void);

// The sink in place at load: writes the text unchanged to standard output.
int default_dialog_callback(const char *text);

#endif
