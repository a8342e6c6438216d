// The escape channel: PC/SC control exchanges with a reader.
#ifndef ZELKOR_ESCAPE_H
#define ZELKOR_ESCAPE_H

#include <stdint.h>
#include <winscard.h>
#include <reader.h>

// The maker's reader driver takes vendor escape commands under this code.
#define ZELKOR_VENDOR_CONTROL_CODE SCARD_CTL_CODE(2048)

// pcsc-lite's generic CCID driver takes escape commands under code 1, never
// under the 3500 of the Windows class driver.
#ifdef _WIN32
#define ZELKOR_CCID_ESCAPE_CODE SCARD_CTL_CODE(3500)
#else
#define ZELKOR_CCID_ESCAPE_CODE SCARD_CTL_CODE(1)
#endif

enum { CONNECT_ATTEMPTS = 5, CONNECT_RETRY_SLEEP_MS = 100 };

// One control exchange on an open card connection, with the fallback
// between the two control codes. 1 success, 0 failure (reported).
int escape_exchange(SCARDHANDLE card, const unsigned char *command, int command_length,
                    unsigned char *response, uint32_t *response_length);

// The escape-code preference: 0 vendor control code first, else CCID escape code.
int escape_code_preference(void);
void escape_set_code_preference(int preference);

// PC/SC results are 32-bit on every platform; pcsc-lite keeps them in a
// 64-bit LONG on x86_64, so narrow before printing.
#define PCSC_RV_DEC(rv) ((long)(int32_t)(rv))
#define PCSC_RV_HEX(rv) ((unsigned long)(uint32_t)(rv))

#endif
