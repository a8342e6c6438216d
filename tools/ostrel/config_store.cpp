// Configuration file store. See config_store.h for the contracts.
//
// Every change is written into the backup name (path + "~") and renamed over
// the file only once it is complete and on disk, so the path always holds
// either the whole old content or the whole new content: a full disk, a
// refused write or a crash part way never costs the user the file.
#include "config_store.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One read unit: at most CFG_UNIT_CHARS bytes, ending at the first newline.
// `length` counts every byte read, NUL bytes included, so a rewrite copies
// the unit exactly; the parsing below sees the text up to its first NUL.
struct Unit {
    char text[CFG_LINE_SIZE];
    int length;
    bool newline;
    // Read-ahead: units are cut out of it with memchr instead of one getc
    // per byte.
    char ahead[4096];
    size_t start = 0;
    size_t end = 0;
};

bool fill(FILE *file, Unit *unit) {
    if (unit->start < unit->end)
        return true;
    unit->start = 0;
    unit->end = fread(unit->ahead, 1, sizeof unit->ahead, file);
    return unit->end > 0;
}

bool read_unit(FILE *file, Unit *unit) {
    size_t length = 0;
    bool newline = false;
    while (length < CFG_UNIT_CHARS && !newline && fill(file, unit)) {
        size_t room = CFG_UNIT_CHARS - length;
        size_t available = unit->end - unit->start;
        size_t want = available < room ? available : room;
        const char *from = unit->ahead + unit->start;
        const char *found = static_cast<const char *>(memchr(from, '\n', want));
        size_t take = found != nullptr ? static_cast<size_t>(found - from) + 1 : want;
        memcpy(unit->text + length, from, take);
        length += take;
        unit->start += take;
        newline = found != nullptr;
    }
    unit->text[length] = '\0';
    unit->length = static_cast<int>(length);
    unit->newline = newline;
    return length > 0;
}

// Control characters, the space and every byte from 0x80 up: a carriage
// return before the newline and a UTF-8 byte-order mark are white space.
bool is_white(char c) { return static_cast<signed char>(c) <= 0x20; }

const char *skip_white(const char *p) {
    while (*p != '\0' && is_white(*p))
        ++p;
    return p;
}

bool is_comment(const char *start) { return *start == '#' || *start == ';'; }

// `start` points at "[": the header names `section` exactly, no blanks.
bool names_section(const char *start, const char *section) {
    size_t length = strlen(section);
    return strncmp(start + 1, section, length) == 0 && start[1 + length] == ']';
}

// The text after `key` when the line begins with it, else null.
const char *after_key(const char *start, const char *key) {
    size_t length = strlen(key);
    if (strncmp(start, key, length) != 0)
        return nullptr;
    char next = start[length];
    if (next == ' ' || next == '\t' || next == ':' || next == '=')
        return start + length;
    return nullptr;
}

void take_value(const char *rest, char *value, int capacity) {
    while (*rest != '\0' && (is_white(*rest) || *rest == ':' || *rest == '='))
        ++rest;
    cfg_copy_text(value, rest, capacity);
    char *comment = strpbrk(value, "#;");
    if (comment != nullptr)
        *comment = '\0';
    size_t length = strlen(value);
    while (length > 0 && is_white(value[length - 1]))
        value[--length] = '\0';
}

// Opens a regular file for reading. Directories, FIFOs and devices are not
// configuration files: they are never opened (a FIFO would block) or only
// with O_NONBLOCK and closed again when fstat shows them for what they are.
FILE *open_for_reading(const char *path, struct stat *status) {
    struct stat local;
    struct stat *st = status != nullptr ? status : &local;
    if (stat(path, st) != 0 || !S_ISREG(st->st_mode))
        return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}

// The key search shared by cfg_find_key and cfg_set_key. `longer_line`
// tells whether the found line goes on past its first unit (its value is
// then only the part in that unit).
int find_key(const char *path, const char *section, const char *key, char *value,
             int capacity, bool *longer_line) {
    if (value != nullptr && capacity > 0)
        value[0] = '\0';
    if (path == nullptr || key == nullptr || key[0] == '\0' ||
        (section != nullptr && section[0] == '\0'))
        return -1;
    FILE *file = open_for_reading(path, nullptr);
    if (file == nullptr)
        return -1;

    // Without a section name the whole file is searched and headers are
    // passed over.
    bool inside = section == nullptr;
    bool line_open = false;
    int index = -1;
    Unit unit;
    while (read_unit(file, &unit)) {
        ++index;
        bool continuation = line_open;
        line_open = !unit.newline;
        // The rest of a long line is part of that line, never a header or
        // a key line of its own.
        if (continuation)
            continue;
        const char *start = skip_white(unit.text);
        if (is_comment(start))
            continue;
        if (*start == '[') {
            if (section == nullptr)
                continue;
            // A header right after the section ends it without being
            // compared, even when it names the same section again.
            if (inside)
                inside = false;
            else if (names_section(start, section))
                inside = true;
            continue;
        }
        if (!inside)
            continue;
        const char *rest = after_key(start, key);
        if (rest == nullptr)
            continue;
        if (value != nullptr && capacity > 0)
            take_value(rest, value, capacity);
        if (longer_line != nullptr)
            *longer_line = !unit.newline && fill(file, &unit);
        fclose(file);
        return index;
    }
    fclose(file);
    return -1;
}

