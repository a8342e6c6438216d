// The floor for the tools' timings: a client that makes exactly the PC/SC
// calls the tools' design calls for, and nothing else (no banner, no USB
// list, no configuration file, no library).
//
//   bench_client dump     what `ostrel -d` does through PC/SC when no USB
//                         device is listed: the reader list with the
//                         attribute reads, the feature probe, the firmware
//                         and feature reads, then registers 01 to FE
//   bench_client report   what `peltra` does: the reader list with the
//                         attribute reads, then per reader the feature probe
//                         and the eight item reads
//
// Every vendor command is one exchange of its own: context, direct
// connection, one control call, disconnection, release, as the escape
// channel does. Buffers and lengths are the ones the library passes.
// Output: one line per register that holds a value (dump) or per item read
// (report), so writing the results costs about what the tools pay for it.
// Exit code 0 when every call the tools need succeeded, 1 otherwise.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <reader.h>
#include <winscard.h>

namespace {

const DWORD VENDOR_CONTROL_CODE = SCARD_CTL_CODE(2048);

// pcsc-lite refuses attribute lengths above MAX_BUFFER_SIZE.
const DWORD ATTRIBUTE_LENGTH = MAX_BUFFER_SIZE;

// The nine attributes of a reader record, after the vendor-name check.
const DWORD READER_ATTRIBUTES[] = {
    SCARD_ATTR_DEVICE_SYSTEM_NAME_A, SCARD_ATTR_DEVICE_FRIENDLY_NAME_A,
    SCARD_ATTR_VENDOR_NAME,          SCARD_ATTR_VENDOR_IFD_TYPE,
    SCARD_ATTR_VENDOR_IFD_SERIAL_NO, SCARD_ATTR_DEVICE_UNIT,
    SCARD_ATTR_VENDOR_IFD_VERSION,   SCARD_ATTR_CHANNEL_ID,
    SCARD_ATTR_CHARACTERISTICS,
};

enum {
    MAX_READERS = 16,
    NAME_SIZE = 256,
    FEATURE_CAPACITY = 5,
    SHORT_CAPACITY = 65,
    LONG_CAPACITY = 260,
};

struct ReaderList {
    char names[MAX_READERS][NAME_SIZE];
    int count;
};

// One vendor command as the escape channel sends it. Gives the length of
// the answer, or -1 when a PC/SC call failed.
long exchange(const char *reader, const unsigned char *command, DWORD command_length,
              unsigned char *answer, DWORD capacity)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return -1;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardConnect(context, reader, SCARD_SHARE_DIRECT, 0, &card, &protocol) !=
        SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        return -1;
    }
    DWORD received = capacity;
    LONG rv = SCardControl(card, VENDOR_CONTROL_CODE, command, command_length, answer, capacity,
                           &received);
    SCardDisconnect(card, SCARD_EJECT_CARD);
    SCardReleaseContext(context);
    return rv == SCARD_S_SUCCESS ? (long)received : -1;
}

// The reader list with every reader's attributes read through a direct
// connection, as the PC/SC enumeration does before anything else.
bool list_readers(ReaderList *list)
{
    list->count = 0;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    char *names = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    if (SCardListReaders(context, nullptr, (LPSTR)&names, &length) != SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        return false;
    }
    const char *end = names + length;
    for (const char *name = names; name < end && *name != '\0';
         name += strnlen(name, (size_t)(end - name)) + 1) {
        if (list->count < MAX_READERS) {
            snprintf(list->names[list->count], NAME_SIZE, "%s", name);
            list->count++;
        }
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (SCardConnect(context, name, SCARD_SHARE_DIRECT, 0, &card, &protocol) !=
            SCARD_S_SUCCESS)
            continue;
        unsigned char buffer[ATTRIBUTE_LENGTH];
        DWORD attribute_length = ATTRIBUTE_LENGTH;
        SCardGetAttrib(card, SCARD_ATTR_VENDOR_NAME, buffer, &attribute_length);
        for (DWORD id : READER_ATTRIBUTES) {
            attribute_length = ATTRIBUTE_LENGTH;
            SCardGetAttrib(card, id, buffer, &attribute_length);
        }
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardFreeMemory(context, names);
    SCardReleaseContext(context);
    return list->count > 0;
}

bool read_features(const char *reader)
{
    unsigned char answer[FEATURE_CAPACITY] = {0x50};
    return exchange(reader, answer, 1, answer, FEATURE_CAPACITY) == FEATURE_CAPACITY &&
           answer[0] == 0;
}

int dump(void)
{
    ReaderList list;
    if (!list_readers(&list) || list.count != 1)
        return 1;
    const char *reader = list.names[0];
    if (!read_features(reader))  // the probe that makes the reader current
        return 1;
    unsigned char answer[LONG_CAPACITY] = {0x4F};
    if (exchange(reader, answer, 1, answer, SHORT_CAPACITY) < 8)
        return 1;
    if (!read_features(reader))
        return 1;
    for (int address = 0x01; address <= 0xFE; address++) {
        const unsigned char command[3] = {0x58, 0x0E, (unsigned char)address};
        long length = exchange(reader, command, 3, answer, LONG_CAPACITY);
        if (length < 1 || (answer[0] != 0x00 && answer[0] != 0x16))
            return 1;
        if (length == 1)
            continue;
        char text[2 * LONG_CAPACITY + 1];
        for (long i = 1; i < length; i++)
            snprintf(text + 2 * (i - 1), sizeof text - 2 * (i - 1), "%02X", answer[i]);
        printf("%02X : %s\n", address, text);
    }
    return 0;
}

int report(void)
{
    static const unsigned char ITEMS[] = {0x01, 0x02, 0x03, 0x84, 0x85, 0x10, 0x11};
    ReaderList list;
    if (!list_readers(&list))
        return 1;
    for (int i = 0; i < list.count; i++) {
        const char *reader = list.names[i];
        printf("%s\n", reader);
        if (!read_features(reader))
            return 1;
        unsigned char answer[LONG_CAPACITY + 1];
        const unsigned char slot_command[2] = {0x58, 0x21};
        long length = exchange(reader, slot_command, 2, answer, LONG_CAPACITY);
        if (length < 1)
            return 1;
        answer[length] = '\0';
        printf("\t%s\n", (const char *)answer + 1);
        for (unsigned char item : ITEMS) {
            const unsigned char command[3] = {0x58, 0x20, item};
            length = exchange(reader, command, 3, answer, LONG_CAPACITY);
            if (length < 1)
                return 1;
            printf("\t%ld bytes\n", length - 1);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "dump") == 0)
        return dump();
    if (argc == 2 && strcmp(argv[1], "report") == 0)
        return report();
    fprintf(stderr, "usage: bench_client dump|report\n");
    return 2;
}
