/*
 * Carries out file, folder and path operations with Linux system calls and reports failures as
 * Win32 error codes. Most failures pass through one helper that keeps the thread's errno for
 * LastErrorText and translates it for the caller. Writes and removals also consult a simulated
 * small disk, a byte budget for one folder that is shared by all threads under a lock. Copying
 * builds on the open, read, write, sync and rename functions, and the user folder lookups build on
 * the home folder and the XDG settings.
 */
#include "platform/PlatformFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace quillfen::platform {

namespace {

// The errno of this thread's latest recorded failure. Success does not clear it, so it means
// something just after a failed call.
thread_local int tLastErrno = 0;

// Must run before anything else can change errno. It returns -1 so that functions answering with a
// descriptor or a count can return its result directly.
int Fail(int& error, const char* path = nullptr) {
    tLastErrno = errno;
    error = Win32ErrorFromErrno(errno, path);
    return -1;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can always be passed to
// a system call.
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Stops at one character, so "/" stays the root while "a//" becomes "a".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

int Win32ErrorFromErrno(int err, const char* path) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            if (path) {
                struct stat st;
                // Linux has one code where Win32 tells a missing file from a missing folder. For
                // /data/x/f the parent /data/x is examined: if it is no folder the answer is path
                // not found, otherwise file not found. Without a path the answer is file not
                // found.
                std::string parent = ParentOf(WithoutTrailingSlashes(path));
                if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return kErrorPathNotFound;
            }
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorFileExists;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EBADF:
            return kErrorInvalidHandle;
        case EROFS:
            return kErrorWriteProtect;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        case EINVAL:
            return kErrorInvalidParameter;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kErrorDiskFull;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case EIO:
            return kErrorIoDevice;
        default:
            return kErrorGenFailure;
    }
}

std::string LastErrorText() { return std::strerror(tLastErrno); }

// Mode 0 reads, 1 writes and other values do both. Returns a descriptor the caller must close, or
// -1 with error set.
int OpenFile(const std::string& path, int mode, Disposition disposition, int& error) {
    int flags = O_CLOEXEC;
    flags |= mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    switch (disposition) {
        case Disposition::OpenExisting:
            break;
        case Disposition::CreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case Disposition::CreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case Disposition::OpenAlways:
            flags |= O_CREAT;
            break;
    }
    // A 'create' empties the file whatever the mode; here that needs write access.
    if ((flags & O_TRUNC) && mode == 0) flags = (flags & ~O_RDONLY) | O_RDWR;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(error, path.c_str());
    struct stat st;
    // Linux lets a folder be opened for reading, so it is turned away here as access denied.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may itself change errno.
        errno = EACCES;
        return Fail(error);
    }
    error = 0;
    return fd;
}

int CreateExclusiveFile(const std::string& path, int& error) {
    int fd;
    do {
        // O_EXCL makes the call fail if the name exists in any form, a dangling link included, so
        // the file returned is a new one, with access for its owner alone.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(error, path.c_str());
    error = 0;
    return fd;
}

// Performs one successful read, which may bring fewer bytes than asked. 0 means the end of the
// file or a count that was not positive; -1 means failure.
int64_t ReadFile(int fd, void* buffer, int64_t count, int& error) {
    error = 0;
    if (count <= 0) return 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, static_cast<size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) return Fail(error);
    }
}

namespace {
// The simulated small disk: off unless a test turns it on, and then only a look at one atomic per
// write for every other file.
std::atomic<bool> gSmallDiskOn{false};
// Guards the folder and the remaining bytes below; the flag above is also read without it.
std::mutex gSmallDiskLock;
std::string gSmallDiskFolder;  // canonical, with a trailing '/'
int64_t gSmallDiskLeft = 0;

// The caller must hold gSmallDiskLock. The added slash lets the folder match itself and keeps
// neighbours out: with /t/small/ as the folder, /t/small and /t/small/f match but /t/smaller does
// not.
bool OnSmallDisk(const std::string& path) {
    return !gSmallDiskFolder.empty() &&
           (path + "/").compare(0, gSmallDiskFolder.size(), gSmallDiskFolder) == 0;
}
}  // namespace

// An empty folder name switches the simulation off. Otherwise the budget starts afresh, with
// negative sizes taken as zero.
void SimulateSmallDisk(const std::string& folder, int64_t bytes) {
    std::lock_guard<std::mutex> guard(gSmallDiskLock);
    gSmallDiskFolder.clear();
    gSmallDiskLeft = 0;
    if (!folder.empty()) {
        // WritableBytes compares against paths the kernel has already resolved, so links in the
        // folder name must be resolved here too. A folder that cannot be resolved is used as
        // given.
        std::string canonical = CanonicalPath(folder);
        if (canonical.empty()) canonical = folder;
        gSmallDiskFolder = canonical.back() == '/' ? canonical : canonical + "/";
        gSmallDiskLeft = std::max<int64_t>(bytes, 0);
    }
    gSmallDiskOn.store(!gSmallDiskFolder.empty());
}

