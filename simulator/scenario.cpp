// Scenario file of the simulated reader: "key=value" lines, described in
// simulator/README.md.
#include "sim.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ifdhandler.h>

namespace {

// Clips silently to the buffer's capacity; callers that must reject oversize values check the
// length first.
void set_bytes(SimBytes *out, const void *data, size_t length)
{
    if (length > sizeof out->data)
        length = sizeof out->data;
    memcpy(out->data, data, length);
    out->length = length;
}

void set_text(SimBytes *out, const char *text)
{
    set_bytes(out, text, strlen(text));
}

// A tag already present is overwritten and loses any fail code; once SIM_MAX_ATTRS are stored, a
// new tag is dropped without notice.
void put_attr(SimScenario *scenario, uint32_t tag, const void *data, size_t length)
{
    for (int i = 0; i < scenario->attr_count; i++) {
        if (scenario->attrs[i].tag == tag) {
            scenario->attrs[i].fail = 0;
            set_bytes(&scenario->attrs[i].value, data, length);
            return;
        }
    }
    if (scenario->attr_count >= SIM_MAX_ATTRS)
        return;
    SimAttr *attr = &scenario->attrs[scenario->attr_count++];
    attr->tag = tag;
    attr->fail = 0;
    set_bytes(&attr->value, data, length);
}

// Example: "Norvane" is stored as 8 bytes.
void put_attr_text(SimScenario *scenario, uint32_t tag, const char *text)
{
    // PC/SC text attributes come with their terminating NUL.
    put_attr(scenario, tag, text, strlen(text) + 1);
}

void put_attr_number(SimScenario *scenario, uint32_t tag, uint32_t value)
{
    // Stored low byte first: 0x0105000C becomes 0C 00 05 01.
    unsigned char bytes[4] = {(unsigned char)value, (unsigned char)(value >> 8),
                              (unsigned char)(value >> 16), (unsigned char)(value >> 24)};
    put_attr(scenario, tag, bytes, sizeof bytes);
}

int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminating NUL also gives -1, which is how an odd number of hex digits is caught.
    return -1;
}

// Whole text as an unsigned number in `base`; 1 ok, 0 malformed.
int parse_number(const char *text, int base, unsigned long max, unsigned long *out)
{
    // strtoul would skip leading blanks and accept a sign, wrapping "-1" to its largest value, so
    // these are refused first. Base 16 still takes an optional 0x prefix: "0x1F" and "1F" both
    // give 31.
    if (*text == '\0' || isspace((unsigned char)*text) || *text == '-' || *text == '+')
        return 0;
    errno = 0;
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, base);
    // errno catches overflow of unsigned long, and *end catches trailing text, so "12 " and "12x"
    // are both malformed.
    if (errno != 0 || *end != '\0' || value > max)
        return 0;
    *out = value;
    return 1;
}

struct CodeName {
    const char *name;
    long code;
};

// Names that a scenario may use for IFD results instead of their numbers.
const CodeName IFD_CODES[] = {
    {"not-supported", IFD_ERROR_NOT_SUPPORTED},
    {"ifd-not-supported", IFD_NOT_SUPPORTED},
    {"communication-error", IFD_COMMUNICATION_ERROR},
    {"tag", IFD_ERROR_TAG},
    {"timeout", IFD_RESPONSE_TIMEOUT},
    {"no-device", IFD_NO_SUCH_DEVICE},
    {"insufficient-buffer", IFD_ERROR_INSUFFICIENT_BUFFER},
};

// An IFD result by name or as a decimal number; 1 ok, 0 unknown.
int parse_ifd_code(const char *text, long *out)
{
    for (const CodeName &entry : IFD_CODES) {
        if (strcmp(text, entry.name) == 0) {
            *out = entry.code;
            return 1;
        }
    }
    unsigned long value = 0;
    // A number must be decimal and at most 0xFFFF; the success code is refused, so a fail, refuse
    // or vanish-result value can never be success.
    if (!parse_number(text, 10, 0xFFFF, &value) || value == IFD_SUCCESS)
        return 0;
    *out = (long)value;
    return 1;
}

