// Simulated Norvane reader: records shared by the scenario parser, the state
// file, the command handler and the pcsc-lite driver entry points.
#ifndef ZELKOR_SIM_H
#define ZELKOR_SIM_H

#include <stddef.h>
#include <stdint.h>

// Control codes as pcscd hands them to IFDHControl: SCARD_CTL_CODE(n) is
// 0x42000000 + n on pcsc-lite. The CCID escape is code 1 there, as in libccid.
enum : uint32_t {
    SIM_VENDOR_CODE = 0x42000000u + 2048u,
    SIM_CCID_CODE = 0x42000000u + 1u,
};

enum {
    SIM_BYTES_CAPACITY = 512,  // room for any answer the reader gives and more
    SIM_PREFIX_CAPACITY = 16,
    SIM_MAX_RULES = 64,
    SIM_MAX_ATTRS = 32,
    SIM_PATH_CAPACITY = 1024,
    SIM_REGISTER_CAPACITY = 256,
    SIM_ATR_CAPACITY = 33,
};

struct SimBytes {
    unsigned char data[SIM_BYTES_CAPACITY];
    size_t length;
};

// What a rule does to a command whose bytes start with its prefix.
enum SimRuleKind {
    SIM_RULE_ANSWER,    // whole answer replaced, command not carried out
    SIM_RULE_STATUS,    // status byte replaced
    SIM_RULE_TRUNCATE,  // answer cut to `number` bytes
    SIM_RULE_FAIL,      // driver returns the IFD code in `number`
    SIM_RULE_DELAY,     // answer held back `number` milliseconds
    SIM_RULE_KILL,      // pcscd gets signal `number` before the command is answered
    SIM_RULE_KIND_COUNT
};

struct SimRule {
    int kind;
    unsigned char prefix[SIM_PREFIX_CAPACITY];
    size_t prefix_length;
    long number;
    SimBytes answer;
};

// An attribute answer: bytes, or an IFD error code when `fail` is non-zero.
struct SimAttr {
    uint32_t tag;
    long fail;
    SimBytes value;
};

struct SimScenario {
    int take_vendor;
    int take_ccid;
    long refuse_code;  // IFD code for a control code the reader does not take
    uint32_t features;
    SimBytes ident;    // identification answer without the status byte
    SimBytes items[256];
    unsigned char item_set[256];
    SimBytes slot_name;
    int unknown_status;  // status of commands the reader does not know
    SimAttr attrs[SIM_MAX_ATTRS];
    int attr_count;
    SimRule rules[SIM_MAX_RULES];
    int rule_count;
    int card_present;
    SimBytes atr;
    int garbage;
    uint32_t garbage_seed;
    long vanish_after;   // control commands answered before the reader is gone; -1 never
    long vanish_result;  // IFD code of every call while it is gone
    long return_after;   // commands refused while gone before it is back; -1 never
    char scenario_path[SIM_PATH_CAPACITY];  // relative state and log paths start here
    char state_path[SIM_PATH_CAPACITY];
    char log_path[SIM_PATH_CAPACITY];
};

struct SimRegister {
    unsigned char set;
    size_t length;
    unsigned char data[SIM_REGISTER_CAPACITY];
};

struct SimState {
    SimRegister registers[256];
    int leds_set;
    unsigned char leds[3];
    int buzzer_set;
    unsigned char buzzer[2];
};

// scenario.cpp
void sim_scenario_defaults(SimScenario *scenario);
// Reads the scenario file at `path`; state and log default to path + ".state"
// and path + ".log". 1 when the file could be read (unknown lines are
// reported on stderr and skipped), 0 otherwise.
int sim_scenario_load(SimScenario *scenario, const char *path);
// Parses one "key=value" line into the scenario. 1 understood, 0 not.
int sim_scenario_line(SimScenario *scenario, const char *line);
// Parses a value: "@text" gives the text's bytes, anything else hex pairs
// (blanks, ':' and '-' between pairs allowed). 1 ok, 0 malformed.
int sim_parse_bytes(const char *text, SimBytes *out);

// state.cpp
void sim_state_clear(SimState *state);
// A missing file is an empty state; 1 read or missing, 0 unreadable.
int sim_state_load(SimState *state, const char *path);
// Writes through a temporary file renamed over `path`. 1 ok, 0 failed.
int sim_state_save(const SimState *state, const char *path);

// commands.cpp
// Answers one control command. `state_changed` is set when a register, the
// LEDs or the buzzer changed. Returns an IFD code (IFD_SUCCESS, or the
// error the driver reports); the answer is in `answer` on success.
long sim_answer(const SimScenario *scenario, SimState *state, uint32_t code,
                const unsigned char *command, size_t command_length, SimBytes *answer,
                int *state_changed, long *delay_ms);
// Whether the reader is there for control command number `index` (from 0):
// IFD_SUCCESS, or the IFD code of a reader that is gone (vanish=, return=).
long sim_presence(const SimScenario *scenario, long index);
// The signal that command `command` sends to pcscd (kill. rules), or 0.
int sim_kill_signal(const SimScenario *scenario, const unsigned char *command,
                    size_t command_length);
// Looks up an attribute or capability tag. IFD code; value on success.
long sim_attribute(const SimScenario *scenario, uint32_t tag, SimBytes *value);

#endif
