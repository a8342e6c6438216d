// Configuration file store: reads and edits INI-like text files by section
// and key. Files are read in units of at most CFG_UNIT_CHARS characters (the
// newline included); the index of a unit, from 0, is the line index that the
// operations exchange. Nothing is kept between calls and nothing is reported:
// a file that cannot be read is a file without the key, and a change that
// cannot be made leaves the file exactly as it was.
#ifndef OSTREL_CONFIG_STORE_H
#define OSTREL_CONFIG_STORE_H

// Line buffer of the store: a read unit holds at most 639 characters.
enum { CFG_LINE_SIZE = 640, CFG_UNIT_CHARS = CFG_LINE_SIZE - 1 };

// Longest path the store edits: the path plus "~" must fit the line buffer.
enum { CFG_PATH_MAX = CFG_LINE_SIZE - 2 };

// Line index of the first line of `section` (every section of that name, in
// file order; null searches the whole file) that holds `key`, or -1. When
// `value` is given it receives the line's value (at most capacity - 1
// characters, cut at a trailing comment, trailing white space removed), or
// the empty text when the key is not found.
int cfg_find_key(const char *path, const char *section, const char *key, char *value,
                 int capacity);

// The value of `key` into `value`, or `default_text` when the key or the file
// is missing. Nothing is done without a buffer.
void cfg_get_key(const char *path, const char *section, const char *key, char *value,
                 const char *default_text, int capacity);

// Sets `key` of `section` to `value`: replaces its line where it stands, or
// adds a line in the first section of that name, or adds the section at the
// end of the file (created when missing). An empty value never adds or
// removes a line. A set to the value already held touches nothing.
void cfg_set_key(const char *path, const char *section, const char *key, const char *value);

// Removes the line of `key` in `section`; nothing when it is not there.
void cfg_delete_key(const char *path, const char *section, const char *key);

// Removes the line that holds unit `index` (all its units when the line is
// longer than one unit). An index not in the file removes nothing.
void cfg_delete_line(const char *path, int index);

// Where a new key line of `section` goes (a line index, possibly the number
// of units of the file, meaning its end), or -1 when the section or the file
// is missing. Only the first section of that name counts.
int cfg_find_section_end(const char *path, const char *section);

// 1 when something exists at `path` (a directory counts), else 0.
int cfg_file_exists(const char *path);

// Copies `source` into `destination` within `capacity` bytes, always
// terminated when capacity is above 0. Returns the length of `source`.
int cfg_copy_text(char *destination, const char *source, int capacity);

#endif
