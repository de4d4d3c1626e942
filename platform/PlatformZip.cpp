#include "platform/PlatformZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/PlatformFiles.h"

namespace quillfen::platform {

namespace {

// The kit copies an entry's data in 8 KiB pieces. Its own file sources turn each piece into a
// system call of its own; these read and write through blocks of this size instead.
constexpr size_t kBlockBytes = 4 << 20;

// A block left uninitialised: every byte of it is written before it is read, and zeroing 4 MiB
// for each of a song's hundreds of layer files cost more than copying them.
using Block = std::unique_ptr<char[]>;
Block MakeBlock() { return Block(new char[kBlockBytes]); }

// One read block for the file sources of an archive. The kit reads its entries one after the
// other (each opened, read to its end and closed before the next), so one block serves them all;
// a source that finds it taken (a kit that read two at once) reads through a block of its own.
struct SharedBlock {
    Block block;
    bool taken = false;
};

}  // namespace

struct ZipArchive::Impl {
    zip_t* zip = nullptr;
    // The one entry kept open for sequential reads.
    zip_file_t* openFile = nullptr;
    int64_t openIndex = -1;
    uint64_t openPosition = 0;
    // The open entry's declared size, and whether its data was seen to end exactly there.
    uint64_t openSize = 0;
    bool openEndChecked = false;
    std::string lastError;
    // What extracting entries without their own sync wrote: files, then the folders whose names
    // changed.
    std::vector<std::string> unsyncedFiles, unsyncedFolders;
    std::vector<char> extractBuffer;
    // The read block of the file sources added since the archive was opened.
    std::shared_ptr<SharedBlock> sourceBlock;

    void FolderChanged(const std::string& folder) {
        if (std::find(unsyncedFolders.begin(), unsyncedFolders.end(), folder) ==
            unsyncedFolders.end())
            unsyncedFolders.push_back(folder);
    }
};

namespace {

zip_int64_t Failed(zip_error_t& error, int code, int systemError = 0) {
    zip_error_set(&error, code, systemError);
    return -1;
}

// A file on disk as an entry's data: what the kit's file source reports (size, time, the unix
// attributes), read through large blocks.
struct FileSource {
    FileSource(std::string path, std::shared_ptr<SharedBlock> shared)
        : path(std::move(path)), shared(std::move(shared)) {
        zip_error_init(&error);
    }
    ~FileSource() {
        if (fd >= 0) ::close(fd);
        Release();
        zip_error_fini(&error);
    }

    // The shared block while this source is open and reading, else one of its own.
    char* Buffer() {
        if (buffer) return buffer;
        if (!shared->taken) {
            shared->taken = leased = true;
            if (!shared->block) shared->block = MakeBlock();
            buffer = shared->block.get();
        } else {
            own = MakeBlock();
            buffer = own.get();
        }
        return buffer;
    }
    void Release() {
        if (leased) shared->taken = false;
        leased = false;
        own.reset();
        buffer = nullptr;
        start = end = 0;
    }

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        auto* self = static_cast<FileSource*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                if (self->fd < 0) self->fd = ::open(self->path.c_str(), O_RDONLY | O_CLOEXEC);
                if (self->fd < 0) return Failed(self->error, ZIP_ER_OPEN, errno);
                self->start = self->end = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return self->Read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE:
                if (self->fd >= 0) ::close(self->fd);
                self->fd = -1;
                self->Release();
                return 0;
            case ZIP_SOURCE_STAT: {
                struct stat info;
                if (::stat(self->path.c_str(), &info) != 0)
                    return Failed(self->error, ZIP_ER_READ, errno);
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
                if (!st) return -1;
                zip_stat_init(st);
                st->mtime = info.st_mtime;
                st->valid |= ZIP_STAT_MTIME;
                if (S_ISREG(info.st_mode)) {
                    st->size = static_cast<zip_uint64_t>(info.st_size);
                    st->valid |= ZIP_STAT_SIZE;
                }
                return sizeof(*st);
            }
            case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
                struct stat info;
                if (::stat(self->path.c_str(), &info) != 0)
                    return Failed(self->error, ZIP_ER_READ, errno);
                auto* attributes =
                    ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &self->error);
                if (!attributes) return -1;
                zip_file_attributes_init(attributes);
                attributes->valid =
                    ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
                attributes->host_system = ZIP_OPSYS_UNIX;
                attributes->external_file_attributes =
                    (static_cast<zip_uint32_t>(info.st_mode) << 16) |
                    ((info.st_mode & S_IWUSR) ? 0 : 1);
                return sizeof(*attributes);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_FREE:
                delete self;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
            default:
                return Failed(self->error, ZIP_ER_OPNOTSUPP);
        }
    }

    zip_int64_t Read(char* out, zip_uint64_t length) {
        zip_uint64_t done = 0;
        while (done < length) {
            if (start == end) {
                ssize_t n = ::read(fd, Buffer(), kBlockBytes);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return Failed(error, ZIP_ER_READ, errno);
                if (n == 0) break;
                start = 0;
                end = static_cast<size_t>(n);
            }
            const size_t step = std::min<zip_uint64_t>(end - start, length - done);
            std::memcpy(out + done, buffer + start, step);
            start += step;
            done += step;
        }
        return static_cast<zip_int64_t>(done);
    }

    std::string path;
    int fd = -1;
    std::shared_ptr<SharedBlock> shared;
    Block own;
    char* buffer = nullptr;
    bool leased = false;
    size_t start = 0, end = 0;
    zip_error_t error;
};

