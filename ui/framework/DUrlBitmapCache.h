#pragma once
// Images by URL, downloaded once per run and handed out as shared bitmaps (user and service
// pictures), and small local pictures (icons) by path, read the same way so that a window never
// waits on a slow disk or network share. Only successes are remembered: a URL that failed is
// tried again at the next call. URLs longer than kMaxUrlLength are refused; downloads are
// size-limited by the HTTP layer, local files must be regular files of at most kMaxFileBytes
// (a FIFO or a device is never opened), and images are limited by DBitmap's limits.
//
// Threads: any. A window's thread never downloads: there Get answers kNotReady at once, the
// download runs on the cache's own fetch thread, and the node given (a view) receives
// kBitmapReadyMessage with the "url" when the image is in, after which Get finds it. Other
// threads download at once on their own thread. The entries are guarded by the cache's lock,
// never held across a download. The news travels through the asking view's window, and only
// while that window lives: a window closed mid-download, and any view gone from it, hears
// nothing.

#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "core/DString.h"
#include "ui/framework/DBitmap.h"

namespace quillfen {

class DNode;
class DLooper;

class DUrlBitmapCache {
public:
    enum Status : int { kFailed = 0, kNotAnImage = 1, kReady = 2, kNotReady = 3 };
    static constexpr int32_t kBitmapReadyMessage = 1871;
    static constexpr size_t kMaxUrlLength = 2048;
    static constexpr int64_t kMaxFileBytes = 4 << 20;

    // Whether a local picture may be read: a regular, non-empty file within kMaxFileBytes.
    static bool IsReadableFile(const DString& path);

    static DUrlBitmapCache& Instance();
    // kReady with the out bitmap sharing the image; kNotAnImage when the download worked but did
    // not decode; kFailed when it failed; kNotReady on a window's thread while it downloads.
    int Get(const DString& url, DBitmap* out, DNode* notify = nullptr);
    size_t Count() const;

    // Marks the calling thread as a window's thread (the windows do it on their own threads).
    static void SetWindowThread(bool on);
    static bool IsWindowThread();
    // A window is told of arrivals only between these two calls; WindowGoing returns once no
    // fetcher is posting to it.
    static void WindowOpened(DLooper* window);
    static void WindowGoing(DLooper* window);
    // On the window's thread: hands an arrival to the view at its "path", if still there.
    static void Deliver(DNode* windowRoot, DMessagePtr message);

    DUrlBitmapCache();
    ~DUrlBitmapCache();

private:
    struct Entry {
        DString url;
        std::shared_ptr<DBitmap> bitmap;
    };
    int Download(const DString& url, DBitmap* out);
    int Keep(const DString& url, std::shared_ptr<DBitmap> bitmap, DBitmap* out);
    bool Find(const DString& url, DBitmap* out) const;

    mutable std::mutex mLock;
    std::deque<Entry> mEntries;
    std::set<DString> mPending;
    std::unique_ptr<DLooper> mFetcher;
};

}  // namespace quillfen
