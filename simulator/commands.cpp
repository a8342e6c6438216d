// The vendor escape commands of the simulated reader, and its attributes.
#include "sim.h"

#include <string.h>

#include <ifdhandler.h>

namespace {

enum {
    CMD_FEATURES = 0x50,  // 'P'
    CMD_IDENT = 0x4F,     // 'O'
    CMD_EXTENDED = 0x58,  // 'X', followed by a sub-command
    SUB_WRITE = 0x0D,
    SUB_READ = 0x0E,
    SUB_BUZZER = 0x1C,
    SUB_LEDS = 0x1E,
    SUB_ITEM = 0x20,
    SUB_SLOT = 0x21,
    STATUS_OK = 0x00,
};

void answer_status(SimBytes *answer, int status)
{
    answer->data[0] = (unsigned char)status;
    answer->length = 1;
}

// Status 0 followed by the data, clipped so that status and data together fit in the answer
// buffer.
void answer_data(SimBytes *answer, const unsigned char *data, size_t length)
{
    if (length > sizeof answer->data - 1)
        length = sizeof answer->data - 1;
    answer->data[0] = STATUS_OK;
    memcpy(answer->data + 1, data, length);
    answer->length = 1 + length;
}

// The reader's own answer. Side effects only when `carry_out` is set.
void execute(const SimScenario *scenario, SimState *state, const unsigned char *command,
             size_t length, int carry_out, SimBytes *answer, int *state_changed)
{
    // The scenario's unknown status (0x01 by default) stays the answer for an empty command, an
    // unknown command byte, an unknown sub-command, or a command too short for its arguments.
    answer_status(answer, scenario->unknown_status);
    if (length == 0)
        return;
    if (command[0] == CMD_FEATURES) {
        // High byte first: the default 0x00400000 answers 00 00 40 00 00, status included.
        uint32_t word = scenario->features;
        const unsigned char bytes[4] = {(unsigned char)(word >> 24), (unsigned char)(word >> 16),
                                        (unsigned char)(word >> 8), (unsigned char)word};
        answer_data(answer, bytes, sizeof bytes);
        return;
    }
    if (command[0] == CMD_IDENT) {
        answer_data(answer, scenario->ident.data, scenario->ident.length);
        return;
    }
    if (command[0] != CMD_EXTENDED || length < 2)
        return;
    switch (command[1]) {
    case SUB_READ:
        if (length >= 3) {
            // The register number is the third command byte; a read changes nothing, so it is
            // answered whether or not carry_out is set.
            const SimRegister *reg = &state->registers[command[2]];
            answer_data(answer, reg->data, reg->length);
        }
        return;
    case SUB_WRITE:
        // Up to SIM_REGISTER_CAPACITY data bytes may follow the 3-byte header; a longer write
        // keeps the unknown status. With carry_out at 0 the write is acknowledged but the register
        // stays as it was, and the caller then overwrites the status byte.
        if (length >= 3 && length - 3 <= SIM_REGISTER_CAPACITY) {
            if (carry_out) {
                SimRegister *reg = &state->registers[command[2]];
                reg->set = 1;
                reg->length = length - 3;
                memcpy(reg->data, command + 3, length - 3);
                *state_changed = 1;
            }
            answer_status(answer, STATUS_OK);
        }
        return;
    case SUB_ITEM:
        // An index whose item_set flag is clear answers the unknown status, so a cleared item
        // looks the same as an unsupported command.
        if (length >= 3 && scenario->item_set[command[2]]) {
            const SimBytes *item = &scenario->items[command[2]];
            answer_data(answer, item->data, item->length);
        }
        return;
    case SUB_SLOT:
        answer_data(answer, scenario->slot_name.data, scenario->slot_name.length);
        return;
    case SUB_LEDS:
        // Needs 58 1E plus three LED bytes, five in all; the buzzer below needs two value bytes,
        // four in all.
        if (length >= 5) {
            if (carry_out) {
                memcpy(state->leds, command + 2, 3);
                state->leds_set = 1;
                *state_changed = 1;
            }
            answer_status(answer, STATUS_OK);
        }
        return;
    case SUB_BUZZER:
        if (length >= 4) {
            if (carry_out) {
                memcpy(state->buzzer, command + 2, 2);
                state->buzzer_set = 1;
                *state_changed = 1;
            }
            answer_status(answer, STATUS_OK);
        }
        return;
    default:
        return;
    }
}

// Rules are searched in the order they were read, and the first of the wanted kind whose prefix
// starts the command wins. A prefix of length 0, written *, matches every command, including an
// empty one.
const SimRule *find_rule(const SimScenario *scenario, int kind, const unsigned char *command,
                         size_t length)
{
    for (int i = 0; i < scenario->rule_count; i++) {
        const SimRule *rule = &scenario->rules[i];
        if (rule->kind == kind && rule->prefix_length <= length &&
            memcmp(rule->prefix, command, rule->prefix_length) == 0)
            return rule;
    }
    return nullptr;
}

// Bytes that do not depend on anything but the command and the seed, so a
// garbage run gives the same output every time.
void garbage(const SimScenario *scenario, uint32_t code, const unsigned char *command,
             size_t length, SimBytes *answer)
{
    // FNV-1a over the seed, the control code and the command bytes, so the same command under
    // another code or seed gives other bytes. The hash sets a length of 0 to 23, then seeds a
    // linear congruential sequence whose bits 16..23 become the bytes.
    uint32_t hash = 2166136261u ^ scenario->garbage_seed;
    hash = (hash ^ code) * 16777619u;
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ command[i]) * 16777619u;
    answer->length = hash % 24;
    for (size_t i = 0; i < answer->length; i++) {
        hash = hash * 1103515245u + 12345u;
        answer->data[i] = (unsigned char)(hash >> 16);
    }
}

}  // namespace