// Closes 'fd' on a thread of its own: the last reference to a file that was unlinked or
// replaced frees its blocks as it goes, which takes a while for a large file. Inline when no
// thread can be had.
void ReleaseInBackground(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (...) {
        ::close(fd);
    }
}

}  // namespace

// The archive being created: written beside the target under a fresh name through large
// blocks, whose write-back starts as each one leaves; on commit synced, renamed over the target
// and the rename synced with its folder. A failure or a discard leaves the target as it was.
struct ZipArchive::DurableTarget {
    explicit DurableTarget(std::string path) : target(std::move(path)) { zip_error_init(&error); }
    ~DurableTarget() {
        Abandon();
        zip_error_fini(&error);
    }

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        auto* self = static_cast<DurableTarget*>(user);
        switch (cmd) {
            case ZIP_SOURCE_STAT:
                // Always a new archive: whatever is at the target is replaced on commit.
                return Failed(self->error, ZIP_ER_READ, ENOENT);
            case ZIP_SOURCE_BEGIN_WRITE:
                return self->Begin() ? 0 : -1;
            case ZIP_SOURCE_WRITE:
                return self->Write(static_cast<const char*>(data), length) ? zip_int64_t(length)
                                                                           : -1;
            case ZIP_SOURCE_SEEK_WRITE: {
                const zip_int64_t to = zip_source_seek_compute_offset(self->position, self->size,
                                                                      data, length, &self->error);
                if (to < 0) return -1;
                self->position = static_cast<uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(self->position);
            case ZIP_SOURCE_COMMIT_WRITE:
                return self->Commit() ? 0 : -1;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                self->Abandon();
                return 0;
            case ZIP_SOURCE_REMOVE:
                // An archive left without entries: the kit's own file source removes the file.
                if (::unlink(self->target.c_str()) != 0 && errno != ENOENT)
                    return Failed(self->error, ZIP_ER_REMOVE, errno);
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_FREE:
                delete self;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                    ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                    ZIP_SOURCE_REMOVE, -1);
            default:
                // Nothing is ever read back: the archive is always new.
                return Failed(self->error, ZIP_ER_OPNOTSUPP);
        }
    }

    bool Begin() {
        Abandon();
        const size_t slash = target.rfind('/');
        folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            uint32_t r = 0;
            RandomBytes(&r, sizeof r);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", r);
            temporary = (slash == std::string::npos ? std::string() : folder) + "." + leaf +
                        ".partial-" + suffix;
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            temporary.clear();
            return Fail(ZIP_ER_TMPOPEN, errno);
        }
        if (!buffer) buffer = MakeBlock();
        bufferStart = bufferLength = position = size = 0;
        return true;
    }

    bool Fail(int code, int systemError) {
        zip_error_set(&error, code, systemError);
        return false;
    }

    bool Write(const char* data, uint64_t length) {
        if (fd < 0) return Fail(ZIP_ER_INTERNAL, 0);
        while (length > 0) {
            // Within the block or just past what it holds (the kit goes back once per entry to
            // complete its header, and on from the end afterwards).
            if (position < bufferStart || position > bufferStart + bufferLength ||
                position - bufferStart == kBlockBytes) {
                if (!Flush()) return false;
                bufferStart = position;
            }
            const uint64_t at = position - bufferStart;
            const uint64_t step = std::min<uint64_t>(kBlockBytes - at, length);
            std::memcpy(buffer.get() + at, data, step);
            bufferLength = std::max<uint64_t>(bufferLength, at + step);
            position += step;
            data += step;
            length -= step;
            size = std::max(size, position);
        }
        return true;
    }

    bool Flush() {
        uint64_t done = 0;
        while (done < bufferLength) {
            const int64_t writable = WritableBytes(fd, static_cast<int64_t>(bufferLength - done));
            const ssize_t n = writable <= 0
                                  ? -1
                                  : ::pwrite(fd, buffer.get() + done, static_cast<size_t>(writable),
                                             static_cast<off_t>(bufferStart + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            done += static_cast<uint64_t>(n);
        }
        // The disk starts on this block while the next one is made: the sync at the end waits
        // only for what is still under way.
        if (bufferLength > 0)
            ::sync_file_range(fd, static_cast<off_t>(bufferStart), static_cast<off_t>(bufferLength),
                              SYNC_FILE_RANGE_WRITE);
        bufferStart += bufferLength;
        bufferLength = 0;
        return true;
    }

    bool Commit() {
        if (fd < 0) return Fail(ZIP_ER_INTERNAL, 0);
        bool ok = Flush();
        if (ok && ::fsync(fd) != 0) ok = Fail(ZIP_ER_WRITE, errno);
        if (ok && ::close(std::exchange(fd, -1)) != 0) ok = Fail(ZIP_ER_CLOSE, errno);
        // The archive replaced is held open across the rename: its blocks are given back to the
        // file system when its last reference goes, which for a song is some 40 ms a 100 MB.
        // That is left to a thread of its own rather than to the save waiting on it.
        const int replaced = ok ? ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = Fail(ZIP_ER_RENAME, errno);
        if (!ok) {
            if (replaced >= 0) ::close(replaced);
            Abandon();
            return false;
        }
        temporary.clear();
        buffer.reset();
        // The new name lasts only once the folder that holds it is on the disk.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) ok = Fail(ZIP_ER_WRITE, errno);
        if (dir >= 0) {
            ok = ::fsync(dir) == 0 || errno == EINVAL || Fail(ZIP_ER_WRITE, errno);
            ::close(dir);
        }
        if (replaced >= 0) ReleaseInBackground(replaced);
        return ok;
    }

    void Abandon() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
        if (!temporary.empty()) ::unlink(temporary.c_str());
        temporary.clear();
        buffer.reset();
    }

    std::string target, folder, temporary;
    int fd = -1;
    Block buffer;
    uint64_t bufferStart = 0, bufferLength = 0, position = 0, size = 0;
    zip_error_t error;
};

