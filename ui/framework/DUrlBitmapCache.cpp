/*
 * Answers image requests from an in-memory list and fetches what is missing, on the caller's
 * thread or, for window threads, on one fetch thread started at the first such request. Get looks
 * in the list, Download then reads and decodes without holding a lock, and Keep stores the result.
 * A queued job ends by clearing its pending mark and posting to the asking window, where Deliver
 * finds the view by its path. Two locks are in play: mLock for the entries, the pending URLs and
 * the start of the fetcher, and a separate one for the set of open windows.
 */
#include "ui/framework/DUrlBitmapCache.h"

#include <filesystem>
#include <functional>

#include "core/DException.h"
#include "core/DHttpStream.h"
#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DPath.h"

namespace quillfen {

namespace {
// Per thread and false at first, so a thread that never calls SetWindowThread downloads in place.
thread_local bool tWindowThread = false;

std::mutex& LiveWindowsLock() {
    static std::mutex lock;
    return lock;
}
std::set<DLooper*>& LiveWindows() {
    static std::set<DLooper*> windows;
    return windows;
}

// Runs one download on the fetch thread and tells the asking node.
class FetchJob : public DMessageFunctor {
public:
    FetchJob(std::function<void()> job) : mJob(std::move(job)) {}
    void Invoke() override { mJob(); }

private:
    std::function<void()> mJob;
};
}  // namespace

void DUrlBitmapCache::SetWindowThread(bool on) { tWindowThread = on; }
bool DUrlBitmapCache::IsWindowThread() { return tWindowThread; }

void DUrlBitmapCache::WindowOpened(DLooper* window) {
    std::lock_guard<std::mutex> guard(LiveWindowsLock());
    LiveWindows().insert(window);
}

void DUrlBitmapCache::WindowGoing(DLooper* window) {
    std::lock_guard<std::mutex> guard(LiveWindowsLock());
    LiveWindows().erase(window);
}

void DUrlBitmapCache::Deliver(DNode* windowRoot, DMessagePtr message) {
    DString path;
    DNode* target = nullptr;
    if (message->FindString("path", path) && windowRoot->FindNode(path, target) && target)
        target->Handle(message);
}

DUrlBitmapCache& DUrlBitmapCache::Instance() {
    static DUrlBitmapCache cache;
    return cache;
}

DUrlBitmapCache::DUrlBitmapCache() = default;

DUrlBitmapCache::~DUrlBitmapCache() {
    if (mFetcher) {
        // The jobs use this cache's lock, entries and pending set, so the thread has to end before
        // those members are destroyed.
        mFetcher->Quit(true);
        mFetcher->WaitForThread(INT64_MAX);
    }
}

size_t DUrlBitmapCache::Count() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mEntries.size();
}

bool DUrlBitmapCache::Find(const DString& url, DBitmap* out) const {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& entry : mEntries) {
        if (entry.url == url) {
            if (out) out->ShareFrom(*entry.bitmap);
            return true;
        }
    }
    return false;
}

bool DUrlBitmapCache::IsReadableFile(const DString& path) {
    std::error_code error;
    const std::filesystem::path native(DPath::ToNative(path));
    if (!std::filesystem::is_regular_file(native, error)) return false;
    // A file that vanished since the check above shows up in error instead of as an exception. A
    // size of 4194304 bytes still passes, one byte more is refused.
    const auto size = std::filesystem::file_size(native, error);
    return !error && size > 0 && size <= uintmax_t(kMaxFileBytes);
}

int DUrlBitmapCache::Download(const DString& url, DBitmap* out) {
    if (!DPath::IsURL(url)) {
        if (!IsReadableFile(url)) return kFailed;
        auto bitmap = std::make_shared<DBitmap>();
        if (!bitmap->LoadFromPath(url)) return kNotAnImage;
        return Keep(url, std::move(bitmap), out);
    }
    std::unique_ptr<DHTTPStream> stream;
    try {
        stream = std::make_unique<DHTTPStream>(url, false, false);
    } catch (const DException& e) {
        e.Log();
        return kFailed;
    }
    if (!stream->IsOpen()) return kFailed;
    auto bitmap = std::make_shared<DBitmap>();
    if (!bitmap->LoadFromStream(*stream)) return kNotAnImage;
    return Keep(url, std::move(bitmap), out);
}

int DUrlBitmapCache::Keep(const DString& url, std::shared_ptr<DBitmap> bitmap, DBitmap* out) {
    std::lock_guard<std::mutex> guard(mLock);
    // Two threads may have fetched the same URL: the first entry stays, as do its sharers.
    for (const auto& entry : mEntries) {
        if (entry.url == url) {
            if (out) out->ShareFrom(*entry.bitmap);
            return kReady;
        }
    }
    mEntries.push_back({url, bitmap});
    if (out) out->ShareFrom(*bitmap);
    return kReady;
}

int DUrlBitmapCache::Get(const DString& url, DBitmap* out, DNode* notify) {
    if (url.empty() || url.size() > kMaxUrlLength) return kFailed;
    if (Find(url, out)) return kReady;
    if (!IsWindowThread()) return Download(url, out);
    {
        std::lock_guard<std::mutex> guard(mLock);
        // A URL already in the set has a job queued or running, so it is not queued a second time.
        if (!mPending.insert(url).second) return kNotReady;
        if (!mFetcher) {
            mFetcher = std::make_unique<DLooper>("urlbitmapfetcher");
            mFetcher->Run();
        }
    }
    // Path and window are read now, on the caller's thread. The job carries these two and not the
    // node, which may be deleted before the download ends.
    DString path = notify ? notify->Path() : DString();
    DLooper* window = notify ? notify->Looper() : nullptr;
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor(
        "runfunction", std::make_shared<FetchJob>([this, url, path, window] {
            const int status = Download(url, nullptr);
            {
                // Cleared whatever the status, so a failed URL can be queued again. On success
                // Keep has already stored the entry, so a later Get finds it.
                std::lock_guard<std::mutex> guard(mLock);
                mPending.erase(url);
            }
            // The window finds the asking view again by path on its own thread: the view may be
            // gone by then, and the window itself may have closed during the download.
            if (status != kReady || !window) return;
            auto ready = DMessage::Make(kBitmapReadyMessage);
            ready->AddString("url", url);
            ready->AddString("path", path);
            // One lock covers both the check and the Post, so WindowGoing cannot take the window
            // out between them.
            std::lock_guard<std::mutex> guard(LiveWindowsLock());
            if (LiveWindows().count(window)) window->Post(window, ready);
        }));
    mFetcher->Post(mFetcher.get(), message);
    return kNotReady;
}

}  // namespace quillfen