int parse_prefix(const char *text, SimRule *rule)
{
    // "*" is the empty prefix, which find_rule matches against every command; any other prefix
    // needs 1 to SIM_PREFIX_CAPACITY bytes.
    if (strcmp(text, "*") == 0) {
        rule->prefix_length = 0;
        return 1;
    }
    SimBytes bytes;
    if (!sim_parse_bytes(text, &bytes) || bytes.length == 0 ||
        bytes.length > SIM_PREFIX_CAPACITY)
        return 0;
    memcpy(rule->prefix, bytes.data, bytes.length);
    rule->prefix_length = bytes.length;
    return 1;
}

// Replaces `out` only when the whole value parses.
int parse_into(const char *text, SimBytes *out)
{
    // A temporary is needed because sim_parse_bytes empties its output on entry; parsing straight
    // into `out` would wipe the old value on a bad line.
    SimBytes bytes;
    if (!sim_parse_bytes(text, &bytes))
        return 0;
    *out = bytes;
    return 1;
}

// Indexed by rule kind, so the order must follow the SIM_RULE_* values; in a key such as
// truncate.5820, the part before the dot picks the kind.
const char *const RULE_NAMES[SIM_RULE_KIND_COUNT] = {"answer", "status", "truncate", "fail",
                                                     "delay", "kill"};

int parse_rule(SimScenario *scenario, int kind, const char *prefix, const char *value)
{
    // A full rule table makes the line fail, and the loader reports it as not understood.
    if (scenario->rule_count >= SIM_MAX_RULES)
        return 0;
    SimRule rule;
    memset(&rule, 0, sizeof rule);
    rule.kind = kind;
    if (!parse_prefix(prefix, &rule))
        return 0;
    unsigned long number = 0;
    // Value ranges: status is one hex byte, truncate a decimal length up to SIM_BYTES_CAPACITY,
    // delay decimal milliseconds up to 10000, fail an IFD result name or number. Example:
    // status.581E=01 answers LED commands with 01 and leaves the LEDs unchanged.
    switch (kind) {
    case SIM_RULE_ANSWER:
        if (!sim_parse_bytes(value, &rule.answer))
            return 0;
        break;
    case SIM_RULE_STATUS:
        if (!parse_number(value, 16, 0xFF, &number))
            return 0;
        rule.number = (long)number;
        break;
    case SIM_RULE_TRUNCATE:
        if (!parse_number(value, 10, SIM_BYTES_CAPACITY, &number))
            return 0;
        rule.number = (long)number;
        break;
    case SIM_RULE_FAIL:
        if (!parse_ifd_code(value, &rule.number))
            return 0;
        break;
    case SIM_RULE_DELAY:
        if (!parse_number(value, 10, 10000, &number))
            return 0;
        rule.number = (long)number;
        break;
    case SIM_RULE_KILL:
        // Only the signal that ends pcscd at once: what the client sees then
        // does not depend on how far pcscd got with its shutdown.
        if (strcmp(value, "KILL") != 0)
            return 0;
        rule.number = SIGKILL;
        break;
    default:
        return 0;
    }
    // Rules keep file order and find_rule takes the first match, so of two rules of one kind for
    // the same command, the earlier line wins.
    scenario->rules[scenario->rule_count++] = rule;
    return 1;
}