long sim_answer(const SimScenario *scenario, SimState *state, uint32_t code,
                const unsigned char *command, size_t command_length, SimBytes *answer,
                int *state_changed, long *delay_ms)
{
    answer->length = 0;
    *state_changed = 0;
    *delay_ms = 0;
    // A control code the scenario does not take is refused with refuse_code before any rule is
    // looked at, so a refused command is never delayed.
    int taken = (code == SIM_VENDOR_CODE && scenario->take_vendor) ||
                (code == SIM_CCID_CODE && scenario->take_ccid);
    if (!taken)
        return scenario->refuse_code;

    // The delay is set before the fail check, so a delay rule also slows a command that then
    // fails; the driver sleeps only after releasing its lock.
    const SimRule *delay = find_rule(scenario, SIM_RULE_DELAY, command, command_length);
    if (delay)
        *delay_ms = delay->number;
    const SimRule *fail = find_rule(scenario, SIM_RULE_FAIL, command, command_length);
    if (fail)
        return fail->number;
    // Precedence is fail, then garbage, then a whole answer rule, then the reader's own answer
    // with status and truncate rules applied on top. The bytes of an answer rule are sent as
    // written; status and truncate rules do not touch them.
    if (scenario->garbage) {
        garbage(scenario, code, command, command_length, answer);
        return IFD_SUCCESS;
    }
    const SimRule *replace = find_rule(scenario, SIM_RULE_ANSWER, command, command_length);
    if (replace) {
        *answer = replace->answer;
        return IFD_SUCCESS;
    }
    // A reader that reports an error has not carried the command out.
    const SimRule *status = find_rule(scenario, SIM_RULE_STATUS, command, command_length);
    // execute always writes at least a status byte, so byte 0 exists to overwrite. Example: a
    // status rule of 01 on 58 1E answers 01 and leaves the LEDs unchanged.
    int carry_out = status == nullptr || status->number == STATUS_OK;
    execute(scenario, state, command, command_length, carry_out, answer, state_changed);
    if (status)
        answer->data[0] = (unsigned char)status->number;
    const SimRule *truncate = find_rule(scenario, SIM_RULE_TRUNCATE, command, command_length);
    // Truncation only shortens: a truncate rule of 0 sends an empty answer, and one longer than
    // the answer changes nothing.
    if (truncate && (size_t)truncate->number < answer->length)
        answer->length = (size_t)truncate->number;
    return IFD_SUCCESS;
}

long sim_presence(const SimScenario *scenario, long index)
{
    // A negative vanish_after means the reader never vanishes. With vanish=3 and return=2, command
    // indexes 0 to 2 succeed, 3 and 4 get vanish_result, and 5 onward succeed again because 5 - 3
    // reaches 2.
    if (scenario->vanish_after < 0 || index < scenario->vanish_after)
        return IFD_SUCCESS;
    if (scenario->return_after >= 0 && index - scenario->vanish_after >= scenario->return_after)
        return IFD_SUCCESS;
    return scenario->vanish_result;
}

int sim_kill_signal(const SimScenario *scenario, const unsigned char *command,
                    size_t command_length)
{
    const SimRule *kill = find_rule(scenario, SIM_RULE_KILL, command, command_length);
    // 0 means no kill rule matched the command.
    return kill ? (int)kill->number : 0;
}

long sim_attribute(const SimScenario *scenario, uint32_t tag, SimBytes *value)
{
    value->length = 0;
    // An attribute from the scenario overrides the built-in values below; when it carries a fail
    // code, that code is returned instead of its value.
    for (int i = 0; i < scenario->attr_count; i++) {
        const SimAttr *attr = &scenario->attrs[i];
        if (attr->tag != tag)
            continue;
        if (attr->fail)
            return attr->fail;
        *value = attr->value;
        return IFD_SUCCESS;
    }
    switch (tag) {
    case TAG_IFD_SLOTS_NUMBER:
        value->data[0] = 1;
        value->length = 1;
        return IFD_SUCCESS;
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        // Readers sharing this driver in one pcscd.
        value->data[0] = 16;
        value->length = 1;
        return IFD_SUCCESS;
    case TAG_IFD_THREAD_SAFE:
    case TAG_IFD_SLOT_THREAD_SAFE:
        value->data[0] = 0;
        value->length = 1;
        return IFD_SUCCESS;
    case TAG_IFD_ATR:
    // The ATR is reported only while the scenario has a card, which only an atr line turns on.
    case 0x00090303:  // SCARD_ATTR_ATR_STRING
        if (!scenario->card_present)
            return IFD_ERROR_TAG;
        *value = scenario->atr;
        return IFD_SUCCESS;
    default:
        return IFD_ERROR_TAG;
    }
}