// Index of the first unit of the line that holds unit `index`, or -1 when
// the file has no such unit.
int line_start(const char *path, int index) {
    if (index < 0)
        return -1;
    FILE *file = open_for_reading(path, nullptr);
    if (file == nullptr)
        return -1;
    int current = -1;
    int first = -1;
    bool line_open = false;
    Unit unit;
    while (read_unit(file, &unit)) {
        ++current;
        if (!line_open)
            first = current;
        line_open = !unit.newline;
        if (current == index) {
            fclose(file);
            return first;
        }
    }
    fclose(file);
    return -1;
}

// What a rewrite changes. Indices are unit indices of the old file; -1 is
// "none". `replace` and `drop` always name the first unit of a line, and the
// whole line goes; `insert` always names the first unit of a line (or the
// number of units: the end of the file).
struct Edit {
    const char *section;
    const char *key;
    const char *value;
    int replace;       // key line written in place of this line
    int insert;        // key line written before this unit
    bool add_section;  // header and key line written at the end
    int drop;          // line removed
    bool may_create;   // a missing file is created (a set), or left alone
};

bool write_key_line(FILE *out, const Edit &edit) {
    return fprintf(out, "%s%c%s\n", edit.key, '=', edit.value) >= 0;
}

// Copies `in` (null for a new file) to `out` with the edit applied.
bool write_body(FILE *in, FILE *out, const Edit &edit) {
    int index = -1;
    bool line_open = false;
    bool skipping = false;
    bool ends_in_newline = true;
    Unit unit;
    while (in != nullptr && read_unit(in, &unit)) {
        ++index;
        bool continuation = line_open;
        line_open = !unit.newline;
        if (continuation && skipping)
            continue;
        skipping = false;
        if (index == edit.drop) {
            skipping = true;
            continue;
        }
        if (index == edit.replace && edit.value[0] != '\0') {
            if (!write_key_line(out, edit))
                return false;
            skipping = true;
            ends_in_newline = true;
            continue;
        }
        if (index == edit.insert && !write_key_line(out, edit))
            return false;
        if (fwrite(unit.text, 1, static_cast<size_t>(unit.length), out) !=
            static_cast<size_t>(unit.length))
            return false;
        ends_in_newline = unit.newline;
    }
    if (in != nullptr && ferror(in))
        return false;

    int count = index + 1;
    if (edit.insert == count || edit.add_section) {
        // An added line starts on a line of its own, also after a last
        // line that had no newline.
        if (!ends_in_newline && fputc('\n', out) == EOF)
            return false;
        if (edit.add_section && fprintf(out, "[%s]\n", edit.section) < 0)
            return false;
        if (!write_key_line(out, edit))
            return false;
    }
    return true;
}

// Writes the edited file under the backup name and renames it over the
// file. Returns true when the file now holds the new content; on false the
// file is exactly as it was and no backup file of this rewrite is left.
bool rewrite(const char *path, const Edit &edit) {
    if (path == nullptr || path[0] == '\0' || strlen(path) > CFG_PATH_MAX)
        return false;

    // A symbolic link stays a link: the file it points to is rewritten.
    char resolved[PATH_MAX];
    const char *target = path;
    bool exists = true;
    struct stat link_status;
    if (lstat(path, &link_status) != 0) {
        if (errno != ENOENT)
            return false;
        exists = false;
    } else if (S_ISLNK(link_status.st_mode)) {
        if (realpath(path, resolved) == nullptr)
            return false;
        target = resolved;
        if (strlen(target) > CFG_PATH_MAX)
            return false;
    }
    if (!exists && !edit.may_create)
        return false;

    FILE *in = nullptr;
    struct stat status;
    if (exists) {
        // A file that cannot be read cannot be copied: replacing it would
        // lose what it holds.
        in = open_for_reading(target, &status);
        if (in == nullptr)
            return false;
        // The directory may allow the rename while the file itself is
        // read-only to this user: that file stays as it is.
        int probe = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            fclose(in);
            return false;
        }
        close(probe);
    }

    char backup[CFG_LINE_SIZE];
    if (snprintf(backup, sizeof backup, "%s~", target) >= (int)sizeof backup) {
        if (in != nullptr)
            fclose(in);
        return false;
    }
    unlink(backup);  // an older backup; when it cannot go, the open below fails
    int fd = open(backup, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  exists ? 0600 : 0666);
    if (fd < 0) {
        if (in != nullptr)
            fclose(in);
        return false;
    }

    bool ok = true;
    if (exists) {
        // Keep the owner where allowed (only root may give a file away) and
        // the permission bits. Where the file system has no modes the new
        // file stays at 0600, never wider than the old one.
        if (fchown(fd, status.st_uid, status.st_gid) != 0) {
            // Another user's file becomes this user's: the rename allows no less.
        }
        fchmod(fd, status.st_mode & 07777);
    }
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        ok = false;
    } else {
        ok = ok && write_body(in, out, edit);
        ok = ok && fflush(out) == 0 && fsync(fileno(out)) == 0;
        if (fclose(out) != 0)
            ok = false;
    }
    if (in != nullptr)
        fclose(in);
    if (ok && rename(backup, target) != 0)
        ok = false;
    if (!ok) {
        unlink(backup);
        return false;
    }
    if (target != path) {
        // The backup name of the link itself is gone after a change too.
        char link_backup[CFG_LINE_SIZE];
        if (snprintf(link_backup, sizeof link_backup, "%s~", path) < (int)sizeof link_backup)
            unlink(link_backup);
    }
    return true;
}

}  // namespace

