// The CCID driver binding: the device kind, the generic CCID drivers and the
// EscapeCommandEnable value that opens their escape channel.
#ifndef ZELKOR_CCID_BINDING_H
#define ZELKOR_CCID_BINDING_H

#include <stdint.h>

enum {
  REGISTRY_PATH_CAPACITY = 256,
};

// Finds the root name at the start of `path` ("HKLM", "HKEY_LOCAL_MACHINE",
// "HKCU", "HKEY_CURRENT_USER", any letter case). 1 with *root (registry_root)
// and *sub_path (inside `path`, after the separator); 0 leaves both alone.
int registry_split_root(const char *path, int *root, const char **sub_path);

// Reads the dword `name` of key `path` into *target; a value that is missing
// or of another type gives `fallback`; a key that cannot be opened leaves
// *target as it was.
void registry_read_dword(const char *path, const char *name, uint32_t *target,
                         uint32_t fallback);

// Sets the dword `name` of key `path`; does nothing when the key cannot be
// opened for setting values.
void registry_write_dword(const char *path, const char *name, uint32_t value);

#endif