ZipArchive::ZipArchive() : mImpl(std::make_unique<Impl>()) {}

ZipArchive::~ZipArchive() { Discard(); }

bool ZipArchive::Open(const std::string& path, Mode mode, std::string* error) {
    Discard();
    zip_t* z = nullptr;
    zip_error_t e;
    zip_error_init(&e);
    if (mode == Mode::Create) {
        // The kit writes a new archive in small pieces and renames it into place unsynced: here
        // it writes through large blocks beside the target, which gets it only once it is on
        // the disk.
        zip_source_t* target =
            zip_source_function_create(DurableTarget::Callback, new DurableTarget(path), &e);
        if (target) {
            z = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &e);
            if (!z) zip_source_free(target);
        }
    } else {
        int code = 0;
        z = zip_open(path.c_str(), mode == Mode::ReadOnly ? ZIP_RDONLY : ZIP_CREATE, &code);
        if (!z) zip_error_set(&e, code, errno);
    }
    if (!z) {
        if (error) *error = zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    zip_error_fini(&e);
    mImpl->zip = z;
    mPath = path;
    return true;
}

void ZipArchive::CloseOpenEntry() {
    if (mImpl->openFile) zip_fclose(mImpl->openFile);
    mImpl->openFile = nullptr;
    mImpl->openIndex = -1;
    mImpl->openPosition = 0;
    mImpl->openSize = 0;
    mImpl->openEndChecked = false;
}