// Tells how much of a write may go ahead and takes it off the budget. With 100 bytes left, a
// request for 300 gets 100, and the next one gets 0 with errno set to ENOSPC. Files elsewhere, and
// descriptors whose path cannot be found, get the full count.
int64_t WritableBytes(int fd, int64_t count) {
    if (!gSmallDiskOn.load(std::memory_order_relaxed) || count <= 0) return count;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return count;
    target[length] = '\0';
    std::lock_guard<std::mutex> guard(gSmallDiskLock);
    if (!OnSmallDisk(target)) return count;
    const int64_t allowed = std::min(count, gSmallDiskLeft);
    gSmallDiskLeft -= allowed;
    if (allowed == 0) errno = ENOSPC;
    return allowed;
}

// Repeats until everything is written or an error occurs, and returns the bytes that did go out
// instead of -1. Callers detect failure by comparing the result with count.
int64_t WriteFile(int fd, const void* buffer, int64_t count, int& error) {
    error = 0;
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t writable = WritableBytes(fd, count - done);
        if (writable <= 0) {
            // WritableBytes has set errno to ENOSPC when it grants nothing, and Fail picks that
            // up.
            Fail(error);
            break;
        }
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(writable));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(error);
            break;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno, and repeating it could loop forever, so it is
            // treated as a full disk.
            errno = ENOSPC;
            Fail(error);
            break;
        }
        done += n;
    }
    return done;
}

int64_t SeekFile(int fd, int64_t offset, int whence, int& error) {
    // 0 counts from the start and 1 from the current position; other values count from the end.
    int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), how);
    if (r < 0) return Fail(error);
    error = 0;
    return r;
}

int64_t FileSizeOf(int fd, int& error) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(error);
    error = 0;
    return st.st_size;
}

bool TruncateFile(int fd, int& error) {
    // The current position becomes the new length, and the position itself does not move. A
    // position beyond the end extends the file.
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ::ftruncate(fd, here) != 0) {
        Fail(error);
        return false;
    }
    error = 0;
    return true;
}

// Works in two passes per batch: the first starts write-back on each file, the second waits with
// fsync. The disk can thus work on many files at once instead of finishing them one by one. A
// failure skips the batches that follow.
bool SyncPaths(const std::vector<std::string>& paths) {
    // In batches, so that a song of many files stays well inside the limit of open files.
    constexpr size_t kBatch = 256;
    for (size_t first = 0; first < paths.size(); first += kBatch) {
        std::vector<int> fds;
        bool ok = true;
        for (size_t i = first; i < std::min(paths.size(), first + kBatch); ++i) {
            // Read access is enough for fsync and is the one way to open a folder, so files and
            // folders can be mixed in the list.
            const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ok = false;
                break;
            }
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fds.push_back(fd);
        }
        // Runs after a failure too, because the descriptors opened so far still have to be closed.
        for (const int fd : fds) {
            // A folder on a file system that cannot sync one answers EINVAL: nothing to wait for.
            if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
            ::close(fd);
        }
        if (!ok) return false;
    }
    return true;
}

// Keeps the order of first appearance and drops repeats: "a/x", "a/y" and "z" give "a" and ".".
// Each lookup scans the list so far, which suits a modest number of folders.
std::vector<std::string> FoldersOf(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        const size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

bool SyncFile(int fd, int& error) {
    // EINVAL comes from descriptors that do not support syncing and is taken as success.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        Fail(error);
        return false;
    }
    error = 0;
    return true;
}

// Starts writing out the whole file, a length of 0 meaning up to its end, and does not wait for
// completion. Durability still needs SyncFile.
void StartWriteBack(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool CloseFile(int fd, int& error) {
    // close() is not retried on EINTR: the descriptor is released either way on Linux.
    if (::close(fd) != 0 && errno != EINTR) {
        Fail(error);
        return false;
    }
    error = 0;
    return true;
}

// exists is set just when the lookup succeeds; on failure the reason is left for LastErrorText.
// Without followLink a link is described itself, which is the case where isLink can be true.
PathInfo StatPath(const std::string& path, bool followLink) {
    PathInfo info;
    if (path.empty()) return info;
    struct stat st;
    int r = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) {
        tLastErrno = errno;
        return info;
    }
    info.exists = true;
    info.isFolder = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.size = st.st_size;
    info.accessTime = st.st_atim.tv_sec;
    // In milliseconds, unlike the access time above in seconds: 5 s and 250,000,000 ns give 5250.
    info.modifyTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    info.owner = st.st_uid;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    info.permissions = st.st_mode & 07777;
    return info;
}

