/*
 * Serves an HTTP resource as a stream, either fetched into memory at construction or opened for
 * reading on demand. A download looks first in the disk cache, if the URL uses it, then in the
 * memory table, and goes to the network last; the outcome lands in the shared lists that IsKnown,
 * IsMissing and Exists consult. The state lock is let go during file and network work, so a URL
 * being fetched is marked in flight and other threads asking for it wait on the condition
 * variable.
 */
#include "core/DHttpStream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/DDigest.h"
#include "core/DLock.h"
#include "core/DPath.h"
#include "core/DUUID.h"
#include "platform/Clock.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHttp.h"

namespace quillfen {

namespace pf = platform;

namespace {

constexpr int64_t kFreshMs = 604800000;  // seven days
constexpr int64_t kMemoryTableLimit = 10000;
constexpr size_t kMemoryTableURLs = 1000;

// Fixed texts around the digest input, so cache names cannot be guessed from the URL alone by
// another program's naming; every run must use the same two.
const char* const kNamePrefix =
    "TGx1dGVtaWxsIGRvd25sb2FkIGNhY2hlIC0gYmVnaW4gb2YgbmFtZSAtIHF1aWxsZmVuIGxhYnMK"
    "a2VlcCB0aGlzIHRleHQgdW5jaGFuZ2VkIGZyb20gb25lIHJlbGVhc2UgdG8gdGhlIG5leHQK";
const char* const kNameSuffix =
    "TGx1dGVtaWxsIGRvd25sb2FkIGNhY2hlIC0gZW5kIG9mIG5hbWUgLSBxdWlsbGZlbiBsYWJzCg"
    "c2V2ZW4gZGF5cyBpbiB0aGUgY2FjaGUsIHRoZW4gZmV0Y2hlZCBhZ2Fpbgo=";

struct HttpState {
    DLock lock{"http"};  // the HTTP lock
    // The _any variant is needed because it waits on a DLock. That lock is re-entrant and a wait
    // releases one level of it, so a waiter must hold it just once.
    std::condition_variable_any changed;
    std::vector<DString> known;
    std::vector<DString> missing;
    std::map<DString, std::shared_ptr<const std::vector<char>>> table;
    std::set<DString> inFlight;
};

HttpState& State() {
    static HttpState* state = new HttpState;  // lives to the end, as the table's blocks do
    return *state;
}

bool Contains(const std::vector<DString>& list, const DString& url) {
    return std::find(list.begin(), list.end(), url) != list.end();
}

int64_t NowMs() { return platform::UnixMicroseconds() / 1000; }

// The whole content of a fresh cache file; a stale one is deleted.
bool LoadFresh(const DString& path, std::vector<char>& bytes) {
    pf::PathInfo info = pf::StatPath(DPath::ToNative(path));
    if (!info.exists || info.isFolder) return false;
    // A file exactly seven days old is already stale. A modify time in the future gives a negative
    // age and passes as fresh.
    if (NowMs() - info.modifyTime >= kFreshMs) {
        DPath::Delete(path);
        return false;
    }
    int error = 0;
    int fd = pf::OpenFile(DPath::ToNative(path), 0, pf::Disposition::OpenExisting, error);
    if (fd < 0) return false;
    bytes.resize(static_cast<size_t>(info.size));
    int64_t got = 0;
    while (got < info.size) {
        int64_t n = pf::ReadFile(fd, bytes.data() + got, info.size - got, error);
        if (n <= 0) break;
        got += n;
    }
    pf::CloseFile(fd, error);
    if (got != info.size) return false;
    return true;
}

// Written aside and renamed, so a reader never sees half a cache file.
void StoreCacheFile(const DString& path, const std::vector<char>& bytes) {
    // The UUID gives each writer its own partial file, so two of them storing the same URL do not
    // write into one another's.
    DString partial = path + ".partial-" + CreateUUIDString();
    int error = 0;
    int fd = pf::CreateExclusiveFile(DPath::ToNative(partial), error);
    if (fd < 0) return;
    bool ok = pf::WriteFile(fd, bytes.data(), static_cast<int64_t>(bytes.size()), error) ==
              static_cast<int64_t>(bytes.size());
    ok = pf::CloseFile(fd, error) && ok;
    if (ok) ok = pf::RenameFile(DPath::ToNative(partial), DPath::ToNative(path), error);
    if (!ok) pf::RemoveFile(DPath::ToNative(partial), error);
}

}  // namespace

DHTTPStream::DHTTPStream(const DString& url, bool cacheToDisk, bool streaming, bool) : mURL(url) {
    if (streaming) {
        mNetwork = std::make_unique<pf::HttpInputStream>();
        if (!mNetwork->Open(EscapeURL(url))) {
            mNetwork.reset();
            mFailed = true;
        }
        return;
    }
    Download(cacheToDisk);
}

DHTTPStream::~DHTTPStream() = default;

void DHTTPStream::Download(bool cacheToDisk) {
    HttpState& state = State();
    if (IsCacheableURL(mURL)) cacheToDisk = true;
    DString cacheFile = cacheToDisk ? CacheFilePath(mURL) : DString();
    for (;;) {
        if (cacheToDisk) {
            auto bytes = std::make_shared<std::vector<char>>();
            if (LoadFresh(cacheFile, *bytes)) {
                mData = bytes;
                mCacheFile = cacheFile;
                mFromDiskCache = true;
                std::lock_guard<DLock> guard(state.lock);
                if (!Contains(state.known, mURL)) state.known.push_back(mURL);
                mSize = static_cast<int64_t>(mData->size());
                return;
            }
        }
        std::unique_lock<DLock> guard(state.lock);
        auto it = state.table.find(mURL);
        if (it != state.table.end()) {
            mData = it->second;
            mShared = true;
            mFailed = false;
            mSize = static_cast<int64_t>(mData->size());
            return;
        }
        if (state.inFlight.count(mURL)) {
            // The same URL is being fetched: wait for it and take its result from the caches.
            state.changed.wait(guard, [&] { return state.inFlight.count(mURL) == 0; });
            // A URL can be in both lists when one fetch failed and another succeeded, so missing
            // alone does not settle it.
            if (Contains(state.missing, mURL) && !Contains(state.known, mURL)) {
                mFailed = true;
                return;
            }
            // Round again to read what the other thread stored. If that went into neither cache,
            // for example 20,000 bytes without disk caching, this thread may have to fetch it
            // itself.
            continue;
        }
        // Marked under the same lock that found it unmarked, so two threads cannot both claim the
        // URL. The break then releases the lock before the network is used.
        state.inFlight.insert(mURL);
        break;
    }

    auto bytes = std::make_shared<std::vector<char>>();
    bool ok = pf::HttpGet(EscapeURL(mURL), *bytes);
    // The file must be in place before the in-flight mark is erased below, or a woken waiter would
    // miss it and fetch again.
    if (ok && cacheToDisk) StoreCacheFile(cacheFile, *bytes);

    std::lock_guard<DLock> guard(state.lock);
    state.inFlight.erase(mURL);
    if (!ok) {
        if (!Contains(state.missing, mURL)) state.missing.push_back(mURL);
        mFailed = true;
        bytes->clear();
    } else {
        if (!Contains(state.known, mURL)) state.known.push_back(mURL);
        // Disk-cached URLs stay out of the table. A body of 9,999 bytes goes in and one of 10,000
        // does not; at 1,000 URLs the table takes no more, as nothing is evicted.
        if (!cacheToDisk && !bytes->empty() &&
            static_cast<int64_t>(bytes->size()) < kMemoryTableLimit &&
            state.table.size() < kMemoryTableURLs) {
            state.table[mURL] = bytes;
            mShared = true;
        }
    }
    mData = bytes;
    mSize = static_cast<int64_t>(bytes->size());
    mPosition = 0;
    state.changed.notify_all();
}

int64_t DHTTPStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t size = Size64();
    int64_t n = count;
    // With 10 bytes of data, position 8 and count 5, two bytes are copied and 2 is returned; at
    // position 10 the result is 0. Without data the size is 0, so mData is not touched.
    if (mPosition <= size) {
        n = std::min(count, size - mPosition);
        if (n > 0) std::memcpy(buffer, mData->data() + mPosition, static_cast<size_t>(n));
    } else {
        std::memset(buffer, 0, static_cast<size_t>(count));
    }
    if (__builtin_add_overflow(mPosition, n, &mPosition)) mPosition = INT64_MAX;
    return n;
}

