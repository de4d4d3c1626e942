#include "ui/framework/DUrlBitmapCache.h"

#include <functional>

#include "core/DException.h"
#include "core/DHttpStream.h"
#include "core/DLooper.h"
#include "core/DMessage.h"

namespace quillfen {

namespace {
thread_local bool tWindowThread = false;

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

DUrlBitmapCache& DUrlBitmapCache::Instance() {
    static DUrlBitmapCache cache;
    return cache;
}

DUrlBitmapCache::DUrlBitmapCache() = default;

DUrlBitmapCache::~DUrlBitmapCache() {
    if (mFetcher) {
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

int DUrlBitmapCache::Download(const DString& url, DBitmap* out) {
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
        if (!mPending.insert(url).second) return kNotReady;
        if (!mFetcher) {
            mFetcher = std::make_unique<DLooper>("urlbitmapfetcher");
            mFetcher->Run();
        }
    }
    DString path = notify ? notify->Path() : DString();
    DNode* root = notify ? notify->Root() : nullptr;
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor(
        "runfunction", std::make_shared<FetchJob>([this, url, path, root] {
            const int status = Download(url, nullptr);
            {
                std::lock_guard<std::mutex> guard(mLock);
                mPending.erase(url);
            }
            // The asking view is found again by path: it may be gone by now.
            DNode* target = nullptr;
            if (status == kReady && root && root->FindNode(path, target) && target) {
                auto ready = DMessage::Make(kBitmapReadyMessage);
                ready->AddString("url", url);
                mFetcher->PostMessage(target, ready);
            }
        }));
    mFetcher->Post(mFetcher.get(), message);
    return kNotReady;
}

}  // namespace quillfen
