#pragma once
// The program's path functions: path text rules, tests that see into zip archives and out to
// URLs, listing, copying and guarded deletion, whole-content reads and writes, and the user
// folders of the program.
//
// Path forms: internal paths use "/" and folders end with "/". An archive path is a zip file's
// path, "?" and an entry name ("skin.zip?icons/play.png"); with nothing after the "?" it names the
// archive's root. A path that begins with "http://", "http:" or ".net.path." is a URL. On this
// system the native form is the internal form: ToNative and FromNative change nothing.
//
// Deletion is guarded: only files below the run's temporary-items folder or inside a folder named
// "com.lutemill.caches.rcs" or "com.lutemill.caches.lnk" are removed. Paths are compared in
// canonical form, piece by piece, so ".." and links cannot lead a delete elsewhere, and a link is
// removed itself, never followed.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/DMessage.h"
#include "core/DString.h"

namespace quillfen {

class DStream;

namespace DPath {

// Text returned in place of a folder that cannot be determined.
extern const char* const kNoSuchPath;  // "error.NotSuchPath"

// Path text (no file-system access).
DString ToNative(const DString& path);
DString FromNative(const DString& path);
DString LeafName(const DString& path);
DString BaseName(const DString& path);
DString Extension(const DString& path);
DString ParentFolder(const DString& path);
DString WithTrailingSlash(const DString& path);
DString Absolute(const DString& path);
bool IsURL(const DString& path);

// Tests and properties.
bool Exists(const DString& path);
bool IsFile(const DString& path);
bool IsFolder(const DString& path);
bool IsArchiveRoot(const DString& path);
DString ItemName(const DString& path);
// Archive entries answer their uncompressed size.
int64_t FileSize(const DString& path);
int64_t LastAccessTime(const DString& path);
// Raises "GetDiskFreeSpaceEx failed!" when the volume cannot be asked.
uint64_t FreeDiskSpace(const DString& path);
bool IsWritableFolder(const DString& path);

// Changes. False on failure, nothing raised.
bool CreateFolder(const DString& path);
bool CreateEmptyFile(const DString& path);
bool Copy(const DString& from, const DString& to);
bool Move(const DString& from, const DString& to);
bool Delete(const DString& path);
bool IsSafeToDelete(const DString& path);
// A symbolic link 'name' in 'folder' to 'target'.
bool CreateShortcut(const DString& target, const DString& folder, const DString& name);

// Listing: appends the paths a pattern matches.
void List(const DString& pattern, DStringList& list);
void ListRecursive(const DString& pattern, DStringList& list);

// Whole contents.
// A new read stream owned by the caller, or null; a missing plain file raises the open error.
std::unique_ptr<DStream> OpenStream(const DString& path);
void ReadText(const DString& path, DString& text);
DString ReadTextFile(const DString& path);
// Copies a stream from its position to a plain path (written aside and renamed into place, so an
// existing file is replaced only by a complete one) or into an archive entry. Raises on a failed
// write; false for a path that is neither.
bool WriteStreamToPath(const DString& path, DStream& stream);
// A new hidden name beside 'path' for a file written aside and renamed over it once complete.
DString PartialPathBeside(const DString& path);
// Renames a finished partial file over 'path'; raises "Error creating file: ..." and removes the
// partial file when the system refuses.
void PlacePartialFile(const DString& partial, const DString& path);
// Removes a partial file that will not be placed (only a name PartialPathBeside made).
void DiscardPartialFile(const DString& partial);
bool WriteTextToPath(const DString& path, const DString& text);
// Writes each text to its plain path as WriteTextToPath does, but all of them aside first and
// synced together before they are renamed into place. Raises on a failed write (no partial file
// is left); false, with nothing written, when a path is not a plain file path.
bool WriteTextsToPaths(const std::vector<std::pair<DString, DString>>& files);
// Messages as meta text.
bool MessageToPath(const DString& path, const DMessagePtr& message);
// Raises "DPath::MessageFromStream bad meta data found in memory" on bad meta text.
DMessagePtr MessageFromStream(DStream& stream);
// Bad meta text gives a message with code 1 and the string "badmetadata" = the path.
DMessagePtr MessageFromPath(const DString& path);

// User folders (each ends with "/").
DString ApplicationPath();
DString ApplicationFileName();
DString ResourcesPath();
DString EnsureResourcesPath();
DString BuiltInDrummersPath();
DString ProgramFilesPath();
DString UserProfilePath();
DString MusicPath();
DString DocumentsPath();
DString UserAppDataPath();
DString CommonAppDataPath();
DString TempDataPath();
DString SharedMakerPath();
bool EnsureSharedMakerPath(const DString& unused);
DString CommonMakerPath();
DString PersonalizedMakerPath();
DString MakerDocumentsPath();
DString ProductDocumentsPath();
DString SongsPath();
DString RiffsPath();
DString BackupPresetsPath();
DString EffectPresetsPath();
DString ExportPath();
DString LogsPath();
DString VSTPluginSettingsPath();
DString AUPluginSettingsPath();
// The run's temporary-items folder: private to this user (0700, owned, not a link).
DString TemporaryItemsPath();
DString DrumPacksPath();

// Temporary files and exports.
DString NewTemporaryFilePath();
// Created exclusively, so no other process can have placed a file or link there first.
DString NewTemporaryFile();
// Empty for a name or subfolder that would leave the export folder.
DString NewExportFile(const DString& name, const DString& subfolder);
DString NewLogFile(const DString& name);

// The folder preferences "TempPath" and "IDPath".
DString TempPathPreference(bool& found);
DString DrumPacksPreferencePath(bool& found);
bool SelectTempPath(const DString& path, bool& cleared);
bool SelectDrumPacksPath(const DString& path, bool& cleared);
void ClearTempPathPreference();
void ClearDrumPacksPreference();

// The folder preferences live in the preferences node (DPreferences). A store installed here
// takes its place (tests); 'get' answers false when there is no such key.
struct PreferenceStore {
    bool (*get)(const DString& key, DString& value) = nullptr;
    void (*set)(const DString& key, const DString& value) = nullptr;
};
void SetPreferenceStore(const PreferenceStore& store);

// Search paths of drum packs and metronome sounds.
void InitSearchPaths();
void AddGroovecrateFolder(const DString& folder);
void AddMetronomeFolder(const DString& folder);
bool FindDrumPack(const DString& name, DString& path);
bool FindMetronome(const DString& name, DString& path);
bool ListMetronomes(DStringList& names);
// The "name" of the pack's "drum.meta" descriptor, else the pack's base name; empty when the
// pack does not exist.
DString DrumName(const DString& drum);

// Tests only: forgets every remembered folder so the next call computes it again.
void ForgetRememberedFolders();

}  // namespace DPath
}  // namespace quillfen
