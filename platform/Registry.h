#pragma once
// The registry as a per-user file store. A key is named by its levels ("Software\Maker\Product");
// the leading "Software" level is implied, the other levels become folders under the user's
// config folder ($XDG_CONFIG_HOME, else ~/.config) and the last one a file "<level>.reg":
// "Software\Quillfen Labs\LutemillQ7" lives in "~/.config/Quillfen Labs/LutemillQ7.reg".
// The machine-wide root lives under $LUTEMILL_MACHINE_CONFIG_DIR, else /etc/xdg.
//
// A key keeps its values in the order they were first set (the enumeration order), each with
// its kind and its bytes. An opened key reads the file once; changes are written when the key is
// flushed or closed, by merging them into the file as it is then (another process may have
// changed other values), under a lock on the file, to a new file that then replaces the old one:
// a crash mid-write leaves the earlier file whole.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The value kinds, numbered as the system registry numbers them.
enum RegistryKind : uint32_t { RegistryString = 1, RegistryBinary = 3, RegistryDword = 4 };

struct RegistryValue {
    std::string name;
    uint32_t kind = RegistryString;
    std::string data;  // the value's bytes (a double word as 4 little-endian bytes)
};

class RegistryKey {
public:
    // Opens a key. For writing, a missing key is created when the first change is flushed; for
    // reading, a missing key (or a path with a level such as "..") gives null.
    static std::unique_ptr<RegistryKey> Open(RegistryRoot root, const std::string& path, bool forWriting);
    ~RegistryKey();  // flushes
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    size_t ValueCount() const { return mValues.size(); }
    // The value at an enumeration index; false past the last.
    bool EnumValue(size_t index, RegistryValue& value) const;
    bool QueryValue(const std::string& name, RegistryValue& value) const;
    // Sets a value (a new name goes last in the order); false on a key opened for reading.
    bool SetValue(const std::string& name, uint32_t kind, const void* data, size_t size);
    bool SetString(const std::string& name, const std::string& text);
    bool SetDword(const std::string& name, uint32_t value);
    bool DeleteValue(const std::string& name);
    // Writes the changes made since opening; false when the file could not be written.
    bool Flush();

    const std::string& FilePath() const { return mFile; }

private:
    RegistryKey() = default;
    struct Change {
        bool remove;
        RegistryValue value;
    };
    std::string mFile;
    bool mWritable = false;
    std::vector<RegistryValue> mValues;
    std::vector<Change> mChanges;
};

// The file a key lives in; empty when the path cannot name one.
std::string RegistryFile(RegistryRoot root, const std::string& path);

// The text form of a key's values, as the file holds it, and back (lines that cannot be read are
// skipped).
std::string FormatRegistryValues(const std::vector<RegistryValue>& values);
std::vector<RegistryValue> ParseRegistryValues(const std::string& text);

}  // namespace quillfen::platform
