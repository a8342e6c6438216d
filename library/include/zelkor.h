/*
 * zelkor.h - reader-access library for Norvane USB smart-card readers.
 *
 * The library talks to the maker's readers through the PC/SC control
 * ("escape") channel and lists them through PC/SC and through the USB
 * device tree. Every export is a plain C function; no exception ever
 * leaves the library.
 *
 * General rules, true of every export below unless its entry says
 * otherwise:
 *
 *  - Results: 1 for success, 0 for failure. Why something failed is not
 *    returned; it is sent as a line of text to the dialog callback
 *    (see zelkor_set_dialog_callback), some lines only when the verbose
 *    flag is on.
 *  - Buffers belong to the caller. A text output is written into the
 *    caller's buffer within the capacity the caller passes, always
 *    NUL-terminated when the capacity is above 0, cut to capacity - 1
 *    characters when longer; nothing is written with capacity 0.
 *    Byte outputs are cut to the capacity; an optional length pointer
 *    receives the full count, which may exceed it.
 *  - A null pointer where a handle, name or buffer is required gives 0
 *    and touches nothing.
 *  - Nothing is outputted when the result is 0.
 *  - One thread at a time: the library keeps four process-wide values
 *    (dialog callback, verbose flag, current reader, escape-code
 *    preference) without a lock.
 *  - No PC/SC context or connection outlives a call.
 */
#ifndef ZELKOR_H
#define ZELKOR_H

#include <stdint.h>

#if defined(ZELKOR_BUILDING)
#define ZELKOR_API __attribute__((visibility("default")))
#else
#define ZELKOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Messages and verbosity                                              */
/* ------------------------------------------------------------------ */

/*
 * The dialog callback receives every message of the library: one
 * NUL-terminated text of at most 259 characters, usually one line with
 * its own "\n". The text lives only during the call; copy it to keep it.
 * The returned int is ignored.
 */
typedef int (*zelkor_dialog_callback)(const char *text);

/*
 * Replaces the dialog callback. At load it is a default sink that writes
 * each text unchanged to standard output. Null silences the library
 * (except the two USB enumeration trace lines "+ ..." and "- ...",
 * which go straight to standard output when the verbose flag is on).
 */
ZELKOR_API void zelkor_set_dialog_callback(zelkor_dialog_callback callback);

/*
 * Sets the verbose flag: non-zero turns on call traces, enumeration
 * listings and the errors of single vendor commands; 0 turns them off.
 * Off at load.
 */
ZELKOR_API void zelkor_set_verbose(int verbose);

/* ------------------------------------------------------------------ */
/* Current reader and escape channel                                  */
/* ------------------------------------------------------------------ */

/*
 * Makes `name` (a PC/SC reader name) the current reader, whatever
 * happens next, then probes it with the feature command.
 * Result: 1 when the reader answered with a non-zero feature word.
 * The library keeps its own copy of the name.
 */
ZELKOR_API int zelkor_connect_reader(const char *name);

/* Forgets the current reader. No PC/SC call is made. */
ZELKOR_API void zelkor_disconnect(void);

/*
 * Copies the current reader's name into `name` (capacity bytes).
 * Result: 1, or 0 when there is no current reader (buffer untouched).
 */
ZELKOR_API int zelkor_get_device(char *name, int capacity);

/*
 * Sends one vendor escape command to the current reader and receives its
 * response. `command` and `response` may be the same buffer.
 * `*response_length` holds the response capacity on entry and the number
 * of bytes received after a successful exchange; it is left unchanged on
 * failure. A null `response_length` fails without sending anything.
 * Result: 1 when the exchange succeeded; 0 when there is no current
 * reader or PC/SC failed (reported to the dialog callback).
 */
ZELKOR_API int zelkor_escape(const unsigned char *command, int command_length,
                             unsigned char *response, uint32_t *response_length);

/*
 * As zelkor_escape, with the reader named by `name`; the current reader
 * is neither used nor changed.
 */
ZELKOR_API int zelkor_escape_reader(const char *name, const unsigned char *command,
                                    int command_length, unsigned char *response,
                                    uint32_t *response_length);

