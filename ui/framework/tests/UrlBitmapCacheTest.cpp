// The URL bitmap cache against a loopback HTTP server that counts its requests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/DMessageFunctor.h"
#include "core/tests/LoopbackHttpServer.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Answers each GET with the body registered for its path (404 otherwise).
class ImageServer {
public:
    void Put(const std::string& path, std::string body) {
        // The server calls Answer through its handler while a test may still be registering
        // bodies, so both sides take mLock around the map.
        std::lock_guard<std::mutex> guard(mLock);
        mBodies[path] = std::move(body);
    }
    // A path unique to this process, so no cache of an earlier run answers for the server.
    std::string URL(const std::string& path) const {
        // Bodies are registered and requests counted under the bare path, while the address
        // fetched ends in "?run=" and the process id. The tests therefore rely on the server
        // dropping the query before it looks up or counts a path.
        return mServer.URL(path) + "?run=" + std::to_string(::getpid());
    }
    int Requests(const std::string& path) { return mServer.Requests(path); }

private:
    test::HttpAnswer Answer(const std::string& path) {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mBodies.find(path);
        if (it == mBodies.end()) return {"404 Not Found", ""};
        return {"200 OK", it->second};
    }

    std::mutex mLock;
    std::map<std::string, std::string> mBodies;
    // Declared last, so it is built after the lock and the map its handler uses and destroyed
    // before them.
    test::LoopbackHttpServer mServer{[this](const std::string& path) { return Answer(path); }};
};

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A view that hands its window-thread work over as functions and reports bitmap arrivals.
class PictureView : public ProbeView {
public:
    using ProbeView::ProbeView;
    void Handle(DMessagePtr m) override {
        if (m->What() == DUrlBitmapCache::kBitmapReadyMessage) {
            // The url is stored under the same lock the waiting test holds when it checks arrived,
            // so an arrival before the wait starts is still seen. The message ends here; all
            // others go on to ProbeView.
            std::lock_guard<std::mutex> guard(lock);
            m->FindString("url", arrived);
            done.notify_all();
            return;
        }
        ProbeView::Handle(m);
    }
    std::mutex lock;
    std::condition_variable done;
    DString arrived;
};

}  // namespace

TEST(UrlBitmapCache, FetchesOnceAndSharesTheImage) {
    ImageServer server;
    server.Put("/face.bmp", Bytes(MakeBmp(2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}})));
    // Served with 200 OK, so the download succeeds and only the decoding can fail: kNotAnImage
    // rather than kFailed.
    server.Put("/broken", "this is no image at all, only words");
    // A PNG header claiming 100000 x 100000 pixels.
    server.Put("/huge.png",
               std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0"
                           "\x08\x06\0\0\0",
                           29));
    DUrlBitmapCache cache;
    const DString url = server.URL("/face.bmp");

    DBitmap first, second;
    EXPECT_EQ(cache.Get(url, &first), DUrlBitmapCache::kReady);
    EXPECT_EQ(cache.Get(url, &second), DUrlBitmapCache::kReady);
    // A null bitmap asks for the status alone. With this call three Gets have been answered by one
    // request.
    EXPECT_EQ(cache.Get(url, nullptr), DUrlBitmapCache::kReady);
    EXPECT_EQ(server.Requests("/face.bmp"), 1);
    EXPECT_TRUE(second.IsShared());
    EXPECT_EQ(first.ImageData(), second.ImageData());  // the same pixels, not a copy
    second.LockPixels();
    // Pixels are listed row by row from the top: (1, 1) in a width of 2 is entry 1 * 2 + 1 = 3,
    // the last one given to MakeBmp.
    EXPECT_EQ(second.PixelAt(1, 1), (DColor{10, 11, 12}));

    // One bitmap goes through all five failing calls, so a failure that loaded anything into it
    // would show in the IsLoaded checks.
    DBitmap untouched;
    EXPECT_EQ(cache.Get(server.URL("/broken"), &untouched), DUrlBitmapCache::kNotAnImage);
    EXPECT_EQ(cache.Get(server.URL("/huge.png"), &untouched), DUrlBitmapCache::kNotAnImage);
    EXPECT_FALSE(untouched.IsLoaded());
    EXPECT_EQ(cache.Get(server.URL("/missing"), &untouched), DUrlBitmapCache::kFailed);
    EXPECT_EQ(cache.Get("http://127.0.0.1:1/closed", &untouched), DUrlBitmapCache::kFailed);
    EXPECT_EQ(cache.Get(DString("http://127.0.0.1/") + DString(3000, 'a'), &untouched),
              DUrlBitmapCache::kFailed);
    EXPECT_FALSE(untouched.IsLoaded());
    EXPECT_EQ(cache.Count(), 1u);  // failures are not remembered
}

