#pragma once
// Files and folders over POSIX, in the shape the framework's file code expects: open dispositions
// like the Win32 ones, and failures reported as the Win32 error codes the framework's texts print
// (2 file not found, 3 path not found, 5 access denied, 80 file exists, 112 disk full ...).
// Paths are plain "/" paths. Nothing here throws; every call answers its error code.

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::platform {

// Win32 error codes used by the framework's failure texts.
enum : int {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorWriteProtect = 19,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorDirNotEmpty = 145,
    kErrorFilenameTooLong = 206,
    kErrorIoDevice = 1117,
};

// The Win32 code for an errno value; 'path' (when given) tells a missing file from a missing
// folder on ENOENT.
int Win32ErrorFromErrno(int err, const char* path = nullptr);
// The system's message text for the errno behind the last failure on this thread.
std::string LastErrorText();

enum class Disposition { OpenExisting, CreateNew, CreateAlways, OpenAlways };

// mode 0 read, 1 write, 2 read and write. Answers a descriptor, or -1 with 'error' set.
int OpenFile(const std::string& path, int mode, Disposition disposition, int& error);
// Creates a new file exclusively (never through a link), mode 0600.
int CreateExclusiveFile(const std::string& path, int& error);
// Reads up to 'count' bytes, retrying interrupted calls: bytes read, 0 at the end, -1 on error.
int64_t ReadFile(int fd, void* buffer, int64_t count, int& error);
// Writes all of 'count' unless the system fails: answers the bytes written; fewer than 'count'
// means 'error' is set (112 when the disk is full).
int64_t WriteFile(int fd, const void* buffer, int64_t count, int& error);
// whence 0 start, 1 current, 2 end. -1 with 'error' set on failure.
int64_t SeekFile(int fd, int64_t offset, int whence, int& error);
int64_t FileSizeOf(int fd, int& error);
// Cuts the file at its current position.
bool TruncateFile(int fd, int& error);
bool SyncFile(int fd, int& error);
// Starts the disk on the file's written data without waiting for it: a sync later waits only for
// what is still under way. Nothing is reported; the sync that follows reports any failure.
void StartWriteBack(int fd);
// Makes each of 'paths' durable (a file's data and size, a folder's names): the write-back of all
// is started before the first is waited for, so many files written together cost about one disk
// round trip, and nothing else on the file system is waited for. False when one failed.
bool SyncPaths(const std::vector<std::string>& paths);
// The folders that hold 'paths', each once: what to sync once files were created or renamed.
std::vector<std::string> FoldersOf(const std::vector<std::string>& paths);
bool CloseFile(int fd, int& error);

struct PathInfo {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;
    int64_t size = 0;
    int64_t accessTime = 0;  // seconds since 1970
    int64_t modifyTime = 0;  // milliseconds since 1970
    uint32_t owner = 0;
    uint32_t permissions = 0;
};
// Never follows a final link when 'followLink' is false.
PathInfo StatPath(const std::string& path, bool followLink = true);

bool MakeFolder(const std::string& path, int& error);
bool RemoveFolder(const std::string& path, int& error);
// Removes a file or a link itself (never its target).
bool RemoveFile(const std::string& path, int& error);
// Copies a file's bytes to 'to' (replacing it) through a sibling temporary file renamed into
// place, so a failed copy never leaves a half-written target.
bool CopyFile(const std::string& from, const std::string& to, int& error);
// Replaces 'to' by 'from' in one step (same file system only).
bool RenameFile(const std::string& from, const std::string& to, int& error);
bool MakeSymlink(const std::string& target, const std::string& link, int& error);

// Names in 'folder' that match the shell wildcard 'pattern' (case-insensitive, as the framework's
// listings have always matched), in the order the file system gives them; "." and ".." left out.
bool ListFolder(const std::string& folder, const std::string& pattern,
                std::vector<std::string>& names);
bool HasWildcard(const std::string& text);
// Case-insensitive wildcard match over the whole text; '*' spans '/'.
bool WildcardMatch(const std::string& pattern, const std::string& text);

// Free bytes available to the caller on the volume of 'path'; false when unknown.
bool FreeDiskSpace(const std::string& path, uint64_t& bytes);

// Tests: a small disk in this process, without mounting one. Files below 'folder' (an existing
// folder) take 'bytes' more bytes in all; the write that goes past fails as a full disk does
// (ENOSPC, after the part that still fits), and FreeDiskSpace of a path below answers what is
// left. Every write of the program passes here (WriteFile, the archive writer), so every job
// meets the full disk as it would a real one. An empty folder ends the simulation.
void SimulateSmallDisk(const std::string& folder, int64_t bytes);
// The bytes of 'count' that a write to 'fd' may put on the disk now (all of them unless a small
// disk is simulated and 'fd' is a file below it); errno is ENOSPC when that is none.
int64_t WritableBytes(int fd, int64_t count);

// The canonical form of an existing path, links resolved ("" when it cannot be resolved).
std::string CanonicalPath(const std::string& path);
// The canonical form of a path whose last component need not exist and is never followed: the
// parent folder is resolved, the last component kept as it stands.
std::string CanonicalParentPath(const std::string& path);

// The program file, the user's home, user folders and the system temporary folder. Each honours
// its environment variable first so tests can point them elsewhere.
std::string ExecutablePath();
std::string HomeFolder();
enum class UserFolder { Documents, Music, Config, Data, Profile };
std::string UserFolderPath(UserFolder which);
std::string SystemTempFolder();
// A folder only this user may enter: created 0700 when missing; an existing one must be a real
// folder (not a link) owned by this user, and is narrowed to 0700. False when it cannot be made so.
bool EnsurePrivateFolder(const std::string& path);
uint32_t CurrentUser();

// Cryptographic randomness from the system; false only if the kernel refuses.
bool RandomBytes(void* buffer, size_t count);

// Page-committed memory for the buffered streams' rings: touched at once so the audio thread
// never faults pages in.
void* AllocateRing(size_t bytes);
void FreeRing(void* memory, size_t bytes);

}  // namespace quillfen::platform