int parse_attr(SimScenario *scenario, const char *tag_text, const char *value)
{
    unsigned long tag = 0;
    // The part after "attr." is the tag, in hex.
    if (!parse_number(tag_text, 16, 0xFFFFFFFFul, &tag))
        return 0;
    long fail = 0;
    SimBytes bytes;
    bytes.length = 0;
    // A value is '@' text stored with a NUL, the word fail for IFD_ERROR_TAG, hex bytes, or else
    // an IFD result name or number that the attribute then fails with. Text that parses as bytes
    // is taken as bytes, so only text that is not valid hex reaches the result parser.
    if (value[0] == '@') {
        // Text attributes keep the NUL a real driver sends with them.
        size_t length = strlen(value + 1);
        if (length + 1 > sizeof bytes.data)
            return 0;
        memcpy(bytes.data, value + 1, length + 1);
        bytes.length = length + 1;
    } else if (strcmp(value, "fail") == 0) {
        fail = IFD_ERROR_TAG;
    } else if (!sim_parse_bytes(value, &bytes) && !parse_ifd_code(value, &fail)) {
        return 0;
    }
    // put_attr clears any old fail code, so the loop sets the new one afterwards; an attribute
    // that fails is left with an empty value.
    put_attr(scenario, (uint32_t)tag, bytes.data, bytes.length);
    for (int i = 0; i < scenario->attr_count; i++) {
        if (scenario->attrs[i].tag == (uint32_t)tag)
            scenario->attrs[i].fail = fail;
    }
    return 1;
}

// Copies the path, resolved against the scenario's directory when relative.
void set_path(char *out, const char *value, const char *scenario_path)
{
    // Absolute paths, and any path when no scenario file is known, are taken as written. Example:
    // scenario tests/a.conf with state=a.bin gives tests/a.bin, while a scenario path without a
    // slash leaves the value relative to the working directory.
    if (value[0] == '/' || scenario_path[0] == '\0') {
        snprintf(out, SIM_PATH_CAPACITY, "%s", value);
        return;
    }
    const char *slash = strrchr(scenario_path, '/');
    int dir_length = slash ? (int)(slash - scenario_path) : 0;
    if (slash)
        snprintf(out, SIM_PATH_CAPACITY, "%.*s/%s", dir_length, scenario_path, value);
    else
        snprintf(out, SIM_PATH_CAPACITY, "%s", value);
}

}  // namespace

int sim_parse_bytes(const char *text, SimBytes *out)
{
    out->length = 0;
    // '@' takes the rest of the text as raw bytes without a NUL; unlike set_bytes, text longer
    // than the buffer is refused rather than clipped.
    if (text[0] == '@') {
        size_t length = strlen(text + 1);
        if (length > sizeof out->data)
            return 0;
        set_bytes(out, text + 1, length);
        return 1;
    }
    const char *p = text;
    while (*p) {
        // Spaces, tabs, colons and dashes may separate bytes but not split one: "58 1E", "58:1E"
        // and "581E" give the same two bytes, while "5 81E" or an odd digit count fails and
        // empties the output.
        if (*p == ' ' || *p == '\t' || *p == ':' || *p == '-') {
            p++;
            continue;
        }
        int high = hex_digit((unsigned char)p[0]);
        int low = high < 0 ? -1 : hex_digit((unsigned char)p[1]);
        if (high < 0 || low < 0 || out->length >= sizeof out->data) {
            out->length = 0;
            return 0;
        }
        out->data[out->length++] = (unsigned char)(high * 16 + low);
        p += 2;
    }
    // Empty text, or text made only of separators, is a valid empty value.
    return 1;
}

