// State file of the simulated reader: its configuration registers, and the
// last LED and buzzer values it was sent. Lines "reg.AA=hex bytes",
// "leds=hex bytes", "buzzer=hex bytes"; registers in address order.
#include "sim.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int load_line(SimState *state, const char *line)
{
    // The key is everything before the first '=' and the value is the rest of the line. A value
    // that sim_parse_bytes rejects drops the whole line before the key is looked at.
    const char *equal = strchr(line, '=');
    if (equal == nullptr)
        return 0;
    SimBytes bytes;
    if (!sim_parse_bytes(equal + 1, &bytes))
        return 0;
    size_t key_length = (size_t)(equal - line);
    // "reg." needs at least one address character after it. A bare "reg." key has length 4, fails
    // this test and every later one, and is reported as not understood.
    if (key_length > 4 && strncmp(line, "reg.", 4) == 0) {
        char address_text[8];
        // The address is copied into its own NUL-terminated buffer, because strtoul would
        // otherwise run on into the '=' and the value. Seven characters at most fit.
        if (key_length - 4 >= sizeof address_text)
            return 0;
        snprintf(address_text, sizeof address_text, "%.*s", (int)(key_length - 4), line + 4);
        char *end = nullptr;
        unsigned long address = strtoul(address_text, &end, 16);
        // Trailing junk after the hex address is rejected, and so is any address above 0xFF, which
        // keeps the index inside registers[256]. For example, "reg.1FF" parses to 0x1FF and is
        // refused. A value longer than 256 bytes is also refused, since SimBytes can hold up to
        // 512.
        if (*end != '\0' || address > 0xFF || bytes.length > SIM_REGISTER_CAPACITY)
            return 0;
        SimRegister *reg = &state->registers[address];
        reg->set = 1;
        reg->length = bytes.length;
        memcpy(reg->data, bytes.data, bytes.length);
        return 1;
    }
    // leds is taken only with exactly 3 bytes and buzzer only with exactly 2. Other lengths leave
    // the line not understood. A later line for the same key overwrites an earlier one.
    if (key_length == 4 && strncmp(line, "leds", 4) == 0 && bytes.length == 3) {
        state->leds_set = 1;
        memcpy(state->leds, bytes.data, 3);
        return 1;
    }
    if (key_length == 6 && strncmp(line, "buzzer", 6) == 0 && bytes.length == 2) {
        state->buzzer_set = 1;
        memcpy(state->buzzer, bytes.data, 2);
        return 1;
    }
    return 0;
}

// Writes uppercase hex pairs separated by single blanks, then a newline. For example, {0x01, 0xAB}
// becomes "01 AB". This is the hex form sim_parse_bytes reads back.
void write_bytes(FILE *file, const unsigned char *data, size_t length)
{
    for (size_t i = 0; i < length; i++)
        fprintf(file, i == 0 ? "%02X" : " %02X", data[i]);
    fputc('\n', file);
}

}  // namespace

void sim_state_clear(SimState *state)
{
    memset(state, 0, sizeof *state);
}

int sim_state_load(SimState *state, const char *path)
{
    // Cleared first, so registers absent from the file stay unset and an unopenable file leaves an
    // empty state.
    sim_state_clear(state);
    FILE *file = fopen(path, "r");
    // Only a missing file counts as success. Any other open error returns 0.
    if (file == nullptr)
        return errno == ENOENT;
    // A register line is at most 4 + 2 + 1 + 256 * 3 characters.
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        size_t length = strlen(line);
        // The buffer filled without a newline, so the line is too long. Its remainder is read off
        // up to the newline, so the tail is not parsed as a line of its own. A final line that
        // lacks a newline at end of file is still kept.
        if (length > 0 && line[length - 1] != '\n' && !feof(file)) {
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
            fprintf(stderr, "simreader: %s: line too long, skipped\n", path);
            continue;
        }
        // Strips both '\n' and '\r', so files with CRLF endings load too.
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length == 0 || line[0] == '#')
            continue;
        // Bad lines are only reported. Loading still returns 1.
        if (!load_line(state, line))
            fprintf(stderr, "simreader: %s: not understood: %.80s\n", path, line);
    }
    fclose(file);
    return 1;
}

int sim_state_save(const SimState *state, const char *path)
{
    // The temporary file is the path plus ".new". A path too long for this buffer fails before any
    // file is touched.
    char temporary[SIM_PATH_CAPACITY + 16];
    int written = snprintf(temporary, sizeof temporary, "%s.new", path);
    if (written < 0 || (size_t)written >= sizeof temporary)
        return 0;
    FILE *file = fopen(temporary, "w");
    if (file == nullptr)
        return 0;
    // Only set registers are written, in ascending address order.
    for (int address = 0; address < 256; address++) {
        const SimRegister *reg = &state->registers[address];
        if (!reg->set)
            continue;
        fprintf(file, "reg.%02X=", address);
        write_bytes(file, reg->data, reg->length);
    }
    if (state->leds_set) {
        fputs("leds=", file);
        write_bytes(file, state->leds, 3);
    }
    if (state->buzzer_set) {
        fputs("buzzer=", file);
        write_bytes(file, state->buzzer, 2);
    }
    // Both the flush and the close are checked, so a late write error also fails the save. On any
    // failure the temporary file is removed and the file at `path` is left as it was.
    int ok = fflush(file) == 0;
    ok = (fclose(file) == 0) && ok;
    if (!ok || rename(temporary, path) != 0) {
        unlink(temporary);
        return 0;
    }
    return 1;
}
