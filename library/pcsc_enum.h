// The PC/SC reader enumeration.
#ifndef ZELKOR_PCSC_ENUM_H
#define ZELKOR_PCSC_ENUM_H

#include <winscard.h>

// Writes one section per listed reader into `text`. 1 success, 0 failure.
int pcsc_enum_fill(char *text, int capacity);

// Appends the attribute entries of one reader. 0 when it is another maker's.
int pcsc_reader_record(SCARDHANDLE card, char *text, int capacity);

// 1 when `name` is one of the maker's vendor names, ASCII case ignored.
int is_maker_vendor_name(const char *name);

#endif
