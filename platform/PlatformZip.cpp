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

#include "platform/PlatformFiles.h"

namespace quillfen::platform {

struct ZipArchive::Impl {
    zip_t* zip = nullptr;
    // The one entry kept open for sequential reads.
    zip_file_t* openFile = nullptr;
    int64_t openIndex = -1;
    uint64_t openPosition = 0;
};

ZipArchive::ZipArchive() : mImpl(std::make_unique<Impl>()) {}

ZipArchive::~ZipArchive() { Discard(); }

bool ZipArchive::Open(const std::string& path, Mode mode, std::string* error) {
    Discard();
    int flags = mode == Mode::ReadOnly    ? ZIP_RDONLY
                : mode == Mode::ReadWrite ? ZIP_CREATE
                                          : (ZIP_CREATE | ZIP_TRUNCATE);
    int code = 0;
    zip_t* z = zip_open(path.c_str(), flags, &code);
    if (!z) {
        if (error) {
            zip_error_t e;
            zip_error_init_with_code(&e, code);
            *error = zip_error_strerror(&e);
            zip_error_fini(&e);
        }
        return false;
    }
    mImpl->zip = z;
    mPath = path;
    return true;
}

void ZipArchive::CloseOpenEntry() {
    if (mImpl->openFile) zip_fclose(mImpl->openFile);
    mImpl->openFile = nullptr;
    mImpl->openIndex = -1;
    mImpl->openPosition = 0;
}

bool ZipArchive::Close() {
    if (!mImpl->zip) return false;
    CloseOpenEntry();
    bool ok = zip_close(mImpl->zip) == 0;
    if (!ok) zip_discard(mImpl->zip);
    mImpl->zip = nullptr;
    return ok;
}

void ZipArchive::Discard() {
    if (!mImpl || !mImpl->zip) return;
    CloseOpenEntry();
    zip_discard(mImpl->zip);
    mImpl->zip = nullptr;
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

int64_t ZipArchive::ReadEntry(int64_t index, uint64_t position, void* buffer, int64_t count) {
    if (!mImpl->zip || index < 0 || count < 0) return -1;
    if (count == 0) return 0;
    if (mImpl->openIndex != index || mImpl->openPosition > position) {
        CloseOpenEntry();
        mImpl->openFile = zip_fopen_index(mImpl->zip, static_cast<zip_uint64_t>(index), 0);
        if (!mImpl->openFile) return -1;
        mImpl->openIndex = index;
    }
    // Skipping forward decompresses and drops what lies before the position.
    char scratch[16384];
    while (mImpl->openPosition < position) {
        uint64_t step = std::min<uint64_t>(sizeof scratch, position - mImpl->openPosition);
        zip_int64_t n = zip_fread(mImpl->openFile, scratch, step);
        if (n < 0) {
            CloseOpenEntry();
            return -1;
        }
        if (n == 0) return 0;  // the position lies past the end
        mImpl->openPosition += static_cast<uint64_t>(n);
    }
    int64_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < count) {
        zip_int64_t n =
            zip_fread(mImpl->openFile, out + done, static_cast<zip_uint64_t>(count - done));
        if (n < 0) {
            CloseOpenEntry();
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
        mImpl->openPosition += static_cast<uint64_t>(n);
    }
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
    zip_source_t* source = zip_source_file(mImpl->zip, sourcePath.c_str(), 0, -1);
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

bool SyncExtracted(const std::string& folder) { return SyncFileSystem(folder); }

namespace {

bool Why(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Walks into (creating when missing) one folder level below 'dir' without following a link.
int EnterFolder(int dir, const std::string& piece) {
    if (::mkdirat(dir, piece.c_str(), 0777) != 0 && errno != EEXIST) return -1;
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
    ::mkdir(root.c_str(), 0777);
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Why(why, "target folder cannot be opened");
    for (const std::string& piece : pieces) {
        int next = EnterFolder(dir, piece);
        ::close(dir);
        if (next < 0) return Why(why, "cannot make folder " + piece + " (or it is a link)");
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
    uint64_t total = 0;
    if (ok) {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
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
    ::close(dir);
    return ok ? true : Why(why, "cannot extract " + info.name);
}

}  // namespace quillfen::platform
