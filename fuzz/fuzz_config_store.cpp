// The configuration file store on arbitrary file content, then a sequence of
// finds, gets, sets and deletes with arbitrary sections, keys and values.
//
// Invariants:
// - after a set, a find of that key gives the value set, whenever the value
//   can be held by a key line at all (see can_round_trip);
// - a change touches one line at most: a set replaces or adds the key line
//   (and the section header when the section is new), a delete removes one
//   line; every other line stays, in its order; a search changes nothing;
// - no operation leaves the backup file ("~") behind;
// - the outputs stay terminated inside their capacity.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config_store.h"
#include "fuzz_check.h"

namespace {

enum { MAX_OPERATIONS = 8, MAX_NAME = 48, MAX_VALUE = 700, MAX_FILE = 4096 };

char g_directory[128];
char g_path[256];
char g_backup[260];

void remove_files() {
  unlink(g_path);
  unlink(g_backup);
  rmdir(g_directory);
}

bool is_white(char c) { return (signed char)c <= 0x20; }

// The store's key line is "key=value\n", read back in units of
// CFG_UNIT_CHARS characters: the value comes back unchanged only when the
// whole line fits one unit and neither the key nor the value holds what the
// reading rules take away or read differently (a leading blank, ":" or "=",
// a trailing blank, a comment character, a newline).
bool can_round_trip(const std::string &section, const std::string &key,
                    const std::string &value) {
  if (section.empty() || key.empty() || value.empty()) return false;
  if (section.find('\n') != std::string::npos) return false;
  if (section.size() + 3 > CFG_UNIT_CHARS) return false;
  if (key.find('\n') != std::string::npos) return false;
  if (is_white(key[0]) || key[0] == '#' || key[0] == ';' || key[0] == '[') return false;
  if (value.find_first_of("\n#;") != std::string::npos) return false;
  if (is_white(value[0]) || value[0] == ':' || value[0] == '=') return false;
  if (is_white(value.back())) return false;
  return key.size() + 1 + value.size() + 1 <= CFG_UNIT_CHARS;
}

std::string consume_name(FuzzedDataProvider &input) {
  // Often a name the seeds use, so the operations meet the file's content.
  static const char *const common[] = {"raw", "01", "0A", "FE", "other"};
  if (input.ConsumeBool()) return input.PickValueInArray(common);
  // What the store sees: the text up to its first NUL.
  return input.ConsumeRandomLengthString(MAX_NAME).c_str();
}

// The file's lines, split at each newline; a last line without one counts
// the same as with one (a change may end it). A missing file has none.
std::vector<std::string> read_lines() {
  std::vector<std::string> lines;
  FILE *file = fopen(g_path, "rb");
  if (file == nullptr) return lines;
  std::string line;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += (char)c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  fclose(file);
  return lines;
}

// Compares the file before and after a change: past their common first and
// last lines, `before` may keep at most `removed` lines, and `after` only
// lines out of `added`, each at most once.
void check_one_line_changed(const std::vector<std::string> &before,
                            const std::vector<std::string> &after, size_t removed,
                            std::vector<std::string> added, const char *what) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    prefix++;
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    suffix++;
  size_t gone = before.size() - prefix - suffix;
  FUZZ_CHECK(gone <= removed, "%s lost %zu lines from line %zu on", what, gone, prefix);
  for (size_t i = prefix; i < after.size() - suffix; i++) {
    auto match = std::find(added.begin(), added.end(), after[i]);
    FUZZ_CHECK(match != added.end(), "%s wrote the line \"%s\"", what, after[i].c_str());
    added.erase(match);
  }
}