bool ZipArchive::Close() {
    if (!mImpl->zip) return false;
    CloseOpenEntry();
    bool ok = zip_close(mImpl->zip) == 0;
    if (!ok) zip_discard(mImpl->zip);
    mImpl->zip = nullptr;
    mImpl->sourceBlock.reset();
    return ok;
}

void ZipArchive::Discard() {
    if (!mImpl || !mImpl->zip) return;
    CloseOpenEntry();
    zip_discard(mImpl->zip);
    mImpl->zip = nullptr;
    mImpl->sourceBlock.reset();
}

bool ZipArchive::IsOpen() const { return mImpl->zip != nullptr; }

int64_t ZipArchive::EntryCount() const {
    if (!mImpl->zip) return 0;
    return zip_get_num_entries(mImpl->zip, 0);
}

int64_t ZipArchive::FindEntry(const std::string& name, bool ignoreCase) const {
    if (!mImpl->zip) return -1;
    return zip_name_locate(mImpl->zip, name.c_str(), ignoreCase ? ZIP_FL_NOCASE : 0);
}

bool ZipArchive::GetEntryInfo(int64_t index, EntryInfo& info) const {
    if (!mImpl->zip || index < 0) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(mImpl->zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) return false;
    if (!(st.valid & ZIP_STAT_NAME) || !st.name) return false;
    info.name = st.name;
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
    info.isFolder = !info.name.empty() && info.name.back() == '/';
    info.isLink = false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(mImpl->zip, static_cast<zip_uint64_t>(index), 0, &opsys,
                                         &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        mode_t m = static_cast<mode_t>(attributes >> 16);
        if (S_ISLNK(m)) info.isLink = true;
        // Anything but plain files and folders (devices, fifos) is treated like a link: not unpacked.
        if ((m & S_IFMT) != 0 && !S_ISREG(m) && !S_ISDIR(m)) info.isLink = true;
        if (S_ISDIR(m)) info.isFolder = true;
    }
    return true;
}

void ZipArchive::FindMatching(const std::string& pattern, std::vector<int64_t>& indices) const {
    int64_t n = EntryCount();
    for (int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(mImpl->zip, static_cast<zip_uint64_t>(i), 0);
        if (name && WildcardMatch(pattern, name)) indices.push_back(i);
    }
}

const std::string& ZipArchive::LastError() const { return mImpl->lastError; }

namespace {

std::string Overran(const std::string& name, uint64_t size) {
    return "the entry " + name + " holds more than its declared " + std::to_string(size) + " bytes";
}

}  // namespace