/* Probes the current reader: 1 when its feature word is non-zero. */
ZELKOR_API int zelkor_check(void);

/*
 * The current reader's 32-bit feature word, 0 on any failure.
 * Bit 22 (0x400000) is set when the reader can store configuration
 * registers.
 */
ZELKOR_API uint32_t zelkor_get_features(void);

/* ------------------------------------------------------------------ */
/* Vendor commands (all address the current reader)                   */
/* ------------------------------------------------------------------ */

/* Sets the three LEDs; each argument's low byte is sent. */
ZELKOR_API int zelkor_set_leds(int led1, int led2, int led3);

/* Drives the buzzer with the low 16 bits of `value`. */
ZELKOR_API int zelkor_buzzer(int value);

/*
 * Reads the identification and renders the firmware string,
 * "TEL-VARO PPPP M.mm [b]" (at most 25 characters), into `text`.
 */
ZELKOR_API int zelkor_get_firmware(char *text, int capacity);

/*
 * Reads the identification and copies its 5 RC bytes into `rc_bytes`
 * and its RC word (the four bytes in the order received) into
 * `rc_word`. Either output may be null.
 */
ZELKOR_API int zelkor_get_rc_info(unsigned char *rc_bytes, uint32_t *rc_word);

/*
 * Writes `length` bytes (0 to 256) into configuration register
 * `address` (low byte used). Length 0 empties the register; a length
 * above 256 gives 0 without any exchange.
 */
ZELKOR_API int zelkor_feed_write(int address, const unsigned char *data, unsigned int length);

/*
 * Reads configuration register `address` (low byte used): at most
 * `capacity` bytes go into `data`; `*length` (when not null) receives
 * the register's full length, which may exceed the capacity.
 */
ZELKOR_API int zelkor_feed_read(int address, unsigned char *data, unsigned int capacity,
                                uint32_t *length);

/*
 * Reads information item `index` (1 vendor, 2 product, 3 serial number,
 * 0x10 NFC/RFID chipset, 0x11 smart-card chipset) as text.
 */
ZELKOR_API int zelkor_read_usb_string(int index, char *text, int capacity);

/*
 * Reads information item `index` as bytes (0x84 USB identifier,
 * 0x85 product version). `data` and `length` may each be null; `*length`
 * receives the item's full length.
 */
ZELKOR_API int zelkor_read_usb_buffer(int index, unsigned char *data, unsigned int capacity,
                                      uint32_t *length);

/* Reads the slot name as text. */
ZELKOR_API int zelkor_read_slot_name(char *text, int capacity);

/* ------------------------------------------------------------------ */
/* Enumerations: common to the PC/SC and the USB enumeration          */
/* ------------------------------------------------------------------ */

/*
 * An enumeration handle is a snapshot taken by zelkor_enum_init or
 * zelkor_usb_enum_init. It belongs to the caller, who releases it with
 * zelkor_enum_cleanup (or its other name zelkor_usb_enum_cleanup).
 * The snapshot is an INI-like text: one "[name]" section per device,
 * "Key=Value" entries below it.
 */
typedef void *zelkor_enum_handle;

/* Releases a handle of either enumeration; null does nothing. */
ZELKOR_API void zelkor_enum_cleanup(zelkor_enum_handle handle);
ZELKOR_API void zelkor_usb_enum_cleanup(zelkor_enum_handle handle);

/*
 * Renders every entry of section `section` as "Key=Value\n" lines into
 * `output` (capacity bytes, cut when full).
 * Result: 1 when the output is non-empty, else 0.
 */
ZELKOR_API int zelkor_enum_get_data_list(zelkor_enum_handle handle, const char *section,
                                         char *output, int capacity);
ZELKOR_API int zelkor_usb_enum_get_data_list(zelkor_enum_handle handle, const char *section,
                                             char *output, int capacity);

/* ------------------------------------------------------------------ */
/* PC/SC reader enumeration                                            */
/* ------------------------------------------------------------------ */

