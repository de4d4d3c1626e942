/*
 * Hands out four process-wide locks and answers which bytes a text entry accepts. Each lock, like
 * the character table, is a function-local static: it is built once on the first call, even when
 * threads race for it, and later calls return the same object. IsTextEntryAccepted scans that
 * shared table.
 */
#include "core/DGlobals.h"

namespace quillfen {

DLock& ArchiveLock() {
    static DLock lock;
    return lock;
}

DLock& HTTPLock() {
    static DLock lock;
    return lock;
}

DLock& NetworkTableLock() {
    static DLock lock;
    return lock;
}

DLock& DrummerLock() {
    static DLock lock("drummerlock");
    return lock;
}

namespace {
std::vector<DTextEntryCharacter> MakeTable() {
    std::vector<DTextEntryCharacter> table;
    for (uint8_t c : {8, 9, 13, 27, 28, 29, 30, 31}) table.push_back({0, c, 0});
    auto add = [&](char c, uint8_t flag) {
        uint8_t byte = static_cast<uint8_t>(c);
        table.push_back({static_cast<uint8_t>(c == '<' ? '>' : byte), byte, flag});
    };
    for (char c : {' ', '!', '#', '%', '\'', '(', ')', '+', ',', '-', '.'}) add(c, 0);
    for (char c = '0'; c <= '9'; ++c) add(c, 0);
    for (char c : {':', ';', '=', '?'}) add(c, 0);
    for (char c = 'A'; c <= 'Z'; ++c) add(c, 0);
    add('_', 0);
    for (char c = 'a'; c <= 'z'; ++c) add(c, 0);
    add('~', 0);
    for (char c : {'"', '$', '&', '*', '/', '<', '>', '@', '[', '\\', ']', '^', '`', '{', '|', '}'}) add(c, 1);
    // The entry with flag 2 ends the scan in IsTextEntryAccepted, so it has to stay last.
    table.push_back({0, 0, 2});
    return table;
}
}  // namespace

const std::vector<DTextEntryCharacter>& TextEntryTable() {
    static const std::vector<DTextEntryCharacter> table = MakeTable();
    return table;
}

bool IsTextEntryAccepted(unsigned char c) {
    if (c >= 128) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Flag 0 accepts and flag 1 refuses: '_' gives true, '/' false. A byte without an entry, such
    // as 10, is refused too.
    for (const DTextEntryCharacter& entry : TextEntryTable()) {
        if (entry.flag == 2) break;
        if (entry.character == c) return entry.flag == 0;
    }
    return false;
}

}  // namespace quillfen