bool MakeFolder(const std::string& path, int& error) {
    // The process's umask narrows these permissions. Parent folders are not created.
    if (::mkdir(WithoutTrailingSlashes(path).c_str(), 0777) != 0) {
        Fail(error, path.c_str());
        return false;
    }
    error = 0;
    return true;
}

bool RemoveFolder(const std::string& path, int& error) {
    // rmdir takes just an empty folder, so contents are not lost through this call.
    if (::rmdir(WithoutTrailingSlashes(path).c_str()) != 0) {
        Fail(error, path.c_str());
        return false;
    }
    error = 0;
    return true;
}

bool RemoveFile(const std::string& path, int& error) {
    // On the simulated small disk a removed file gives its bytes back, as on a real one.
    int64_t freed = 0;
    std::string canonical;
    if (gSmallDiskOn.load(std::memory_order_relaxed)) {
        struct stat st;
        // Size and link count must be read before the unlink. A file with further hard links frees
        // no space when one name goes, so it gives nothing back.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            freed = st.st_size;
            // Resolving needs the file to be there still, so this cannot wait until after the
            // unlink.
            canonical = CanonicalPath(path);
        }
    }
    if (::unlink(path.c_str()) != 0) {
        Fail(error, path.c_str());
        return false;
    }
    if (freed > 0) {
        std::lock_guard<std::mutex> guard(gSmallDiskLock);
        if (OnSmallDisk(canonical)) gSmallDiskLeft += freed;
    }
    error = 0;
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, int& error) {
    // An existing target file is replaced in one step, so other processes see either the old file
    // or the new one.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        Fail(error, to.c_str());
        return false;
    }
    error = 0;
    return true;
}

// Copies into a temporary file beside the target and renames it at the end, so a failed copy
// leaves an existing target as it was.
bool CopyFile(const std::string& from, const std::string& to, int& error) {
    int in = OpenFile(from, 0, Disposition::OpenExisting, error);
    if (in < 0) return false;
    // The temporary name shares the target's folder because rename cannot cross file systems.
    // mkstemp replaces the six X's in place, hence the writable buffer.
    std::string partial = to + ".partial-XXXXXX";
    std::vector<char> name(partial.begin(), partial.end());
    name.push_back('\0');
    int out = ::mkstemp(name.data());
    if (out < 0) {
        Fail(error, to.c_str());
        ::close(in);
        return false;
    }
    struct stat st;
    // mkstemp creates the file for its owner alone, so the source's read and write bits are
    // carried over; execute bits are dropped, and 0755 becomes 0644.
    if (::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 0666);
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        int64_t n = ReadFile(in, buffer.data(), static_cast<int64_t>(buffer.size()), error);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (WriteFile(out, buffer.data(), n, error) != n) {
            ok = false;
            break;
        }
    }
    int ignored;
    ::close(in);
    // The data reaches the disk before the rename, so that the target name does not come to stand
    // for half-written contents after a power loss.
    if (ok) ok = SyncFile(out, error);
    // The descriptor is closed in any case, but its error is passed on just when nothing failed
    // earlier, so the first cause is kept.
    if (!CloseFile(out, ignored) && ok) {
        ok = false;
        error = ignored;
    }
    if (ok) ok = RenameFile(name.data(), to, error);
    if (!ok) ::unlink(name.data());
    return ok;
}

bool MakeSymlink(const std::string& target, const std::string& link, int& error) {
    // The target text is stored as given and need not exist.
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        Fail(error, link.c_str());
        return false;
    }
    error = 0;
    return true;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Only '*' (any run) and '?' (one character) are special, as in the listings the program's
// patterns were written for; brackets and backslashes in names are plain characters.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
    // Folds ASCII letters alone; bytes of multi-byte characters must match exactly, and '?' takes
    // one byte.
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // star remembers the latest '*' and resume the text position where its run ends. On a mismatch
    // the run grows by one and matching restarts behind the star. For "*ab" on "aab" the star
    // first takes nothing, fails at the second a, then takes one character and matches the rest.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Adds bare names to those already in the list, in the order the file system gives them. An empty
