/*
 * Stores named values in text files under the config folders, one file per key. Opening a key maps
 * its path to a file name and parses that file into a list in memory, and lookups and enumeration
 * are answered from this list alone. Setting or deleting a value alters the list and also adds to
 * a log of changes. Flush replays the log over a fresh read of the file, so an edit that skipped
 * the log would never reach the disk.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillfen::platform {

namespace {

// Starts with '#' and ends with a newline, so ParseRegistryValues skips it as a comment line.
const char kHeader[] = "# Lutemill registry: kind, name and data on each line, separated by tabs\n";

std::string ConfigHome() {
    // A relative path here is ignored, as the base must not depend on the current folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    }
    return std::string(home ? home : "/tmp") + "/.config";
}

std::string MachineConfig() {
    if (const char* dir = std::getenv("LUTEMILL_MACHINE_CONFIG_DIR"); dir && *dir) return dir;
    return "/etc/xdg";
}

// The sizes are compared first, because strncasecmp over a.size() letters alone would let "Soft"
// match "Software".
bool SameWord(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Splits at either slash and drops empty levels, so "Software\Maker//Product" gives "Maker" and
// "Product". Only a leading "Software" goes, in any letter case; the path "Software" alone leaves
// nothing and is invalid.
std::vector<std::string> Levels(const std::string& path, bool& valid) {
    std::vector<std::string> levels;
    std::string level;
    valid = true;
    auto end = [&] {
        if (level.empty()) return;
        // A dot level would let the path climb out of the config folder or name the same file
        // twice.
        if (level == "." || level == "..") valid = false;
        levels.push_back(level);
        level.clear();
    };
    for (char c : path) {
        if (c == '\\' || c == '/') {
            end();
        } else if (c == '\0') {
            valid = false;
        } else {
            level.push_back(c);
        }
    }
    end();
    if (!levels.empty() && SameWord(levels.front(), "Software")) levels.erase(levels.begin());
    if (levels.empty()) valid = false;
    return levels;
}

// Makes each parent folder from the top down, since mkdir creates one level at a time. The search
// starts at 1 to pass the root slash, and the part after the last slash is the file itself, so it
// is not made.
bool MakeFolders(const std::string& file) {
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        std::string folder = file.substr(0, at);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool ReadWhole(const std::string& file, std::string& text) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Turns control bytes and '%' into '%' and two hex digits, so a tab (0x09) becomes "%09". That
// keeps tabs and newlines free to separate fields and lines. Bytes from 0x80 up pass unchanged,
// which leaves UTF-8 text readable.
void Escape(const std::string& bytes, std::string& out) {
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        // An escape cut short by the end of the text counts as a bad digit, so "%4" fails.
        int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool Unhex(const std::string& text, std::string& out) {
    out.clear();
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

uint32_t DwordOf(const std::string& data) {
    uint32_t v = 0;
    // Without the unsigned char cast a byte such as 0xFF could be sign-extended and set all the
    // higher bits. The bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
    for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

std::string DwordBytes(uint32_t v) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return data;
}

// Keeps one entry per name for parsing, editing and merging alike. A replaced value stays at its
// place in the order, a new one goes last, and removing an absent name does nothing.
void Apply(std::vector<RegistryValue>& values, bool remove, const RegistryValue& value) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].name == value.name) {
            if (remove) {
                values.erase(values.begin() + static_cast<long>(i));
            } else {
                values[i] = value;
            }
            return;
        }
    }
    if (!remove) values.push_back(value);
}

}  // namespace

// "Software\Maker\Product" for the current user gives the config folder plus "/Maker/Product.reg".
std::string RegistryFile(RegistryRoot root, const std::string& path) {
    bool valid;
    std::vector<std::string> levels = Levels(path, valid);
    if (!valid) return {};
    std::string file = root == RegistryRoot::CurrentUser ? ConfigHome() : MachineConfig();
    for (const std::string& level : levels) file += "/" + level;
    return file + ".reg";
}

std::string FormatRegistryValues(const std::vector<RegistryValue>& values) {
    std::string text(kHeader);
    for (const RegistryValue& v : values) {
        switch (v.kind) {
            case RegistryString: text += "sz\t"; break;
            case RegistryDword: text += "dword\t"; break;
            case RegistryBinary: text += "binary\t"; break;
            // Other kinds keep their number in the word, so kind 11 is written as "kind11" with
            // hex data and parses back to the same number.
            default: text += "kind" + std::to_string(v.kind) + "\t"; break;
        }
        Escape(v.name, text);
        text += '\t';
        if (v.kind == RegistryString) {
            Escape(v.data, text);
        } else if (v.kind == RegistryDword && v.data.size() == 4) {
            text += std::to_string(DwordOf(v.data));
        } else {
            text += Hex(v.data);
        }
        text += '\n';
    }
    return text;
}

// A name that occurs on two lines keeps the place of the first and the data of the last, because
// each line goes through Apply.
std::vector<RegistryValue> ParseRegistryValues(const std::string& text) {
    std::vector<RegistryValue> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Moved on before the checks below, so that a skipped line cannot be read again.
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Escape leaves no raw tab in a name, so the first two tabs bound the three fields.
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        std::string kind = line.substr(0, tab1);
        std::string data = line.substr(tab2 + 1);
        RegistryValue v;
        if (!Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), v.name)) continue;
        bool ok;
        if (kind == "sz") {
            v.kind = RegistryString;
            ok = Unescape(data, v.data);
        } else if (kind == "dword") {
            v.kind = RegistryDword;
            char* stop = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old error
            // would spoil the test below. 4294967295 is accepted and 4294967296 is not.
            errno = 0;
            unsigned long long n = std::strtoull(data.c_str(), &stop, 10);
            ok = !data.empty() && *stop == '\0' && errno == 0 && n <= 0xffffffffULL;
            v.data = DwordBytes(static_cast<uint32_t>(n));
        } else if (kind == "binary") {
            v.kind = RegistryBinary;
            ok = Unhex(data, v.data);
        } else if (kind.rfind("kind", 0) == 0 && kind.size() > 4) {
            char* stop = nullptr;
            v.kind = static_cast<uint32_t>(std::strtoul(kind.c_str() + 4, &stop, 10));
            ok = *stop == '\0' && Unhex(data, v.data);
        } else {
            ok = false;
        }
        if (ok) Apply(values, false, v);
    }
    return values;
}

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryRoot root, const std::string& path, bool forWriting) {
    std::string file = RegistryFile(root, path);
    if (file.empty()) return nullptr;
    std::string text;
    bool exists = ReadWhole(file, text);
    // When opened for writing, a missing file leaves the text empty, which parses to a key with no
    // values.
    if (!exists && !forWriting) return nullptr;
    std::unique_ptr<RegistryKey> key(new RegistryKey);
    key->mFile = file;
    key->mWritable = forWriting;
    key->mValues = ParseRegistryValues(text);
    return key;
}

// The result of this flush is lost, so a caller that must know whether the write worked calls
// Flush itself first.
RegistryKey::~RegistryKey() { Flush(); }

// An index holds only until the next change: deleting value 0 moves value 1 down to 0, so a loop
// that deletes as it goes should run from the last index to the first.
bool RegistryKey::EnumValue(size_t index, RegistryValue& value) const {
    if (index >= mValues.size()) return false;
    value = mValues[index];
    return true;
}

// Names are matched exactly, so "Volume" and "volume" are two values. The output is left alone
// when nothing matches.
bool RegistryKey::QueryValue(const std::string& name, RegistryValue& value) const {
    for (const RegistryValue& v : mValues) {
        if (v.name == name) {
            value = v;
            return true;
        }
    }
    return false;
}

// True means the change is recorded, not that it is on disk. The list is updated at once so that
// this key's own reads see the new value.
bool RegistryKey::SetValue(const std::string& name, uint32_t kind, const void* data, size_t size) {
    if (!mWritable) return false;
    RegistryValue v;
    v.name = name;
    v.kind = kind;
    v.data.assign(static_cast<const char*>(data), size);
    Apply(mValues, false, v);
    mChanges.push_back({false, v});
    return true;
}

bool RegistryKey::SetString(const std::string& name, const std::string& text) {
    return SetValue(name, RegistryString, text.data(), text.size());
}

bool RegistryKey::SetDword(const std::string& name, uint32_t value) {
    std::string bytes = DwordBytes(value);
    return SetValue(name, RegistryDword, bytes.data(), bytes.size());
}

// Returns true even when the name is not in the list. The removal is logged all the same, since
// the file may hold that name by the time of the flush.
bool RegistryKey::DeleteValue(const std::string& name) {
    if (!mWritable) return false;
    RegistryValue v;
    v.name = name;
    Apply(mValues, true, v);
    mChanges.push_back({true, v});
    return true;
}

bool RegistryKey::Flush() {
    if (mChanges.empty()) return true;
    // Comes before the lock, because the lock file lives in the same folder as the key's file.
    if (!MakeFolders(mFile)) return false;
    // The lock is on a file of its own because the rename below replaces the key's file: a lock on
    // that one would stay with the replaced file, while the next process locked the new one.
    std::string lockFile = mFile + ".lock";
    int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    ReadWhole(mFile, text);
    std::vector<RegistryValue> merged = ParseRegistryValues(text);
    // Replayed in the order they were made, so a set followed by a delete of the same name ends as
    // a delete.
    for (const Change& change : mChanges) Apply(merged, change.remove, change.value);
    std::string temporary = mFile + ".new";
    bool ok = false;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The data must reach the disk before the rename, or a crash could leave the key's name on
        // an incomplete file.
        ok = WriteWhole(fd, FormatRegistryValues(merged)) && fsync(fd) == 0;
        // close stands first in the test so that it runs even after a failed write.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temporary.c_str(), mFile.c_str()) == 0;
        if (!ok) unlink(temporary.c_str());
    }
    flock(lock, LOCK_UN);
    close(lock);
    // On failure the log is kept, so a later Flush tries the same changes again. On success the
    // list takes over the merged values, so values set by other processes appear and indexes may
    // shift.
    if (ok) {
        mValues = std::move(merged);
        mChanges.clear();
    }
    return ok;
}

}  // namespace quillfen::platform
