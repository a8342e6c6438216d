// Register operations of ostrel and the two text syntaxes of its command
// line and configuration file: register addresses (two hexadecimal digits)
// and value texts (hexadecimal pairs, or "@" followed by raw characters).
#ifndef OSTREL_REGISTER_OPS_H
#define OSTREL_REGISTER_OPS_H

#include <stdint.h>

// Registers covered by a dump and an upload; 0x00 and 0xFF are reached only
// one at a time.
enum { REG_FIRST = 0x01, REG_LAST = 0xFE };

// Largest register value in bytes, and its text form (two characters per
// byte plus the terminator).
enum { REG_VALUE_MAX = 256, REG_TEXT_SIZE = 2 * REG_VALUE_MAX + 1 };

// 0 to 15 for "0"-"9", "A"-"F", "a"-"f"; 0 for every other character.
int hex_digit_value(char c);

// The address in the first two characters of `text`; a missing character
// counts as digit 0 ("5" gives 0x50). No validation.
uint8_t parse_register(const char *text);

// Turns a value text into at most `capacity` bytes in `out` (not
// terminated) and gives their count. Never fails.
uint16_t parse_value(const char *text, unsigned char *out, uint16_t capacity);

// Reads register `address` and prints "XX : " and its bytes, "(empty)" and an
// empty line, or "(read error)". 1 when the register was read.
int reg_show(uint8_t address);

// Reads registers 0x01 to 0xFE, prints those that hold a value and, when
// `path` is given, brings the "raw" section of that configuration file in
// line with them. 0 at the first read failure.
int reg_dump(const char *path);

// Writes the values of the "raw" section of `path` into registers 0x01 to
// 0xFE; `clear` also empties the registers the file does not fill. 0 at the
// first write failure.
int reg_upload(const char *path, bool clear);

#endif