void sim_scenario_defaults(SimScenario *scenario)
{
    // Zeroing first leaves every item, rule, attribute, path and flag that is not set below empty
    // or off; card_present stays 0 until an atr line.
    memset(scenario, 0, sizeof *scenario);
    // Only the vendor control code is taken by default, so CCID codes get refuse_code.
    scenario->take_vendor = 1;
    scenario->refuse_code = IFD_ERROR_NOT_SUPPORTED;
    scenario->features = 0x00400000u;
    // Product code TV42, firmware 1.05 build 12, RC bytes 01..05, RC word.
    const unsigned char ident[] = {'T', 'V', '4', '2', 0x01, 0x05, 0x0C, 0x01,
                                   0x02, 0x03, 0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x0D};
    set_bytes(&scenario->ident, ident, sizeof ident);
    set_text(&scenario->items[0x01], "Norvane");
    set_text(&scenario->items[0x02], "TV-42 Contact Reader");
    set_text(&scenario->items[0x03], "TV42-000123");
    set_text(&scenario->items[0x10], "NX-RF 3");
    set_text(&scenario->items[0x11], "NX-SC 2");
    const unsigned char usb_id[] = {0x00, 0x42, 0xD2, 0xA5};
    set_bytes(&scenario->items[0x84], usb_id, sizeof usb_id);
    const unsigned char version[] = {0x01, 0x05, 0x0C};
    set_bytes(&scenario->items[0x85], version, sizeof version);
    // Only indexes whose item_set flag is on answer item reads; filling items[] alone is not
    // enough.
    const unsigned char defaults_set[] = {0x01, 0x02, 0x03, 0x10, 0x11, 0x84, 0x85};
    for (unsigned char index : defaults_set)
        scenario->item_set[index] = 1;
    set_text(&scenario->slot_name, "TV-42 Contact Slot");
    scenario->unknown_status = 0x01;

    put_attr_text(scenario, 0x00010100, "Norvane");          // vendor name
    put_attr_text(scenario, 0x00010101, "TV-42");            // IFD type
    put_attr_number(scenario, 0x00010102, 0x0105000Cu);      // IFD version
    put_attr_text(scenario, 0x00010103, "TV42-000123");      // IFD serial
    put_attr_number(scenario, 0x7FFF0001, 0);                // device unit
    put_attr_number(scenario, 0x00020110, 0x00200000u);      // channel: USB
    put_attr_number(scenario, 0x00060150, 0);                // characteristics
    scenario->garbage_seed = 1;
    // -1 turns off both vanishing and returning.
    scenario->vanish_after = -1;
    scenario->vanish_result = IFD_NO_SUCH_DEVICE;
    scenario->return_after = -1;
}

int sim_scenario_line(SimScenario *scenario, const char *line)
{
    char key[128];
    const char *equal = strchr(line, '=');
    // Keys of 128 characters or more are refused before copying, so a long key is never cut short
    // into another key. The first '=' ends the key, so a value may itself contain '='.
    if (equal == nullptr || (size_t)(equal - line) >= sizeof key)
        return 0;
    snprintf(key, sizeof key, "%.*s", (int)(equal - line), line);
    const char *value = equal + 1;
    // The first dot splits the key: item.84 gives key item and sub 84; keys without a dot are
    // plain settings.
    char *dot = strchr(key, '.');
    const char *sub = nullptr;
    if (dot) {
        *dot = '\0';
        sub = dot + 1;
    }
    unsigned long number = 0;

    if (sub == nullptr) {
        if (strcmp(key, "control") == 0) {
            if (strcmp(value, "vendor") == 0) {
                scenario->take_vendor = 1;
                scenario->take_ccid = 0;
            } else if (strcmp(value, "ccid") == 0) {
                scenario->take_vendor = 0;
                scenario->take_ccid = 1;
            } else if (strcmp(value, "both") == 0) {
                scenario->take_vendor = 1;
                scenario->take_ccid = 1;
            } else if (strcmp(value, "none") == 0) {
                scenario->take_vendor = 0;
                scenario->take_ccid = 0;
            } else {
                return 0;
            }
            return 1;
        }
        if (strcmp(key, "refuse") == 0)
            return parse_ifd_code(value, &scenario->refuse_code);
        if (strcmp(key, "features") == 0) {
            if (!parse_number(value, 16, 0xFFFFFFFFul, &number))
                return 0;
            scenario->features = (uint32_t)number;
            return 1;
        }
        if (strcmp(key, "ident") == 0)
            return parse_into(value, &scenario->ident);
        if (strcmp(key, "slot") == 0)
            return parse_into(value, &scenario->slot_name);
        if (strcmp(key, "unknown") == 0) {
            if (!parse_number(value, 16, 0xFF, &number))
                return 0;
            scenario->unknown_status = (int)number;
            return 1;
        }
        if (strcmp(key, "atr") == 0) {
            SimBytes atr;
            if (!sim_parse_bytes(value, &atr) || atr.length == 0 ||
                atr.length > SIM_ATR_CAPACITY)
                return 0;
            scenario->atr = atr;
            scenario->card_present = 1;
            return 1;
        }
        // garbage=0 turns garbage answers off; any other number turns them on and also seeds them.
        if (strcmp(key, "garbage") == 0) {
            if (!parse_number(value, 10, 0xFFFFFFFFul, &number))
                return 0;
            scenario->garbage = number != 0;
            scenario->garbage_seed = (uint32_t)number;
            return 1;
        }
        if (strcmp(key, "vanish") == 0) {
            if (!parse_number(value, 10, 0x7FFFFFFFul, &number))
                return 0;
            scenario->vanish_after = (long)number;
            return 1;
        }
        if (strcmp(key, "vanish-result") == 0)
            return parse_ifd_code(value, &scenario->vanish_result);
        if (strcmp(key, "return") == 0) {
            if (!parse_number(value, 10, 0x7FFFFFFFul, &number))
                return 0;
            scenario->return_after = (long)number;
            return 1;
        }
        // An empty state or log value falls through to the final return and is reported as not
        // understood.
        if (strcmp(key, "state") == 0 && value[0] != '\0') {
            set_path(scenario->state_path, value, scenario->scenario_path);
            return 1;
        }
        if (strcmp(key, "log") == 0 && value[0] != '\0') {
            set_path(scenario->log_path, value, scenario->scenario_path);
            return 1;
        }
        return 0;
    }

    if (strcmp(key, "item") == 0) {
        // The item index is one hex byte, 00 to FF; none clears the item, so reads of it answer
        // the unknown status.
        if (!parse_number(sub, 16, 0xFF, &number))
            return 0;
        if (strcmp(value, "none") == 0) {
            scenario->item_set[number] = 0;
            scenario->items[number].length = 0;
            return 1;
        }
        if (!parse_into(value, &scenario->items[number]))
            return 0;
        scenario->item_set[number] = 1;
        return 1;
    }
    if (strcmp(key, "attr") == 0)
        return parse_attr(scenario, sub, value);
    // Any other dotted key must name a rule kind, such as delay.58=500.
    for (int kind = 0; kind < SIM_RULE_KIND_COUNT; kind++) {
        if (strcmp(key, RULE_NAMES[kind]) == 0)
            return parse_rule(scenario, kind, sub, value);
    }
    return 0;
}

