// pcsc_probe: a small PC/SC client for the end-to-end bed. It runs a series
// of operations and prints each PC/SC result code as eight hex digits:
//
//   list                          reader names, in pcscd's order
//   control READER CODE HEX CAP   direct connection, one SCardControl
//   attr READER ID LEN            direct connection, one SCardGetAttrib
//   hold READER READYFILE         exclusive connection to the card, kept
//                                 until SIGTERM; READYFILE is created once held
//
// READER is a name or "#N", the N-th reader of the list (from 0).
// Exit code 0 when every PC/SC call succeeded, else 1; 2 for bad usage.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <winscard.h>

namespace {

unsigned long hex32(LONG rv)
{
    // Casting through uint32_t prints the 32-bit pattern of a possibly negative LONG, so every
    // code shows as exactly eight hex digits.
    return (unsigned long)(uint32_t)rv;
}

int parse_unsigned(const char *text, int base, unsigned long *out)
{
    // Empty text, overflow (errno set by strtoul) and trailing characters are all rejected.
    if (text == nullptr || *text == '\0')
        return 0;
    errno = 0;
    char *end = nullptr;
    *out = strtoul(text, &end, base);
    return errno == 0 && *end == '\0';
}

int parse_hex_bytes(const char *text, unsigned char *out, size_t capacity, size_t *length)
{
    *length = 0;
    // A lone "-" stands for zero bytes, because an empty argument would be rejected.
    if (strcmp(text, "-") == 0)
        return 1;  // an empty command
    // Blanks and ':' are skipped anywhere. Every other position must begin a full hex pair, so
    // "58:0E 07" gives 3 bytes and "580" fails on its odd final digit. The capacity is checked
    // before each byte is stored.
    for (const char *p = text; *p;) {
        if (*p == ' ' || *p == ':') {
            p++;
            continue;
        }
        char pair[3] = {p[0], p[0] ? p[1] : '\0', '\0'};
        unsigned long value = 0;
        if (pair[1] == '\0' || !parse_unsigned(pair, 16, &value) || *length >= capacity)
            return 0;
        out[(*length)++] = (unsigned char)value;
        p += 2;
    }
    return 1;
}

void print_bytes(const unsigned char *data, unsigned long length)
{
    // Prints the byte count, then the bytes. For example, " 2: 00 AB".
    printf(" %lu:", length);
    for (unsigned long i = 0; i < length; i++)
        printf(" %02X", data[i]);
    printf("\n");
}

// Resolves "#N" through the reader list; other names are taken as they are.
int resolve_reader(SCARDCONTEXT context, const char *reader, char *name, size_t capacity)
{
    if (reader[0] != '#') {
        // A plain name is copied as given, truncated to `capacity`.
        snprintf(name, capacity, "%s", reader);
        return 1;
    }
    unsigned long index = 0;
    if (!parse_unsigned(reader + 1, 10, &index))
        return 0;
    LPSTR list = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    // With SCARD_AUTOALLOCATE the library allocates the multi-string, which must be released with
    // SCardFreeMemory. The list ends at an empty string.
    LONG rv = SCardListReaders(context, nullptr, (LPSTR)&list, &length);
    if (rv != SCARD_S_SUCCESS) {
        printf("list %08lX\n", hex32(rv));
        return 0;
    }
    int found = 0;
    unsigned long i = 0;
    for (const char *p = list; *p; p += strlen(p) + 1, i++) {
        if (i == index) {
            snprintf(name, capacity, "%s", p);
            found = 1;
            break;
        }
    }
    SCardFreeMemory(context, list);
    // An index past the end of the list fails without connecting to anything.
    if (!found)
        printf("no reader #%lu\n", index);
    return found;
}

int op_list(SCARDCONTEXT context)
{
    LPSTR list = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    LONG rv = SCardListReaders(context, nullptr, (LPSTR)&list, &length);
    printf("list %08lX\n", hex32(rv));
    if (rv != SCARD_S_SUCCESS)
        return 0;
    for (const char *p = list; *p; p += strlen(p) + 1)
        printf("reader %s\n", p);
    SCardFreeMemory(context, list);
    return 1;
}

int connect_direct(SCARDCONTEXT context, const char *reader, SCARDHANDLE *card)
{
    char name[512];
    if (!resolve_reader(context, reader, name, sizeof name))
        return 0;
    DWORD protocol = 0;
    // SCARD_SHARE_DIRECT with no preferred protocol reaches the reader itself, whether or not a
    // card is inserted.
    LONG rv = SCardConnect(context, name, SCARD_SHARE_DIRECT, 0, card, &protocol);
    printf("connect %08lX\n", hex32(rv));
    return rv == SCARD_S_SUCCESS;
}

int op_control(SCARDCONTEXT context, char **args)
{
    unsigned long code = 0, capacity = 0;
    unsigned char command[1024];
    size_t command_length = 0;
    // The capacity is capped at the size of `response`, so SCardControl is never promised more
    // room than exists. Malformed arguments end the program with exit code 2 at once.
    if (!parse_unsigned(args[1], 16, &code) ||
        !parse_hex_bytes(args[2], command, sizeof command, &command_length) ||
        !parse_unsigned(args[3], 10, &capacity) || capacity > 65536) {
        fprintf(stderr, "pcsc_probe: bad control arguments\n");
        exit(2);
    }
    SCARDHANDLE card = 0;
    if (!connect_direct(context, args[0], &card))
        return 0;
    // Static, so the 64 KiB buffer is not placed on the stack.
    static unsigned char response[65536];
    DWORD received = 0;
    LONG rv = SCardControl(card, (DWORD)code, command, command_length, response, capacity,
                           &received);
    // The code is echoed with the result, and the bytes are printed only on success.
    printf("control %08lX %08lX", code, hex32(rv));
    if (rv == SCARD_S_SUCCESS)
        print_bytes(response, received);
    else
        printf("\n");
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return rv == SCARD_S_SUCCESS;
}

int op_attr(SCARDCONTEXT context, char **args)
{
    unsigned long id = 0, capacity = 0;
    if (!parse_unsigned(args[1], 16, &id) || !parse_unsigned(args[2], 10, &capacity) ||
        capacity > 4096) {
        fprintf(stderr, "pcsc_probe: bad attr arguments\n");
        exit(2);
    }
    SCARDHANDLE card = 0;
    if (!connect_direct(context, args[0], &card))
        return 0;
    unsigned char value[4096];
    memset(value, 0, sizeof value);
    // The requested capacity becomes the in/out length. It is capped at 4096 to match `value`. The
    // printed length is clamped to the buffer in case a larger length is reported back.
    DWORD length = capacity;
    LONG rv = SCardGetAttrib(card, (DWORD)id, value, &length);
    printf("attr %08lX %08lX", id, hex32(rv));
    if (rv == SCARD_S_SUCCESS)
        print_bytes(value, length <= sizeof value ? length : sizeof value);
    else
        printf("\n");
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return rv == SCARD_S_SUCCESS;
}

volatile sig_atomic_t g_stop = 0;

void on_stop(int)
{
    g_stop = 1;
}

int op_hold(SCARDCONTEXT context, char **args)
{
    char name[512];
    if (!resolve_reader(context, args[0], name, sizeof name))
        return 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // An exclusive share keeps every other client off the card for as long as it is held. Either
    // T=0 or T=1 is accepted.
    LONG rv = SCardConnect(context, name, SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        // Said on stderr: the holder runs beside the command under test.
        fprintf(stderr, "pcsc_probe: hold %s: %08lX\n", name, hex32(rv));
        return 0;
    }
    // The handlers are installed before the ready file is created. A SIGTERM sent once that file
    // appears therefore sets g_stop instead of killing the process, and the card is disconnected.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    FILE *ready = fopen(args[1], "w");
    if (ready)
        fclose(ready);
    // pause returns after each caught signal. Looping on g_stop also covers a signal that arrived
    // before the first pause.
    while (!g_stop)
        pause();
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Line buffering makes each result line appear at once, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        printf("context %08lX\n", hex32(rv));
        return 1;
    }
    int ok = 1;
    for (int i = 1; i < argc;) {
        const char *op = argv[i];
        // The arity is how many arguments follow the operation's name.
        int arity = strcmp(op, "list") == 0      ? 0
                    : strcmp(op, "control") == 0 ? 4
                    : strcmp(op, "attr") == 0    ? 3
                    : strcmp(op, "hold") == 0    ? 2
                                                 : -1;
        // `i + arity >= argc` means the last argument is missing. For example, "control" at i=1
        // with arity 4 needs argc of at least 6.
        if (arity < 0 || i + arity >= argc) {
            fprintf(stderr, "pcsc_probe: bad operation or missing arguments: %s\n", op);
            SCardReleaseContext(context);
            return 2;
        }
        char **args = argv + i + 1;
        if (strcmp(op, "list") == 0)
            ok = op_list(context) && ok;
        else if (strcmp(op, "control") == 0)
            ok = op_control(context, args) && ok;
        else if (strcmp(op, "attr") == 0)
            ok = op_attr(context, args) && ok;
        else
            ok = op_hold(context, args) && ok;
        i += 1 + arity;
    }
    SCardReleaseContext(context);
    return ok ? 0 : 1;
}
