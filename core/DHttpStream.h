#pragma once
// A read-only stream over an HTTP resource.
//
// Download mode fetches the whole resource at construction and serves reads from memory. Media
// files (images, metronome sounds, drum screens, REX loops) are kept in a disk cache for seven
// days; other resources under 10,000 bytes stay in a process-wide memory table for the run (at
// most 1,000). Streaming mode reads the network on demand through ReadNetwork.
//
// The process-wide lists (known and missing URLs, the memory table) are guarded by the HTTP lock,
// which is held only to consult and update them: downloads of different URLs run side by side,
// and a second request for a URL already being fetched waits for that one download. Every
// transfer has connect and transfer time-outs and a size limit (platform/PlatformHttp.h).

#include <memory>
#include <vector>

#include "core/DStream.h"

namespace quillfen {

namespace platform {
class HttpInputStream;
}

class DHTTPStream : public DStream {
public:
    // 'unused' has no effect. A cacheable URL is always cached to disk.
    DHTTPStream(const DString& url, bool cacheToDisk, bool streaming, bool unused = false);
    ~DHTTPStream() override;

    bool IsOpen() override { return !mFailed; }
    DString Name() override { return mURL; }
    bool Supports(int32_t capability) override { return capability != kWriting; }
    int64_t Size64() override { return mData ? static_cast<int64_t>(mData->size()) : 0; }
    // After a seek past the end the whole count comes back as zero bytes.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    // kFromStart sets the position, kFromCurrent moves it, other whences leave it; a target before
    // the start is refused (the position stays). Answers the position.
    int64_t Seek(int64_t offset, int32_t whence) override;
    int64_t ReadEx(void*, int64_t, int32_t) override { return 0; }
    int64_t WriteEx(const void*, int64_t, int32_t) override { return 0; }
    int64_t SeekEx(int64_t, int32_t, int32_t) override { return 0; }

    // Streaming mode: up to 'count' bytes from the network; -1 without a network stream.
    int64_t ReadNetwork(void* buffer, int64_t count);

    bool IsCacheable() const { return IsCacheableURL(mURL); }
    bool CameFromDiskCache() const { return mFromDiskCache; }

    static bool IsCacheableURL(const DString& url);
    static bool IsKnown(const DString& url);
    static bool IsMissing(const DString& url);
    // Known: true, missing: false, both without network traffic; otherwise a download decides.
    static bool Exists(const DString& url);
    static DString EscapeURL(const DString& url);
    // The disk cache folder (no trailing "/").
    static DString CachePath();
    static DString CacheFileName(const DString& url);
    // Creates the six folder levels of the file when missing.
    static DString CacheFilePath(const DString& url);
    static bool SplitURL(const DString& url, DString& host, int& port, DString& path);

    // Tests only: forgets the known and missing URLs and the memory table.
    static void ForgetURLs();

private:
    void Download(bool cacheToDisk);

    DString mURL;
    int64_t mPosition = 0;
    int64_t mSize = 0;
    std::shared_ptr<const std::vector<char>> mData;
    std::unique_ptr<platform::HttpInputStream> mNetwork;
    DString mCacheFile;
    bool mFromDiskCache = false;
    bool mFailed = false;
    bool mShared = false;
};

}  // namespace quillfen