int64_t ZipArchive::ReadEntry(int64_t index, uint64_t position, void* buffer, int64_t count) {
    if (!mImpl->zip || index < 0 || count < 0) return -1;
    if (count == 0) return 0;
    const auto failed = [this](std::string why) {
        CloseOpenEntry();
        mImpl->lastError = std::move(why);
        return int64_t(-1);
    };
    if (mImpl->openIndex != index || mImpl->openPosition > position) {
        CloseOpenEntry();
        EntryInfo info;
        if (!GetEntryInfo(index, info)) return failed("unreadable entry");
        mImpl->openFile = zip_fopen_index(mImpl->zip, static_cast<zip_uint64_t>(index), 0);
        if (!mImpl->openFile) return failed("cannot open the entry " + info.name);
        mImpl->openIndex = index;
        mImpl->openSize = info.size;
    }
    const uint64_t size = mImpl->openSize;
    // The kit checks an entry's size and checksum only once its data ends: the reads stop at the
    // declared size and ask for one byte more, which must find the end.
    const auto checkEnd = [this, index, size, &failed]() -> bool {
        if (mImpl->openEndChecked) return true;
        char extra = 0;
        const zip_int64_t n = zip_fread(mImpl->openFile, &extra, 1);
        if (n == 0) {
            mImpl->openEndChecked = true;
            return true;
        }
        const char* name = zip_get_name(mImpl->zip, static_cast<zip_uint64_t>(index), 0);
        failed(n > 0 ? Overran(name ? name : "", size)
                     : "the data of the entry " + std::string(name ? name : "") + " is damaged");
        return false;
    };
    // Skipping forward decompresses and drops what lies before the position.
    char scratch[16384];
    const uint64_t target = std::min(position, size);
    while (mImpl->openPosition < target) {
        uint64_t step = std::min<uint64_t>(sizeof scratch, target - mImpl->openPosition);
        zip_int64_t n = zip_fread(mImpl->openFile, scratch, step);
        if (n < 0) return failed("the entry's data is damaged");
        if (n == 0) return failed("the entry's data ends before its declared size");
        mImpl->openPosition += static_cast<uint64_t>(n);
    }
    if (position >= size) {
        if (position == size && !checkEnd()) return -1;
        return 0;  // the position lies at or past the end
    }
    const int64_t wanted = int64_t(std::min<uint64_t>(uint64_t(count), size - position));
    int64_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < wanted) {
        zip_int64_t n =
            zip_fread(mImpl->openFile, out + done, static_cast<zip_uint64_t>(wanted - done));
        if (n < 0) return failed("the entry's data is damaged");
        if (n == 0) break;
        done += n;
        mImpl->openPosition += static_cast<uint64_t>(n);
    }
    if (mImpl->openPosition == size && !checkEnd()) return -1;
    return done;
}

namespace {

bool SetCompression(zip_t* z, zip_int64_t index, int level) {
    if (level == 0)
        return zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
    if (level < 0)
        return zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFAULT, 0) ==
               0;
    return zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                    static_cast<zip_uint32_t>(std::min(level, 9))) == 0;
}

// Adds the source as the entry (replacing one of the same name); the archive owns the source
// once it is added, else it is freed here.
bool AddSource(zip_t* z, const std::string& entryName, zip_source_t* source, int level) {
    zip_int64_t index =
        zip_file_add(z, entryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return SetCompression(z, index, level);
}

}  // namespace

bool ZipArchive::AddFile(const std::string& sourcePath, const std::string& entryName, int level) {
    if (!mImpl->zip) return false;
    CloseOpenEntry();
    zip_error_t error;
    zip_error_init(&error);
    if (!mImpl->sourceBlock) mImpl->sourceBlock = std::make_shared<SharedBlock>();
    zip_source_t* source = zip_source_function_create(
        FileSource::Callback, new FileSource(sourcePath, mImpl->sourceBlock), &error);
    zip_error_fini(&error);
    if (!source) return false;
    return AddSource(mImpl->zip, entryName, source, level);
}

bool ZipArchive::AddBytes(const std::string& entryName, const void* data, size_t size, int level) {
    if (!mImpl->zip) return false;
    CloseOpenEntry();
    void* copy = nullptr;
    if (size > 0) {
        copy = std::malloc(size);
        if (!copy) return false;
        std::memcpy(copy, data, size);
    }
    zip_source_t* source = zip_source_buffer(mImpl->zip, copy, size, 1);
    if (!source) {
        std::free(copy);
        return false;
    }
    return AddSource(mImpl->zip, entryName, source, level);
}

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    // A drive letter is as absolute as a leading "/" to whoever made the archive.
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start < name.size()) {
        size_t slash = name.find('/', start);
        std::string piece =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos || slash + 1 == name.size();
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (last) break;
        start = slash + 1;
    }
    return true;
}

std::vector<std::string> ZipArchive::TakeUnsynced() {
    std::vector<std::string> paths = std::move(mImpl->unsyncedFiles);
    paths.insert(paths.end(), mImpl->unsyncedFolders.begin(), mImpl->unsyncedFolders.end());
    mImpl->unsyncedFiles.clear();
    mImpl->unsyncedFolders.clear();
    return paths;
}