int cfg_find_key(const char *path, const char *section, const char *key, char *value,
                 int capacity) {
    return find_key(path, section, key, value, capacity, nullptr);
}

void cfg_get_key(const char *path, const char *section, const char *key, char *value,
                 const char *default_text, int capacity) {
    if (value == nullptr)
        return;
    if (cfg_find_key(path, section, key, value, capacity) == -1 && default_text != nullptr)
        cfg_copy_text(value, default_text, capacity);
}

void cfg_set_key(const char *path, const char *section, const char *key, const char *value) {
    if (path == nullptr || section == nullptr || section[0] == '\0' || key == nullptr ||
        key[0] == '\0' || value == nullptr)
        return;
    char current[CFG_LINE_SIZE];
    bool longer_line = false;
    int found = find_key(path, section, key, current, sizeof current, &longer_line);
    if (found != -1 && !longer_line && strcmp(current, value) == 0)
        return;
    Edit edit = {section, key, value, found, -1, false, -1, true};
    if (found == -1) {
        if (value[0] == '\0')
            return;
        edit.insert = cfg_find_section_end(path, section);
        edit.add_section = edit.insert == -1;
    }
    rewrite(path, edit);
}

void cfg_delete_key(const char *path, const char *section, const char *key) {
    int found = cfg_find_key(path, section, key, nullptr, 0);
    if (found != -1)
        cfg_delete_line(path, found);
}

void cfg_delete_line(const char *path, int index) {
    if (path == nullptr)
        return;
    Edit edit = {"", "", "", -1, -1, false, line_start(path, index), false};
    rewrite(path, edit);
}

int cfg_find_section_end(const char *path, const char *section) {
    if (path == nullptr || section == nullptr || section[0] == '\0')
        return -1;
    FILE *file = open_for_reading(path, nullptr);
    if (file == nullptr)
        return -1;

    bool inside = false;
    bool line_open = false;
    bool line_counts = false;  // the current line moves the insertion point
    int index = -1;
    int line_first = -1;
    int header = -1;
    int last = -1;        // last unit of the section's last non-comment line
    int last_first = -1;  // first unit of that line
    Unit unit;
    while (read_unit(file, &unit)) {
        ++index;
        bool continuation = line_open;
        line_open = !unit.newline;
        if (!continuation) {
            line_first = index;
            const char *start = skip_white(unit.text);
            if (is_comment(start)) {
                line_counts = false;
                continue;
            }
            if (*start == '[') {
                if (inside) {
                    fclose(file);
                    return last + 1;
                }
                line_counts = names_section(start, section);
                if (line_counts) {
                    inside = true;
                    header = index;
                }
            } else {
                line_counts = inside;
            }
        }
        if (line_counts) {
            last = index;
            last_first = line_first;
        }
    }
    fclose(file);
    if (header == -1)
        return -1;
    // The section runs to the end of the file: before its last line, or
    // right after the header when the header is all it has.
    return last_first == header ? last + 1 : last_first;
}

int cfg_file_exists(const char *path) {
    struct stat status;
    return path != nullptr && stat(path, &status) == 0 ? 1 : 0;
}

int cfg_copy_text(char *destination, const char *source, int capacity) {
    size_t length = source != nullptr ? strlen(source) : 0;
    if (destination != nullptr && capacity > 0) {
        size_t count = length < static_cast<size_t>(capacity - 1) ? length
                                                                  : static_cast<size_t>(capacity - 1);
        if (count > 0)
            memmove(destination, source, count);
        destination[count] = '\0';
    }
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}
