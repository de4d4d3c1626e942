/*
 * Draws the picture whose location the bound node holds, stretched over the control's bounds.
 * Binding and later notices both lead to NewLocation, which chooses between the URL cache, a
 * background file load and no picture. A file load goes as a functor message to one shared looper,
 * whose job fills a Load slot; TimerTick calls TakeLoad until the slot is done, then the timer
 * stops.
 */
#include "screens/DDrumScreen.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/DException.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "screens/DScreenSession.h"

namespace quillfen {

// Screen and job each hold a shared pointer to this slot, so it outlives whichever lets go first.
// The lock guards done and picture together.
struct DDrumScreen::Load {
    std::mutex lock;
    bool done = false;
    DBitmap picture;
};

namespace {

constexpr int32_t kDrumScreenStoreState = 8;

class DrumScreenLoadJob : public DMessageFunctor {
public:
    DrumScreenLoadJob(DString path, std::shared_ptr<DDrumScreen::Load> load)
        : mPath(std::move(path)), mLoad(std::move(load)) {}
    void Invoke() override {
        DBitmap picture;
        // An installed pack keeps its picture inside its archive ("pack.qfd?drumscreen.png"):
        // then the archive must be a regular file, and the bitmap caps what it decodes.
        const std::string path(mPath.CStr());
        // Only the part before the "?" is tested on disk; the whole path still goes to
        // LoadFromPath.
        const size_t entry = path.find('?');
        const std::filesystem::path file(entry == std::string::npos ? path : path.substr(0, entry));
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(file, error);
        // For an archive entry this is the archive's own size, so the limit below applies to plain
        // files only.
        const auto size = regular ? std::filesystem::file_size(file, error) : 0;
        if (regular && !error &&
            (entry != std::string::npos || size <= DBitmap::kMaxEncodedBytes)) {
            try {
                picture.LoadFromPath(mPath);
            } catch (const DException& e) {
                e.Log();
                picture.Release();
            }
        }
        // Locked only after decoding, so a timer tick on the window thread does not wait for a
        // decode.
        std::lock_guard<std::mutex> guard(mLoad->lock);
        mLoad->picture = picture;
        // Set after a refused or failed load too, with an empty picture, so the screen stops
        // polling.
        mLoad->done = true;
    }

private:
    DString mPath;
    std::shared_ptr<DDrumScreen::Load> mLoad;
};

// One thread reads the pictures of every drum screen; it ends with the process.
class DrumScreenLoader {
public:
    DrumScreenLoader() { mLooper.Run(); }
    ~DrumScreenLoader() {
        mLooper.Quit(true);
        // The thread must have ended before mLooper is destroyed.
        mLooper.WaitForThread(INT64_MAX);
    }
    void Post(const DString& path, std::shared_ptr<DDrumScreen::Load> load) {
        auto message = DMessage::Make(kRunFunctionMessage);
        message->AddFunctor("runfunction",
                            std::make_shared<DrumScreenLoadJob>(path, std::move(load)));
        mLooper.Post(&mLooper, message);
    }

private:
    DLooper mLooper{"drumscreenloader"};
};

DrumScreenLoader& TheDrumScreenLoader() {
    static DrumScreenLoader loader;
    return loader;
}

}  // namespace

DDrumScreen::DDrumScreen(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {
    font.Set("AauxMedium", 1.5f, false, false, false);
    // Without a picture the panel's backdrop shows through.
    transparent = true;
}

DDrumScreen::~DDrumScreen() = default;

void DDrumScreen::TargetChanged() {
    DNode* node = Target();
    if (!node) {
        mLoad.reset();
        mLocation.Clear();
        mPicture.Release();
        Invalidate();
        return;
    }
    // The picture is shown as soon as the screen is bound, not only at the next change.
    auto state = DMessage::Make(kDrumScreenStoreState);
    node->StoreState(*state);
    // The stored state is read just like a change notice, so both take the same path.
    Notify(state);
}

void DDrumScreen::Notify(DMessagePtr notice) {
    DString location;
    if (notice && !TargetPath().empty() && notice->FindString(TargetPath(), location))
        NewLocation(location);
}

void DDrumScreen::NewLocation(const DString& location) {
    mLocation = location;
    // Dropping the slot is what supersedes a running load: the job finishes into a slot that this
    // screen no longer reads.
    mLoad.reset();
    SetViewTimer(false);
    if (DPath::IsURL(location) && ConnectedCollaboration(this)) {
        if (DUrlBitmapCache::Instance().Get(location, &mPicture, this) != DUrlBitmapCache::kReady)
            mPicture.Release();
    } else if (!location.empty() && !DPath::IsURL(location) && DPath::Exists(location)) {
        mLoad = std::make_shared<Load>();
        TheDrumScreenLoader().Post(location, mLoad);
        // The previous picture stays on show until TakeLoad replaces it.
        SetViewTimer(true);
    } else {
        mPicture.Release();
    }
    Invalidate();
}

void DDrumScreen::TakeLoad() {
    if (!mLoad) return;
    {
        std::lock_guard<std::mutex> guard(mLoad->lock);
        if (!mLoad->done) return;
        mPicture = mLoad->picture;
    }
    // Reset outside the guarded block: this may free the slot, and its mutex must be unlocked by
    // then.
    mLoad.reset();
    SetViewTimer(false);
    Invalidate();
}

void DDrumScreen::TimerTick() { TakeLoad(); }

void DDrumScreen::Handle(DMessagePtr message) {
    if (message && message->What() == DUrlBitmapCache::kBitmapReadyMessage) {
        DString url;
        // The location may have changed since the request, so a picture for another URL is
        // ignored.
        if (message->FindString("url", url) && url == mLocation && ConnectedCollaboration(this) &&
            DUrlBitmapCache::Instance().Get(url, &mPicture, this) == DUrlBitmapCache::kReady)
            Invalidate();
        return;
    }
    DPanelControl::Handle(message);
}

void DDrumScreen::Draw(const DRect& part) {
    if (mPicture.IsLoaded()) DrawBitmap(mPicture, mPicture.Bounds(), Bounds(), 1.0f);
}

}  // namespace quillfen