int64_t DHTTPStream::Seek(int64_t offset, int32_t whence) {
    int64_t target = mPosition;
    if (whence == kFromStart) {
        target = offset;
    } else if (whence == kFromCurrent) {
        // A sum beyond the 64-bit range is no position either.
        if (__builtin_add_overflow(mPosition, offset, &target)) target = -1;
    }
    // Before the data there is nothing to read: such a seek is refused and the position kept.
    if (target >= 0) mPosition = target;
    return mPosition;
}

int64_t DHTTPStream::ReadNetwork(void* buffer, int64_t count) {
    if (count == 0) return 0;
    if (!mNetwork) {
        mFailed = true;
        return -1;
    }
    int64_t n = mNetwork->Read(buffer, count);
    if (n < 0) {
        mFailed = true;
        return -1;
    }
    mSize = n;
    mPosition += count;
    mFailed = false;
    return n;
}

bool DHTTPStream::IsCacheableURL(const DString& url) {
    for (const char* suffix : {".jpeg", ".jpg", ".png", ".pdp", "drumscreen.*", ".rx2"}) {
        if (url.EndsWith(suffix)) return true;
    }
    return false;
}

bool DHTTPStream::IsKnown(const DString& url) {
    std::lock_guard<DLock> guard(State().lock);
    return Contains(State().known, url);
}