namespace {

bool Why(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Walks into (creating when missing) one folder level below 'dir' without following a link.
int EnterFolder(int dir, const std::string& piece, bool& made) {
    made = ::mkdirat(dir, piece.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return -1;
    return ::openat(dir, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool ZipArchive::ExtractEntry(int64_t index, const std::string& folder, std::string* why,
                              bool sync) {
    EntryInfo info;
    if (!GetEntryInfo(index, info)) return Why(why, "unreadable entry");
    // Archives made on Windows separate folders with a backslash: both are separators here, so the
    // same safety rules hold for either spelling.
    std::replace(info.name.begin(), info.name.end(), '\\', '/');
    if (!info.name.empty() && info.name.back() == '/') info.isFolder = true;
    if (!IsSafeEntryName(info.name)) return Why(why, "unsafe entry name: " + info.name);
    if (info.isLink) return Why(why, "entry is a link: " + info.name);

    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < info.name.size()) {
        size_t slash = info.name.find('/', start);
        if (slash == std::string::npos) slash = info.name.size();
        pieces.push_back(info.name.substr(start, slash - start));
        start = slash + 1;
    }
    bool folderEntry = info.isFolder;
    std::string leaf;
    if (!folderEntry) {
        leaf = pieces.back();
        pieces.pop_back();
    }

    std::string root = folder.empty() ? "." : folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    ::mkdir(root.c_str(), 0777);
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Why(why, "target folder cannot be opened");
    std::string dirPath = root;
    for (const std::string& piece : pieces) {
        bool made = false;
        int next = EnterFolder(dir, piece, made);
        ::close(dir);
        if (next < 0) return Why(why, "cannot make folder " + piece + " (or it is a link)");
        if (made && !sync) mImpl->FolderChanged(dirPath);
        dirPath += "/" + piece;
        dir = next;
    }
    if (folderEntry) {
        ::close(dir);
        return true;
    }

    // Written aside under a fresh name and renamed over the leaf, so a failure never leaves a
    // truncated file where a good one was, and a link at the leaf is replaced, not followed.
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        uint32_t r = 0;
        RandomBytes(&r, sizeof r);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", r);
        temp = ".unpack-" + std::string(suffix);
        out =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        ::close(dir);
        return Why(why, "cannot create file for " + info.name);
    }
    CloseOpenEntry();
    zip_file_t* in = zip_fopen_index(mImpl->zip, static_cast<zip_uint64_t>(index), 0);
    bool ok = in != nullptr;
    bool overran = false;
    uint64_t total = 0;
    if (ok) {
        // One large buffer for every entry: the stored layer audio of a song passes through it
        // in few reads and writes.
        std::vector<char>& buffer = mImpl->extractBuffer;
        if (buffer.empty()) buffer.resize(1 << 20);
        // Never more than one byte past the declared size is inflated, and none of it written:
        // the directory's size is what the archive's inspection counted.
        for (;;) {
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), info.size - total + 1));
            zip_int64_t n = zip_fread(in, buffer.data(), want);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            if (uint64_t(n) > info.size - total) {
                ok = false;
                overran = true;
                break;
            }
            int error = 0;
            if (WriteFile(out, buffer.data(), n, error) != n) {
                ok = false;
                break;
            }
            total += static_cast<uint64_t>(n);
        }
        zip_fclose(in);
    }
    if (ok && total != info.size) ok = false;
    int error = 0;
    if (ok && sync) ok = SyncFile(out, error);
    if (ok && !sync) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(out) != 0) ok = false;
    if (ok) ok = ::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0;
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    if (ok && !sync) {
        mImpl->unsyncedFiles.push_back(dirPath + "/" + leaf);
        mImpl->FolderChanged(dirPath);
    }
    ::close(dir);
    if (overran) return Why(why, Overran(info.name, info.size));
    return ok ? true : Why(why, "cannot extract " + info.name);
}

}  // namespace quillfen::platform
