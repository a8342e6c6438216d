// Register operations and value syntax of ostrel. The reader is the
// library's current reader; the file side goes through the configuration
// file store with the single section "raw".
#include "register_ops.h"

#include <cstdio>

#include "config_store.h"
#include "zelkor.h"

namespace {

const char *const RAW_SECTION = "raw";

// Value text buffer of the upload: 512 characters and the terminator.
enum { UPLOAD_TEXT_SIZE = 513 };

// Characters skipped after each hexadecimal pair, so "01 02:03.04" gives four bytes.
bool is_pair_separator(char c) { return c == ' ' || c == '\t' || c == '.' || c == ':'; }

// Reads `address` into `data`; the length is cut to what the buffer holds.
bool read_register(uint8_t address, unsigned char *data, uint32_t *length) {
    *length = 0;
    // REG_VALUE_MAX is passed as the limit, and the reported length is still cut to it below
    // before the caller uses it.
    if (zelkor_feed_read(address, data, REG_VALUE_MAX, length) == 0)
        return false;
    if (*length > REG_VALUE_MAX)
        *length = REG_VALUE_MAX;
    return true;
}

}  // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Any other character reads as 0, so "G1" parses as 0x01.
    return 0;
}

uint8_t parse_register(const char *text) {
    if (text == nullptr || text[0] == '\0')
        return 0;
    return static_cast<uint8_t>(16 * hex_digit_value(text[0]) + hex_digit_value(text[1]));
}

uint16_t parse_value(const char *text, unsigned char *out, uint16_t capacity) {
    if (text == nullptr || out == nullptr)
        return 0;
    const char *p = text;
    // Leading '=', ':', space and tab are skipped, so "=@ab" is raw text and " 0A" is hexadecimal.
    while (*p == '=' || *p == ':' || *p == ' ' || *p == '\t')
        ++p;
    uint16_t count = 0;
    // Each character after '@' is one byte, up to capacity: "@AB" gives 0x41 0x42.
    if (*p == '@') {
        for (++p; *p != '\0' && count < capacity; ++p)
            out[count++] = static_cast<unsigned char>(*p);
        return count;
    }
    while (*p != '\0' && count < capacity) {
        // A last single digit has no partner and is ignored.
        if (p[1] == '\0')
            break;
        // Pairs are not validated; "zz" gives 0x00.
        out[count++] = static_cast<unsigned char>(16 * hex_digit_value(p[0]) + hex_digit_value(p[1]));
        p += 2;
        while (is_pair_separator(*p))
            ++p;
    }
    return count;
}

int reg_show(uint8_t address) {
    unsigned char data[REG_VALUE_MAX];
    uint32_t length = 0;
    bool ok = read_register(address, data, &length);
    printf("%02X : ", address);
    if (!ok) {
        printf("(read error)\n");
        return 0;
    }
    // An empty register counts as read, with an extra blank line after its mark.
    if (length == 0) {
        printf("(empty)\n");
        printf("\n");
        return 1;
    }
    for (uint32_t i = 0; i < length; ++i)
        printf("%02X", data[i]);
    printf("\n");
    return 1;
}

int reg_dump(const char *path) {
    int filled = 0;
    for (int r = REG_FIRST; r <= REG_LAST; ++r) {
        uint8_t address = static_cast<uint8_t>(r);
        unsigned char data[REG_VALUE_MAX];
        uint32_t length = 0;
        if (!read_register(address, data, &length)) {
            printf("%02X : ", address);
            printf("(read error)\n");
            return 0;
        }
        char key[3];
        // Two hexadecimal digits and the terminator fill key exactly, since the address is at most
        // 0xFF.
        snprintf(key, sizeof key, "%02X", address);
        if (length == 0) {
            // A key left from an earlier dump goes.
            if (path != nullptr)
                cfg_delete_key(path, RAW_SECTION, key);
            continue;
        }
        char text[REG_TEXT_SIZE];
        for (uint32_t i = 0; i < length; ++i)
            snprintf(text + 2 * i, sizeof text - 2 * i, "%02X", data[i]);
        printf("%s : %s\n", key, text);
        ++filled;
        if (path != nullptr)
            cfg_set_key(path, RAW_SECTION, key, text);
    }
    // A blank reader still counts as a successful dump.
    if (filled == 0)
        printf("Reader's configuration registers are blank\n");
    return 1;
}

int reg_upload(const char *path, bool clear) {
    int written = 0;
    for (int r = REG_FIRST; r <= REG_LAST; ++r) {
        uint8_t address = static_cast<uint8_t>(r);
        char key[3];
        snprintf(key, sizeof key, "%02X", address);
        char text[UPLOAD_TEXT_SIZE];
        // A missing file or key yields the empty default, which leaves length at 0.
        cfg_get_key(path, RAW_SECTION, key, text, "", sizeof text);
        unsigned char data[REG_VALUE_MAX];
        uint16_t length = 0;
        if (text[0] != '\0')
            length = parse_value(text, data, REG_VALUE_MAX);
        // Registers with no value in the file are written, as empty, only with clear.
        if (length == 0 && !clear)
            continue;
        ++written;
        if (zelkor_feed_write(address, data, length) == 0) {
            printf("%02X : ", address);
            printf("(write error)\n");
            return 0;
        }
        printf("%02X : OK\n", address);
    }
    if (written == 0)
        printf("Nothing written into Reader's configuration registers\n");
    return 1;
}
