#pragma once
// Program-wide constants and shared locks. The texts are constant arrays (no start-up order to
// get wrong); the locks are made on first use and live until the program ends. The subsystems
// that use them own their meaning.

#include <cstdint>
#include <vector>

#include "core/DLock.h"

namespace quillfen {

inline constexpr char kTempDataFolderName[] = "LutemillTempData";
inline constexpr char kErrorOpeningFile[] = "Error opening file: ";
inline constexpr char kErrorCreatingFile[] = "Error creating file: ";
inline constexpr char kErrorReadingFile[] = "Error reading file: ";
inline constexpr char kErrorWritingFile[] = "Error writing file: ";
inline constexpr char kErrorSeekingFile[] = "Error seeking file: ";
inline constexpr char kErrorCodeJoin[] = " - error code: ";
inline constexpr char kBatchMarker[] = "__BATCH__";
inline constexpr char kSwitchOff[] = "off";
inline constexpr char kSwitchOn[] = "on";
inline constexpr char kBackingNone[] = "None";
inline constexpr char kBackingMetronome[] = "Metronome";
inline constexpr char kBackingDrummerPart[] = "Drummer Part";
inline constexpr char kBackingDrummerCount[] = "Drummer Count";
inline constexpr char kDeveloperConfigFile[] = "qfl_dev_config.nfo";
inline constexpr char kChatName[] = "Chat";
inline constexpr char kDisabledASIODriversFile[] = "DisabledASIODrivers.dat";
inline constexpr char kGetMoreAmps[] = "*Get More Amps*";
inline constexpr char kRefreshList[] = "*Refresh List*";
inline constexpr char kSetPluginPath[] = "*Set Plugin Path*";

// One pack or unpack of a zip archive at a time.
DLock& ArchiveLock();
// Held for a whole HTTP download and its cache.
DLock& HTTPLock();
// The network looper's shared table.
DLock& NetworkTableLock();
// The drummer bay's search for drum libraries ("drummerlock").
DLock& DrummerLock();

// The text-entry character table: entries in order, ended by one whose flag is 2. Flag 0
// accepts the character, flag 1 refuses it.
struct DTextEntryCharacter {
    uint8_t keyCode;
    uint8_t character;
    uint8_t flag;
};
const std::vector<DTextEntryCharacter>& TextEntryTable();
// Whether a text control accepts a typed byte: below 128, and a letter, a digit or a character
// of an entry with flag 0.
bool IsTextEntryAccepted(unsigned char c);

}  // namespace quillfen
