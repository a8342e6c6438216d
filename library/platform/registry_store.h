// A small key/value store in place of the system registry.
//
// Each root is a directory: $ZELKOR_REGISTRY_ROOT/HKLM and .../HKCU, else
// /var/lib/zelkor/registry/HKLM and $XDG_CONFIG_HOME/zelkor/registry/HKCU
// (~/.config when XDG_CONFIG_HOME is unset). A key is a directory below its
// root, the sub-path split at backslashes; a value is a file named after the
// value holding one line, "dword:0000000x" (8 lower-case hexadecimal digits)
// or "sz:TEXT". Every other content is a value of another type.
#ifndef ZELKOR_PLATFORM_REGISTRY_STORE_H
#define ZELKOR_PLATFORM_REGISTRY_STORE_H

#include <stdint.h>

enum registry_root {
  REGISTRY_LOCAL_MACHINE = 1,
  REGISTRY_CURRENT_USER = 2,
};

// Value types, numbered as the system registry numbers them.
enum registry_type {
  REGISTRY_TYPE_SZ = 1,
  REGISTRY_TYPE_BINARY = 3,  // any content that is neither a dword nor a string
  REGISTRY_TYPE_DWORD = 4,
};

// An open key: the key directory, and whether values may be set in it.
struct registry_key {
  int directory;
  int can_set;
};

// Opens the key `sub_path` (components separated by backslashes) below
// `root`. With `for_setting` non-zero the key must also be writable. A missing
// key is not created. Every component must be a plain name: empty, ".", ".."
// and names holding "/" fail. 1 on success.
int registry_store_open(int root, const char *sub_path, int for_setting,
                        struct registry_key *key);

// Reads value `name`: its type, and its data when they fit into *size bytes
// (a string with its NUL). *size receives the data's length. 1 on success; 0
// when the value is missing or unreadable, or its data do not fit (then the
// data buffer is not touched).
int registry_store_query(const struct registry_key *key, const char *name, uint32_t *type,
                         unsigned char *data, uint32_t *size);

// Sets value `name` to the dword `value`: written to a temporary file in the
// key directory, flushed, and renamed over the value. 1 on success.
int registry_store_set_dword(const struct registry_key *key, const char *name, uint32_t value);

void registry_store_close(struct registry_key *key);

#endif