int sim_scenario_load(SimScenario *scenario, const char *path)
{
    sim_scenario_defaults(scenario);
    // The scenario path is stored before any line is read, so state and log lines resolve against
    // its directory. State and log default to the scenario path with .state and .log appended, so
    // every command is logged next to the scenario unless a log line moves it.
    snprintf(scenario->scenario_path, sizeof scenario->scenario_path, "%s", path);
    snprintf(scenario->state_path, sizeof scenario->state_path, "%s.state", path);
    snprintf(scenario->log_path, sizeof scenario->log_path, "%s.log", path);
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        fprintf(stderr, "simreader: cannot open scenario %s\n", path);
        // Only a file that cannot be opened fails the load; lines that do not parse are reported
        // and skipped.
        return 0;
    }
    char line[2048];
    int number = 0;
    while (fgets(line, sizeof line, file)) {
        number++;
        size_t length = strlen(line);
        // A last line without a newline at end of file is still taken whole.
        int whole = length > 0 && line[length - 1] == '\n';
        if (!whole && !feof(file)) {
            // Too long for any key this reader knows: skip the rest of it.
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
            fprintf(stderr, "simreader: %s:%d: line too long, skipped\n", path, number);
            continue;
        }
        // CR is trimmed as well, so files with CRLF line ends read the same.
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        const char *start = line;
        while (*start == ' ' || *start == '\t')
            start++;
        // Blank lines and lines starting with # after leading blanks are skipped.
        if (*start == '\0' || *start == '#')
            continue;
        if (!sim_scenario_line(scenario, start))
            fprintf(stderr, "simreader: %s:%d: not understood: %s\n", path, number, start);
    }
    fclose(file);
    return 1;
}
