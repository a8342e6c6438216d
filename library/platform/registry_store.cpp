/*
 * Keeps registry-style keys and values as directories and files under a root directory chosen from
 * the environment. registry_store_open checks every backslash-separated component with plain_name,
 * then walks the path with openat one directory at a time and keeps the last descriptor in the
 * key. registry_store_query and registry_store_set_dword work relative to that descriptor, so a
 * key must be opened first and released with registry_store_close. A query reads the whole value
 * file and picks its type by trying the dword form, then the string form, else binary; setting a
 * dword writes a temporary file that is renamed over the value.
 */
#include "platform/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  PATH_CAPACITY = 4096,
  NAME_CAPACITY = 256,
  // A value file longer than this is no value the library reads.
  VALUE_FILE_LIMIT = 4096,
};

// Builds the root's directory into path and gives 1 only when a text was written and it fit. An
// unknown root leaves length at -1, and a user root with neither an absolute XDG_CONFIG_HOME nor a
// HOME fails. Example: ZELKOR_REGISTRY_ROOT=/srv/r with REGISTRY_CURRENT_USER gives /srv/r/HKCU.
static int root_directory(int root, char *path, size_t capacity) {
  const char *base = getenv("ZELKOR_REGISTRY_ROOT");
  int length = -1;
  if (base != NULL && base[0] != '\0') {
    if (root == REGISTRY_LOCAL_MACHINE) length = snprintf(path, capacity, "%s/HKLM", base);
    if (root == REGISTRY_CURRENT_USER) length = snprintf(path, capacity, "%s/HKCU", base);
  } else if (root == REGISTRY_LOCAL_MACHINE) {
    length = snprintf(path, capacity, "/var/lib/zelkor/registry/HKLM");
  } else if (root == REGISTRY_CURRENT_USER) {
    const char *config = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (config != NULL && config[0] == '/') {
      length = snprintf(path, capacity, "%s/zelkor/registry/HKCU", config);
    } else if (home != NULL && home[0] != '\0') {
      length = snprintf(path, capacity, "%s/.config/zelkor/registry/HKCU", home);
    }
  }
  return length > 0 && (size_t)length < capacity;
}

// A key or value name must stay one entry of its directory.
static int plain_name(const char *name, size_t length) {
  // length must stay below NAME_CAPACITY so the name and its NUL fit the name buffer that
  // registry_store_open copies it into.
  if (length == 0 || length >= NAME_CAPACITY) return 0;
  if (length == 1 && name[0] == '.') return 0;
  if (length == 2 && name[0] == '.' && name[1] == '.') return 0;
  return memchr(name, '/', length) == NULL;
}

// Checks every component of the sub-path before anything is opened.
static int plain_sub_path(const char *sub_path) {
  // Empty components fail too, so a doubled backslash, a leading or trailing backslash and an
  // empty sub-path are all refused.
  const char *start = sub_path;
  for (;;) {
    const char *end = strchr(start, '\\');
    size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
    if (!plain_name(start, length)) return 0;
    if (end == NULL) return 1;
    start = end + 1;
  }
}

int registry_store_open(int root, const char *sub_path, int for_setting,
                        struct registry_key *key) {
  if (sub_path == NULL || key == NULL) return 0;
  // The key is marked closed before any check, so after a failed open registry_store_close on it
  // does nothing.
  key->directory = -1;
  key->can_set = 0;
  // Checked before anything is opened: the memcpy into name below relies on every component being
  // shorter than NAME_CAPACITY.
  if (!plain_sub_path(sub_path)) return 0;
  char path[PATH_CAPACITY];
  if (!root_directory(root, path, sizeof path)) return 0;

  // The root itself is opened normally; only the components below it are opened with O_NOFOLLOW.
  int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  const char *start = sub_path;
  for (;;) {
    const char *end = strchr(start, '\\');
    size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
    char name[NAME_CAPACITY];
    memcpy(name, start, length);
    name[length] = '\0';
    // No symbolic link inside the store leads a key out of its root.
    int next = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The parent is closed once the child has been tried, so only one descriptor is held at a time
    // and none is left open on failure.
    close(directory);
    if (next < 0) return 0;
    directory = next;
    if (end == NULL) break;
    start = end + 1;
  }
  // AT_EACCESS checks the effective user and group. Write and search rights on the directory are
  // what creating and renaming the temporary value file need.
  if (for_setting && faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    close(directory);
    return 0;
  }
  key->directory = directory;
  key->can_set = for_setting ? 1 : 0;
  return 1;
}

void registry_store_close(struct registry_key *key) {
  // Closing twice, or closing a key whose open failed, does nothing because directory is reset to
  // -1.
  if (key == NULL || key->directory < 0) return;
  close(key->directory);
  key->directory = -1;
  key->can_set = 0;
}

// Reads the whole value file into content (capacity bytes); 0 when it is not
// a regular file, cannot be read or is longer than the capacity.
static int read_value_file(int directory, const char *name, char *content, size_t capacity,
                           size_t *length) {
  // O_NONBLOCK: a FIFO in place of a value must not hang the caller.
  int file = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return 0;
  struct stat status;
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    return 0;
  }
  size_t total = 0;
  for (;;) {
    // A full buffer is followed by a one-byte read. Only a result of 0 proves the file is exactly
    // capacity bytes long; any other result, an error included, refuses it.
    if (total == capacity) {
      // One byte more than the capacity: the file is too long.
      char extra;
      ssize_t more = read(file, &extra, 1);
      close(file);
      if (more != 0) return 0;
      break;
    }
    ssize_t got = read(file, content + total, capacity - total);
    // A signal that arrives before any data were read is retried instead of being taken as an
    // error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(file);
      return 0;
    }
    if (got == 0) {
      close(file);
      break;
    }
    total += (size_t)got;
  }
  *length = total;
  return 1;
}