/*
 * Lists every PC/SC reader; for the maker's readers (and readers whose
 * vendor cannot be read) records SystemName, FriendlyName, Manufacturer,
 * Product, SerialNumber, Instance, ProductVersion, ChannelID and
 * Characteristics. Result: a new handle, or null when PC/SC fails.
 */
ZELKOR_API zelkor_enum_handle zelkor_enum_init(void);

/* Number of readers in the snapshot; 0 for a null handle. */
ZELKOR_API int zelkor_enum_count(zelkor_enum_handle handle);

/* Copies the name of reader `index` (from 0); 0 when there is none. */
ZELKOR_API int zelkor_enum_get_name(zelkor_enum_handle handle, int index, char *output,
                                    int capacity);

/*
 * Copies the value of `key` for reader `reader`; an absent reader or key
 * gives 1 and the empty text.
 */
ZELKOR_API int zelkor_enum_get_data(zelkor_enum_handle handle, const char *reader,
                                    const char *key, char *output, int capacity);

/*
 * Connects to the first PC/SC reader (zelkor_connect_reader). With
 * `refuse_several` non-zero it refuses when two or more readers exist.
 * Result: that of zelkor_connect_reader, or 0 when no reader was chosen.
 */
ZELKOR_API int zelkor_connect(int refuse_several);

/* Number of PC/SC readers, reported in two lines; 0 on failure. */
ZELKOR_API int zelkor_count_readers(void);

/* ------------------------------------------------------------------ */
/* USB device enumeration                                              */
/* ------------------------------------------------------------------ */

/*
 * Lists the present USB devices of the maker (vendor identifier fixed at
 * build time) with their identifier, serial number, device values and
 * properties. Result: a new handle, or null when the device tree cannot
 * be read.
 */
ZELKOR_API zelkor_enum_handle zelkor_usb_enum_init(void);

/* Number of devices in the snapshot; 0 for a null handle. */
ZELKOR_API int zelkor_usb_enum_count(zelkor_enum_handle handle);

/* Copies the section name of device `index`; 0 when there is none. */
ZELKOR_API int zelkor_usb_enum_get_name(zelkor_enum_handle handle, int index, char *output,
                                        int capacity);

/* Copies the value of `key` in section `section`; absent gives 1 and "". */
ZELKOR_API int zelkor_usb_enum_get_data(zelkor_enum_handle handle, const char *section,
                                        const char *key, char *output, int capacity);

/* As zelkor_usb_enum_get_data for device `index`; 0 when there is none. */
ZELKOR_API int zelkor_usb_enum_get_data_ex(zelkor_enum_handle handle, int index,
                                           const char *key, char *output, int capacity);

/* Vendor identifier after "VID_" or "VID" in a hardware identifier; 0 if none. */
ZELKOR_API uint16_t zelkor_hardware_vid(const char *hardware_id);

/* Product identifier after "PID_" or "PID" in a hardware identifier; 0 if none. */
ZELKOR_API uint16_t zelkor_hardware_pid(const char *hardware_id);

/* ------------------------------------------------------------------ */
/* CCID driver binding                                                 */
/* ------------------------------------------------------------------ */

/*
 * Examines USB device `index` of `handle`: refuses devices that are not
 * CCID readers, warns when a generic CCID driver is bound and switches
 * its escape channel on when off (then gives 0: the reader must be
 * plugged in again), otherwise connects with zelkor_connect(0).
 */
ZELKOR_API int zelkor_usb_connect_ex(zelkor_enum_handle handle, int index);

/*
 * 1 when EscapeCommandEnable of the device with instance identifier
 * `identifier` reads as the DWORD 1. `user_mode` non-zero selects the
 * user-mode driver's key.
 */
ZELKOR_API int zelkor_usb_is_escape_command_enabled(const char *identifier, int user_mode);

/*
 * Sets EscapeCommandEnable of the device to 1 when it is not 1 already.
 * Result: 1 when the value reads 1 afterwards.
 */
ZELKOR_API int zelkor_usb_enable_escape_command(const char *identifier, int user_mode);

#ifdef __cplusplus
}
#endif

#endif /* ZELKOR_H */