void write_file(const std::string &content) {
  FILE *file = fopen(g_path, "wb");
  FUZZ_CHECK(file != nullptr, "cannot write %s", g_path);
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

void check_find(const std::string &section, const std::string &key, int capacity) {
  std::vector<char> value(capacity > 0 ? capacity : 1, (char)FUZZ_SENTINEL);
  int line = cfg_find_key(g_path, section.c_str(), key.c_str(),
                          capacity > 0 ? value.data() : nullptr, capacity);
  FUZZ_CHECK(line >= -1, "line %d", line);
  if (capacity > 0) FUZZ_CHECK(fuzz_terminated(value.data(), capacity), "value not terminated");
}

void check_set(const std::string &section, const std::string &key, const std::string &value) {
  std::vector<std::string> before = read_lines();
  cfg_set_key(g_path, section.c_str(), key.c_str(), value.c_str());
  // The store writes names and values as they come: one with a newline in
  // it is a line of its own, and no caller has such names or values.
  if ((section + key + value).find('\n') == std::string::npos)
    check_one_line_changed(before, read_lines(), 1, {key + "=" + value, "[" + section + "]"},
                           "a set");
  if (!can_round_trip(section, key, value)) return;
  char found[CFG_LINE_SIZE];
  int line = cfg_find_key(g_path, section.c_str(), key.c_str(), found, sizeof found);
  FUZZ_CHECK(line >= 0 && strcmp(found, value.c_str()) == 0,
             "set [%s] %s=%s, then the find gave line %d, value \"%s\"", section.c_str(),
             key.c_str(), value.c_str(), line, found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A RAM-backed directory when there is one: every change is flushed to disk.
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(g_directory, sizeof g_directory, "%s/zelkor-fuzz-store.XXXXXX", base);
  FUZZ_CHECK(mkdtemp(g_directory) != nullptr, "no temporary directory in %s", base);
  snprintf(g_path, sizeof g_path, "%s/store.cfg", g_directory);
  snprintf(g_backup, sizeof g_backup, "%s~", g_path);
  atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  unlink(g_path);
  unlink(g_backup);
  // Most inputs start from a file; some from none at all.
  if (input.ConsumeIntegralInRange<int>(0, 7) != 0)
    write_file(input.ConsumeRandomLengthString(MAX_FILE));

  for (int step = 0; step < MAX_OPERATIONS && input.remaining_bytes() > 0; step++) {
    int operation = input.ConsumeIntegralInRange<int>(0, 5);
    std::string section = consume_name(input);
    std::string key = consume_name(input);
    std::vector<std::string> before = read_lines();
    switch (operation) {
      case 0:
        check_find(section, key, input.ConsumeIntegralInRange<int>(0, CFG_LINE_SIZE + 8));
        break;
      case 1: {
        int capacity = input.ConsumeIntegralInRange<int>(0, CFG_LINE_SIZE);
        std::string fallback = input.ConsumeRandomLengthString(MAX_NAME);
        std::vector<char> value(capacity > 0 ? capacity : 1, (char)FUZZ_SENTINEL);
        cfg_get_key(g_path, section.c_str(), key.c_str(), capacity > 0 ? value.data() : nullptr,
                    fallback.c_str(), capacity);
        if (capacity > 0)
          FUZZ_CHECK(fuzz_terminated(value.data(), capacity), "value not terminated");
        break;
      }
      case 2:
        check_set(section, key, input.ConsumeRandomLengthString(MAX_VALUE).c_str());
        break;
      case 3:
        cfg_delete_key(g_path, section.c_str(), key.c_str());
        check_one_line_changed(before, read_lines(), 1, {}, "a key delete");
        break;
      case 4:
        cfg_delete_line(g_path, input.ConsumeIntegralInRange<int>(-1, 64));
        check_one_line_changed(before, read_lines(), 1, {}, "a line delete");
        break;
      case 5:
        FUZZ_CHECK(cfg_find_section_end(g_path, section.c_str()) >= -1, "section end");
        break;
    }
    // Searches never change the file.
    if (operation != 2 && operation != 3 && operation != 4)
      FUZZ_CHECK(read_lines() == before, "a search changed the file");
    FUZZ_CHECK(access(g_backup, F_OK) != 0, "the backup file was left behind");
  }
  return 0;
}