static int parse_dword(const char *content, size_t length, uint32_t *value) {
  static const char prefix[] = "dword:";
  const size_t prefix_length = sizeof prefix - 1;
  // One trailing newline is dropped, so "dword:0000002a\n" (15 bytes) becomes 14 bytes and parses
  // to 42.
  if (length == prefix_length + 9 && content[length - 1] == '\n') length--;
  // Exactly eight digits must follow the prefix. Upper-case hexadecimal digits fail here, and such
  // content is then read as binary because it lacks the "sz:" prefix.
  if (length != prefix_length + 8 || memcmp(content, prefix, prefix_length) != 0) return 0;
  uint32_t result = 0;
  for (size_t i = prefix_length; i < length; i++) {
    char c = content[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = (uint32_t)(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = (uint32_t)(c - 'a' + 10);
    } else {
      return 0;
    }
    result = result * 16 + digit;
  }
  *value = result;
  return 1;
}

// "sz:" and one line of text without NUL bytes; gives the text's length.
static int parse_string(const char *content, size_t length, size_t *text_length) {
  if (length < 3 || memcmp(content, "sz:", 3) != 0) return 0;
  // Only one trailing newline is removed; a newline anywhere else means the content is not a
  // string. Example: "sz:abc\n" (7 bytes) gives text_length 3.
  if (content[length - 1] == '\n') length--;
  if (memchr(content + 3, '\n', length - 3) != NULL) return 0;
  if (memchr(content + 3, '\0', length - 3) != NULL) return 0;
  *text_length = length - 3;
  return 1;
}

int registry_store_query(const struct registry_key *key, const char *name, uint32_t *type,
                         unsigned char *data, uint32_t *size) {
  // size is required, while data and type may be null, so a call with data null learns the needed
  // length in *size.
  if (key == NULL || key->directory < 0 || name == NULL || size == NULL) return 0;
  if (!plain_name(name, strlen(name))) return 0;
  // The byte beyond VALUE_FILE_LIMIT leaves room for the NUL written after a string that fills the
  // whole file.
  char content[VALUE_FILE_LIMIT + 1];
  size_t length = 0;
  if (!read_value_file(key->directory, name, content, VALUE_FILE_LIMIT, &length)) return 0;

  uint32_t value_type;
  const unsigned char *value_data;
  size_t value_length;
  uint32_t dword;
  size_t text_length;
  // The dword form is tried first; content that matches neither form is returned as the raw bytes
  // of the file.
  if (parse_dword(content, length, &dword)) {
    value_type = REGISTRY_TYPE_DWORD;
    // The dword is returned as the four bytes of the uint32_t, in host byte order.
    value_data = (const unsigned char *)&dword;
    value_length = sizeof dword;
  } else if (parse_string(content, length, &text_length)) {
    value_type = REGISTRY_TYPE_SZ;
    // Terminates the text in place, either over the newline or in the spare byte. For "sz:abc" the
    // data are "abc" and its NUL, 4 bytes.
    content[3 + text_length] = '\0';
    value_data = (const unsigned char *)content + 3;
    value_length = text_length + 1;
  } else {
    value_type = REGISTRY_TYPE_BINARY;
    value_data = (const unsigned char *)content;
    value_length = length;
  }
  uint32_t room = *size;
  *size = (uint32_t)value_length;
  if (data != NULL && value_length > room) return 0;
  if (type != NULL) *type = value_type;
  if (data != NULL) memcpy(data, value_data, value_length);
  return 1;
}

static int write_all(int file, const char *text, size_t length) {
  while (length > 0) {
    ssize_t done = write(file, text, length);
    if (done < 0 && errno == EINTR) continue;
    // A write that returns zero bytes counts as a failure, so the loop cannot spin forever.
    if (done <= 0) return 0;
    text += done;
    length -= (size_t)done;
  }
  return 1;
}

int registry_store_set_dword(const struct registry_key *key, const char *name, uint32_t value) {
  if (key == NULL || key->directory < 0 || !key->can_set || name == NULL) return 0;
  if (!plain_name(name, strlen(name))) return 0;
  char line[32];
  // Always 15 characters, "dword:", eight lower-case digits and a newline, which is the form
  // parse_dword accepts.
  int line_length = snprintf(line, sizeof line, "dword:%08x\n", (unsigned int)value);

  // The counter persists across calls, so successive temporary names in one process differ. Up to
  // 100 names are tried while they already exist; any other open error gives up at once.
  static unsigned int counter = 0;
  char temporary[64];
  int file = -1;
  for (int attempt = 0; attempt < 100 && file < 0; attempt++) {
    snprintf(temporary, sizeof temporary, ".tmp-%ld-%u", (long)getpid(), counter++);
    // O_EXCL never reuses an existing file, and O_NOFOLLOW refuses a symbolic link in its place.
    file = openat(key->directory, temporary,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0 && errno != EEXIST) return 0;
  }
  if (file < 0) return 0;

  int written = write_all(file, line, (size_t)line_length);
  // The data are flushed before the rename, so the value is never replaced by a file whose content
  // has not reached the disk. Any failure here keeps the old value.
  if (fsync(file) != 0) written = 0;
  if (close(file) != 0) written = 0;
  // renameat puts the new file in place of the value in one step; if anything failed, the
  // temporary file is removed instead.
  if (!written || renameat(key->directory, temporary, key->directory, name) != 0) {
    unlinkat(key->directory, temporary, 0);
    return 0;
  }
  // Make the rename itself durable; the value is in place either way.
  fsync(key->directory);
  return 1;
}