// folder name means the current one; on failure the list is unchanged.
bool ListFolder(const std::string& folder, const std::string& pattern,
                std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        tLastErrno = errno;
        return false;
    }
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (WildcardMatch(pattern, e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return true;
}

bool FreeDiskSpace(const std::string& path, uint64_t& bytes) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) {
        tLastErrno = errno;
        return false;
    }
    // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root, in
    // units of f_frsize.
    bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    if (gSmallDiskOn.load(std::memory_order_relaxed)) {
        const std::string canonical = CanonicalPath(path);
        std::lock_guard<std::mutex> guard(gSmallDiskLock);
        if (OnSmallDisk(canonical.empty() ? path : canonical))
            bytes = std::min(bytes, static_cast<uint64_t>(gSmallDiskLeft));
    }
    return true;
}

// Resolves links and dots to an absolute path. The path must exist; otherwise the result is empty.
std::string CanonicalPath(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string result(r);
    // realpath allocated the buffer because it was passed null, so it is released here.
    std::free(r);
    return result;
}

// Resolves the folders but leaves the last name alone, so it works for a file not yet created and
// names a link instead of its target. If /a/l points to /b, then /a/l/f gives /b/f.
std::string CanonicalParentPath(const std::string& path) {
    std::string trimmed = WithoutTrailingSlashes(path);
    size_t slash = trimmed.find_last_of('/');
    std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // The root, "." and ".." have no last name to keep, so the whole path is resolved.
    if (leaf.empty() || leaf == "." || leaf == "..") return CanonicalPath(trimmed);
    std::string parent = CanonicalPath(ParentOf(trimmed));
    if (parent.empty()) return {};
    return parent == "/" ? "/" + leaf : parent + "/" + leaf;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length it returns sets the end of the string.
    return std::string(buffer, static_cast<size_t>(n));
}

// A non-empty HOME wins over the user database, and the root folder is the last resort.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "/";
    return "/";
}

namespace {

// XDG_<NAME>_DIR from the environment, else from the user's user-dirs.dirs file.
std::string XdgUserDir(const char* name, const std::string& fallback) {
    std::string key = std::string("XDG_") + name + "_DIR";
    if (const char* v = std::getenv(key.c_str()); v && *v) return v;
    // The Config case reads no user-dirs file, so this call back into UserFolderPath does not
    // recurse further.
    std::string config = UserFolderPath(UserFolder::Config);
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The file writes paths relative to home: "$HOME/Tunes" loses its quotes above, and with
        // home /home/u becomes /home/u/Tunes. Values that are not absolute after this are passed
        // over.
        if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return fallback;
}

}  // namespace

std::string UserFolderPath(UserFolder which) {
    const std::string home = HomeFolder();
    switch (which) {
        case UserFolder::Profile:
            return home;
        case UserFolder::Config:
            // A relative value is ignored and the default under home applies; the data folder
            // follows the same rule.
            if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v == '/') return v;
            return home + "/.config";
        case UserFolder::Data:
            if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/') return v;
            return home + "/.local/share";
        case UserFolder::Documents:
            return XdgUserDir("DOCUMENTS", home + "/Documents");
        case UserFolder::Music:
            return XdgUserDir("MUSIC", home + "/Music");
    }
    return home;
}

std::string SystemTempFolder() {
    // The first variable that holds an absolute path wins, in this order.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        if (const char* v = std::getenv(name); v && *v == '/') return v;
    }
    return "/tmp";
}

uint32_t CurrentUser() { return ::geteuid(); }

// Succeeds when the folder, new or already there, belongs to the effective user and is closed to
// group and others.
bool EnsurePrivateFolder(const std::string& path) {
    std::string p = WithoutTrailingSlashes(path);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        tLastErrno = errno;
        return false;
    }
    // Ownership and permissions are examined and changed through this descriptor, so they concern
    // one and the same folder even if the name is changed meanwhile. A link in its place is
    // refused.
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        tLastErrno = errno;
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Just a folder with group or other bits is changed: 0755 becomes 0700, while 0500 stays as it
    // is.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// getrandom may deliver fewer bytes than asked, so the loop continues behind what has arrived.
// After false the buffer may be partly filled and must not be used.
bool RandomBytes(void* buffer, size_t count) {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = ::getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void* AllocateRing(size_t bytes) {
    if (bytes == 0) return nullptr;
    // MAP_POPULATE brings the pages in now, so that first use of the ring does not wait for page
    // faults. The memory starts zeroed.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// bytes must be the size given to AllocateRing, since munmap keeps no record of it. Null is
// accepted.
void FreeRing(void* memory, size_t bytes) {
    if (memory) ::munmap(memory, bytes);
}

}  // namespace quillfen::platform