TEST(UrlBitmapCache, WindowThreadsNeverDownloadAndHearWhenTheImageIsIn) {
    ImageServer server;
    server.Put("/late.bmp", Bytes(MakeBmp(1, 1, {{200, 100, 50}})));
    // The window outlives the cache: the cache's fetcher may still be inside its post to the
    // window when the view hears the news, and the cache's end waits for the fetcher.
    DWindow window("pictures", {0, 0, 100, 100});
    DUrlBitmapCache cache;
    const DString url = server.URL("/late.bmp");

    auto* view = new PictureView("picture", {0, 0, 10, 10});
    window.AddView(view);
    window.Start();

    std::mutex lock;
    std::condition_variable answered;
    // -1 means no answer yet; the wait below ends once the job has stored a real status.
    int status = -1;
    auto ask = DMessage::Make(kRunFunctionMessage);
    struct Ask : DMessageFunctor {
        std::function<void()> f;
        void Invoke() override { f(); }
    };
    auto job = std::make_shared<Ask>();
    // Runs on the window's thread when the posted message is handled. Get is called before the
    // lock is taken, so the lock covers only the handing over of the result.
    job->f = [&] {
        const int s = cache.Get(url, nullptr, view);
        std::lock_guard<std::mutex> guard(lock);
        status = s;
        answered.notify_all();
    };
    ask->AddFunctor("runfunction", job);
    window.PostMessage(&window, ask);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(
            answered.wait_for(guard, std::chrono::seconds(10), [&] { return status != -1; }));
    }
    EXPECT_EQ(status, DUrlBitmapCache::kNotReady);
    {
        std::unique_lock<std::mutex> guard(view->lock);
        ASSERT_TRUE(view->done.wait_for(guard, std::chrono::seconds(10),
                                        [&] { return !view->arrived.empty(); }));
    }
    EXPECT_EQ(view->arrived, url);
    DBitmap picture;
    // Asked from the test's own thread, which could download. The request count staying at 1 shows
    // that the image came from the cache.
    EXPECT_EQ(cache.Get(url, &picture), DUrlBitmapCache::kReady);
    picture.LockPixels();
    EXPECT_EQ(picture.PixelAt(0, 0), (DColor{200, 100, 50}));
    EXPECT_EQ(server.Requests("/late.bmp"), 1);
}

TEST(UrlBitmapCache, AWindowClosedDuringTheDownloadIsNeverTouched) {
    // The server holds its answer until the asking window is gone.
    std::promise<void> asked, release;
    std::shared_future<void> released = release.get_future().share();
    const std::string body = Bytes(MakeBmp(1, 1, {{9, 8, 7}}));
    test::LoopbackHttpServer server([&](const std::string&) {
        // A promise can be set only once, so this handler can serve a single request; a second
        // would throw.
        asked.set_value();
        released.wait();
        return test::HttpAnswer{"200 OK", body};
    });
    const DString url = server.URL("/slow.bmp") + "?run=" + std::to_string(::getpid());
    // Cache and window are held by pointer so the test can end them in its own order, not in
    // reverse order of declaration.
    auto cache = std::make_unique<DUrlBitmapCache>();

    auto window = std::make_unique<DWindow>("closing", DRect{0, 0, 100, 100});
    auto* view = new PictureView("picture", {0, 0, 10, 10});
    window->AddView(view);
    window->Start();
    std::promise<int> status;
    auto ask = DMessage::Make(kRunFunctionMessage);
    struct Ask : DMessageFunctor {
        std::function<void()> f;
        void Invoke() override { f(); }
    };
    auto job = std::make_shared<Ask>();
    job->f = [&] { status.set_value(cache->Get(url, nullptr, view)); };
    ask->AddFunctor("runfunction", job);
    window->PostMessage(window.get(), ask);
    // Waiting for the status also ensures the job has finished with cache and view before the
    // window goes.
    EXPECT_EQ(status.get_future().get(), DUrlBitmapCache::kNotReady);
    // Once the server has been asked, the download is known to be under way and held open.
    asked.get_future().wait();

    window.reset();
    // The order matters: released before the window is gone, the answer could arrive while the
    // view still exists; released after cache.reset(), the fetcher would wait for the server and
    // the cache for the fetcher, without end.
    release.set_value();
    cache.reset();  // waits for the fetcher, which must not reach the closed window
    EXPECT_EQ(server.Requests("/slow.bmp"), 1);
}

TEST(UrlBitmapCache, AWindowThreadLoadingAPathNeverFetchesAURL) {
    ImageServer server;
    server.Put("/direct.bmp", Bytes(MakeBmp(1, 1, {{40, 50, 60}})));
    const DString url = server.URL("/direct.bmp");
    // Each call uses a new thread that sets its own mark before loading. The join lets loaded and
    // bitmap be read afterwards without a lock.
    const auto load = [&](bool windowThread) {
        DBitmap bitmap;
        bool loaded = false;
        std::thread([&] {
            DUrlBitmapCache::SetWindowThread(windowThread);
            loaded = bitmap.LoadFromPath(url);
        }).join();
        return loaded && bitmap.IsLoaded();
    };
    // The refused load comes first, so the count of 0 is its own. The second load succeeds with
    // the same URL, which shows that the mark, not the address, caused the refusal.
    EXPECT_FALSE(load(true));
    EXPECT_EQ(server.Requests("/direct.bmp"), 0);
    EXPECT_TRUE(load(false));  // any other thread may wait for it
    EXPECT_EQ(server.Requests("/direct.bmp"), 1);
}