bool DHTTPStream::IsMissing(const DString& url) {
    std::lock_guard<DLock> guard(State().lock);
    return Contains(State().missing, url);
}

bool DHTTPStream::Exists(const DString& url) {
    {
        std::lock_guard<DLock> guard(State().lock);
        if (Contains(State().known, url)) return true;
        if (Contains(State().missing, url)) return false;
    }
    // The lock has to be free here: the probe may wait for another thread's fetch, and that thread
    // needs the lock to finish. The probe records the URL as known or missing, so the next call
    // answers from the lists.
    DHTTPStream probe(url, true, false);
    return probe.IsOpen();
}

DString DHTTPStream::EscapeURL(const DString& url) { return url.Replace(" ", "%20"); }

DString DHTTPStream::CachePath() {
    DString path = DPath::TemporaryItemsPath() + "com.lutemill.caches.dbs";
    if (!pf::StatPath(DPath::ToNative(path)).exists) DPath::CreateFolder(path);
    return path;
}

DString DHTTPStream::CacheFileName(const DString& url) {
    // The name depends on these exact replacements as well as on the two fixed texts; changing
    // either makes existing cache files unreachable.
    DString replaced = url.Replace(" ", "@_|_%20_|_!").Replace("/", "#_|_%2F_|_@");
    return DigestSHA1Hex(DString(kNamePrefix) + replaced + kNameSuffix);
}

DString DHTTPStream::CacheFilePath(const DString& url) {
    DString name = CacheFileName(url);
    DString reversed(std::string(name.rbegin(), name.rend()));
    DString folder = CachePath();
    // Spreads the files over folders picked from the reversed name: one ending in 0123456789ab
    // lands under /6/8/3/7/4/1. Position 10 requires a name of at least 11 characters, and a SHA-1
    // in hex has 40.
    for (size_t position : {5, 3, 8, 4, 7, 10}) {
        folder += "/";
        folder += reversed[position];
        if (!pf::StatPath(DPath::ToNative(folder)).exists) DPath::CreateFolder(folder);
    }
    return folder + "/" + name;
}

// Splitting at '/' puts the host third, after the scheme and the empty piece between the two
// slashes. A host part of host:8080 followed by a/b gives host, 8080 and /a/b; without a colon the
// port is 80. With two pieces or fewer it returns false and leaves the outputs untouched.
bool DHTTPStream::SplitURL(const DString& url, DString& host, int& port, DString& path) {
    DStringList pieces;
    url.Split('/', pieces);
    if (pieces.size() <= 2) return false;
    DString hostAndPort = pieces[2];
    DStringList rest(pieces.begin() + 3, pieces.end());
    DString joined;
    path = "/" + joined.Join(rest, '/');
    size_t colon = hostAndPort.find(':');
    if (colon == std::string::npos) {
        host = hostAndPort;
        port = 80;
    } else {
        host = hostAndPort.substr(0, colon);
        port = std::atoi(hostAndPort.c_str() + colon + 1);
    }
    return true;
}

// The in-flight set is left alone because running fetches still erase their marks from it and
// waiters depend on them. Files on disk stay too.
void DHTTPStream::ForgetURLs() {
    std::lock_guard<DLock> guard(State().lock);
    State().known.clear();
    State().missing.clear();
    State().table.clear();
}

}  // namespace quillfen
