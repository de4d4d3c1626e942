/*
 * Leads the user through the main window one step at a time: a speech bubble points at a view, and
 * a button press, a command or a node's notice that fits the step brings the next. Load picks the
 * language, builds the step list and calls ShowNext, which makes the bubbles. ShowNext moves on by
 * one only while mBubble is set, so going back, jumping to the last step or redrawing a step drops
 * the bubble first. Pictures are fetched on a looper's thread and handed back to the message
 * thread, where the bubbles live.
 */
#include "screens/DLarkspurWalkThrough.h"

#include <algorithm>

#include "app/DLarkspurApp.h"
#include "audio/graph/DTransportNode.h"
#include "core/DHttpStream.h"
#include "core/DMessageFunctor.h"
#include "core/DOpenURL.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "net/DWebLinks.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DMainViewBase.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

// One row of the fixed step tables. BuildSteps turns rows into steps, adding the translated text
// and the full view path.
struct WalkThroughStepRow {
    // Serves both as the step's identity and as the key its text is looked up by in the language
    // file.
    const char* name;
    // What ends the step. "Continue" gives the bubble a Continue button; other keys are compared
    // with commands and with what Notify reports, so such a step waits until the user has done the
    // thing.
    const char* key;
    // Below the main view; empty for the main view itself.
    const char* view;
    // A DJuceBubbleMessageComponent::Placement value: 1 above, 2 below, 4 left, 8 right. With 0
    // the bubble has no arrow and is aimed at the view's centre.
    int32_t placement;
};

// The order of the rows is the order of the tour. Back and the "off" case in Notify count on
// neighbouring rows, so moving a row changes what they lead to.
const WalkThroughStepRow kWalkThroughFirstSteps[] = {
    {"Welcome", "Continue", "", 0},
    {"Play", "Continue", ".riffrecorder.Play", 8},
    {"Backups", "BackupsView", ".riffrecorder.BackupsSelect", 1},
    {"Intensity", "Intensity", ".riffrecorder.LayerView.BackupsView.drummerpanel.Intensity", 1},
    {"Part", "Part", ".riffrecorder.LayerView.BackupsView.drummerpanel.Part", 1},
    {"Session", "Drummer", ".riffrecorder.LayerView.BackupsView.drummerpanel.Session", 1},
    {"Drumscreen", "Continue", ".riffrecorder.LayerView.BackupsView.drummerpanel.Screen", 1},
    {"Tempo", "TempoChanged", ".riffrecorder.Tempo", 1},
    {"Length", "LengthChanged", ".riffrecorder.Length", 1},
    {"Layers", "layers", ".riffrecorder.LayerSelect", 1},
    {"Stop", "Stopped", ".riffrecorder.Stop", 8},
};

// Takes the place of all the input steps when the tutorial is made with needsAsio: the tour then
// has 11 + 1 + 1 = 13 steps instead of 11 + 18 + 1 = 30.
const WalkThroughStepRow kWalkThroughAsioStep = {"NeedASIO", "Continue", "", 0};

// Notify skips from Amp over EffectsHide to Record by counting rows, so these three must stay next
// to each other.
const WalkThroughStepRow kWalkThroughInputSteps[] = {
    {"Input", "Continue", ".inputpanel.InputMeterLeft", 1},
    {"Hardware", "Hardware", ".inputpanel.Hardware", 1},
    {"EffectsShow", "EffectsShow", ".inputpanel.Effects", 1},
    {"Amp", "Amp", ".inputopenpanel.EffectView.effectselector.AMP", 1},
    {"EffectsHide", "EffectsHide", ".inputopenpanel.Effects", 1},
    {"Record", "Recording", ".riffrecorder.Record", 1},
    {"StopRecord", "Continue", ".riffrecorder.Record", 1},
    {"Name", "Continue", ".riffrecorder.RiffName", 1},
    {"Duplicate", "copyriff", ".rifflistview.Duplicate", 2},
    {"Create", "newriff", ".rifflistview.create", 2},
    {"Switch", "Continue", ".rifflistview.RiffList", 2},
    {"Drag", "Continue", ".rifflistview.RiffList", 2},
    {"PlaySong", "Continue", ".songview.play", 2},
    {"MasterGain", "Continue", ".songview.gain", 2},
    {"SongLayers", "Continue", ".rifflistview.songlayers", 2},
    {"Save", "Continue", ".songview.save", 2},
    {"Mix", "Continue", ".songview.mix", 2},
    {"Airsong", "Continue", ".songview.airsong", 2},
};

// Must stay the last step added: Exit pressed earlier in the tour jumps to the end of the list,
// and Exit pressed here ends the tutorial.
const WalkThroughStepRow kWalkThroughLastStep = {"Finished", "Finished", ".riffrecorder.HelpSelect",
                                                 4};

// The ASIO notice alone has no key: nothing but Exit ends it.
const WalkThroughStepRow kWalkThroughNoticeStep = {"NeedASIO", "", "", 0};

// Wraps a plain function so that it can travel in a message as a functor. The job owns what it
// captured until the message lets go of it.
class WalkThroughFetchJob : public DMessageFunctor {
public:
    explicit WalkThroughFetchJob(std::function<void()> job) : mJob(std::move(job)) {}
    void Invoke() override { mJob(); }

private:
    std::function<void()> mJob;
};

// Copies a bitmap into a JUCE image pixel by pixel. A bitmap that is not loaded or has no area
// gives a null image, for which AddImageButton makes no button.
juce::Image WalkThroughJuceImage(const DBitmap& bitmap) {
    if (!bitmap.IsLoaded() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return {};
    juce::Image image(juce::Image::ARGB, bitmap.Width(), bitmap.Height(), true);
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const DColor c = bitmap.PixelAt(x, y);
            // setPixelAt takes a colour with plain alpha and converts it to the image's own
            // storage, so the channels are passed on as they were read.
            image.setPixelAt(x, y, juce::Colour(c.red, c.green, c.blue, c.alpha));
        }
    return image;
}

// The process's one picture looper: a tutorial that goes never waits for a fetch that waits on
// a server (the HTTP layer's time-outs end it), and the looper is stopped only at the process's
// end. What a fetch uses (the picture cache, the digest library behind the download cache's
// names) is set up before the looper, so that the process tears it down after the looper ends.
struct WalkThroughFetcherHolder {
    std::unique_ptr<DLooper> looper;
    WalkThroughFetcherHolder() {
        DUrlBitmapCache::Instance();
        DHTTPStream::CacheFileName("http://127.0.0.1/");
        looper = std::make_unique<DLooper>("walkthroughpictures");
        looper->Run();
    }
    // The thread has to be finished before the looper object is destroyed, hence the wait after
    // Quit, with a limit so large that it amounts to none.
    ~WalkThroughFetcherHolder() {
        looper->Quit(true);
        looper->WaitForThread(INT64_MAX);
    }
};

// The holder is made on the first call, so the thread starts only once a NeedASIO step is shown.
// The language makes that first construction happen once even if threads race for it.
DLooper& WalkThroughFetcher() {
    static WalkThroughFetcherHolder holder;
    return *holder.looper;
}

// juce::translate gives back the text it was asked for when the current mappings lack it, so
// without a language file the bubbles show the bare step names.
juce::String WalkThroughText(const char* name) { return juce::translate(juce::String(name)); }

}  // namespace

// The token is a shared cell holding this object's address. Picture jobs keep only a weak
// reference to it, so they can outlast the tutorial and still find out that it has gone.
DLarkspurWalkThrough::DLarkspurWalkThrough(bool needsAsio, DWindow* window,
                                           const DString& resources)
    : DTutorialNode("WalkThrough", "WalkThrough"),
      openUrl(&OpenURL),
      mWindow(window),
      mResources(resources.empty() ? DPath::ResourcesPath() : resources),
      mNeedsAsio(needsAsio),
      mToken(std::make_shared<DLarkspurWalkThrough*>(this)) {}

// The token is cleared first, so that a picture arriving from here on is dropped. DropBubble then
// takes the listeners off before the bubble is deleted.
DLarkspurWalkThrough::~DLarkspurWalkThrough() {
    *mToken = nullptr;
    if (mBubble) {
        DJuceBubbleMessageComponent* bubble = mBubble;
        DropBubble();
        delete bubble;
    }
    // A bubble that has already deleted itself reads as null here, and deleting null does nothing.
    for (auto& fading : mFading) delete fading.getComponent();
    // Fades still running are dropped where they stand; false means components are not moved to
    // their final places.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    for (DNode* node : mObserved) node->RemoveTarget(this);
    if (DTransportNode* transport = Transport()) transport->RemoveTarget(this);
}

// The rows' view strings begin with a dot, so they can be appended directly. Without a window the
// Play step's path is ".app.Lutemill.winvu.", the main view's name and ".riffrecorder.Play".
DString DLarkspurWalkThrough::MainViewPath() const {
    return (mWindow ? mWindow->Path() : DString(".app.Lutemill")) + ".winvu." +
           DMainViewBase::kName;
}

// "app.lb" becomes ".app.lb", a path that has its dot is returned unchanged, and an empty path
// becomes ".".
DString DLarkspurWalkThrough::Absolute(const DString& path) const {
    return !path.empty() && path[0] == '.' ? path : DString(".") + path;
}

// Empty both when mCurrent is outside the list and for the notice step, so callers must not take
// an empty key for a match.
DString DLarkspurWalkThrough::StepKey() const {
    return mCurrent >= 0 && size_t(mCurrent) < mSteps.size() ? mSteps[size_t(mCurrent)].key
                                                             : DString();
}

// A node that cannot be found is passed over without a word; no notice from it will then end a
// step. The nodes found are remembered so that the destructor can take this target off again.
void DLarkspurWalkThrough::Observe(const DString& path) {
    DNode* node = nullptr;
    if (!FindNode(Absolute(path), node) || !node) return;
    node->AddTarget(this);
    mObserved.push_back(node);
}

void DLarkspurWalkThrough::BuildSteps() {
    mSteps.clear();
    auto add = [&](const WalkThroughStepRow& row) {
        // The text is translated now and stored, so SetLanguage has to run before this, and a
        // change of language needs the list rebuilt.
        mSteps.push_back({row.name, WalkThroughText(row.name), row.key, MainViewPath() + row.view,
                          row.placement});
    };
    for (const auto& row : kWalkThroughFirstSteps) add(row);
    if (mNeedsAsio) {
        add(kWalkThroughAsioStep);
    } else {
        for (const auto& row : kWalkThroughInputSteps) add(row);
    }
    add(kWalkThroughLastStep);
    // A rebuild after a change of language stops here; going on would add this object to the same
    // nodes a second time.
    if (mLoaded) return;
    DNode* transport = nullptr;
    if (FindNode(".app.lb.rs.looptp", transport))
        if (auto* loop = dynamic_cast<DTransportNode*>(transport)) Attach(this, loop);
    Observe(MainViewPath() + ".riffrecorder.LayerView.SelectedView");
    for (const char* path : {".app.lb.riff1.drumbay.drummer.Intensity",
                             ".app.lb.riff1.drumbay.Part", ".app.lb.riff1.drumbay.Drummer"})
        Observe(path);
    // These nodes end only input steps, which a tour that needs ASIO does not contain.
    if (!mNeedsAsio)
        for (const char* path : {".app.inputmonitor", ".app.lb.mlyr.fxedit", ".app.lb.AMP.plugin"})
            Observe(path);
}

// Makes a list of exactly one step. comboBoxChanged recognises the notice by that size, and Exit
// on it ends the tutorial at once because the first step is also the last.
void DLarkspurWalkThrough::BuildAsioNotice() {
    mSteps.clear();
    const auto& row = kWalkThroughNoticeStep;
    mSteps.push_back(
        {row.name, WalkThroughText(row.name), row.key, MainViewPath() + row.view, row.placement});
}

// The steps are built once, and only when the node has a parent. Before that the list is empty and
// ShowNext shows nothing. asioNoticeOnly counts only on the call that builds them.
void DLarkspurWalkThrough::Load(bool asioNoticeOnly) {
    if (!mLoaded && Parent()) {
        SetLanguage("english");
        if (asioNoticeOnly)
            BuildAsioNotice();
        else
            BuildSteps();
        mLoaded = true;
    }
    mCurrent = 0;
    ShowNext();
}

// Refills the list of languages from the files present and loads the one asked for.
// "english.walkthrough.txt" gives the name "english". When no file matches, the English one is
// loaded and mLanguage keeps its value.
void DLarkspurWalkThrough::SetLanguage(const DString& language) {
    mLanguages.clear();
    DString file = mResources + "english.walkthrough.txt";
    DStringList found;
    DPath::List(mResources + "*.walkthrough.txt", found);
    // Sorted so that the language box has a steady order, whatever order the directory listing
    // comes in.
    std::sort(found.begin(), found.end());
    for (const DString& entry : found) {
        const DString leaf = DPath::LeafName(entry);
        const DString name = leaf.substr(0, leaf.find('.'));
        mLanguages.push_back(juce::String::fromUTF8(name.CStr()));
        if (name == language) {
            file = mResources + leaf;
            mLanguage = language;
        }
    }
    juce::MemoryBlock bytes;
    // On a file that cannot be read the previous translations stay in force, though the language
    // list has already been renewed.
    if (!juce::File(juce::String::fromUTF8(file.CStr())).loadFileAsData(bytes)) return;
    size_t skip = 0;
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    // These three bytes are the UTF-8 byte order mark. Left in, it would become part of the first
    // line and spoil its parsing.
    if (bytes.getSize() >= 3 && data[0] == 239 && data[1] == 187 && data[2] == 191) skip = 3;
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data) + skip,
                                                     int(bytes.getSize() - skip));
    // JUCE takes ownership of the new object and deletes the mappings it replaces. The false makes
    // the lookup case-sensitive.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(text, false));
}

juce::Point<int> DLarkspurWalkThrough::TargetPoint() const {
    if (mCurrent < 0 || size_t(mCurrent) >= mSteps.size()) return {};
    const Step& step = mSteps[size_t(mCurrent)];
    return ViewPoint(*const_cast<DLarkspurWalkThrough*>(this), step.viewPath, step.placement);
}

// Gives the point the arrow should touch. For a view at (100, 50), 40 wide and 20 high, the centre
// is (120, 60); placement 1 gives (120, 50), and 8 gives (140, 60).
juce::Point<int> DLarkspurWalkThrough::ViewPoint(DNode& from, const DString& viewPath,
                                                 int32_t placement) {
    DRect r;
    DNode* node = nullptr;
    // The lookup walks the node tree (under its lock); the view's geometry is the window
    // thread's, read here only to place the bubble.
    if (from.FindNode(viewPath, node)) {
        if (auto* view = dynamic_cast<DView*>(node)) {
            r = view->ToWindow(view->VisibleRect());
            // Turns the rectangle into the scaled pixels of the window, the units the bubble is
            // placed in.
            if (view->Context()) r = view->Context()->ScaleRect(r);
        }
    }
    float x = r.left + r.width / 2, y = r.top + r.height / 2;
    switch (placement) {
        case DJuceBubbleMessageComponent::kAbove:
            y = r.top;
            break;
        case DJuceBubbleMessageComponent::kBelow:
            y = r.top + r.height;
            break;
        case DJuceBubbleMessageComponent::kLeft:
            x = r.left;
            break;
        case DJuceBubbleMessageComponent::kRight:
            x = r.left + r.width;
            break;
        default:
            break;
    }
    return {int(x), int(y)};
}

// Used when the bubble has changed size. mCurrent needs no range check of its own, because a
// bubble exists only while a step in range is being shown.
void DLarkspurWalkThrough::PositionBubble() {
    if (!mBubble) return;
    juce::Point<int> at = TargetPoint();
    // An arrowless bubble has its point lowered by half its height: at 120 pixels high, by 60.
    if (mSteps[size_t(mCurrent)].placement == 0) at.y += mBubble->getHeight() / 2;
    mBubble->PointAt(at);
    mBubble->repaint();
}

// Lets go of the current bubble without deleting it. The caller has either given it a fade time,
// after which it deletes itself, or deletes it. Once the listeners are off, a click on a fading
// bubble no longer reaches the tutorial.
void DLarkspurWalkThrough::DropBubble() {
    if (!mBubble) return;
    for (juce::Button* b : {static_cast<juce::Button*>(&mBubble->backButton),
                            static_cast<juce::Button*>(&mBubble->continueButton),
                            static_cast<juce::Button*>(&mBubble->audioSetupButton),
                            static_cast<juce::Button*>(&mBubble->exitButton),
                            static_cast<juce::Button*>(&mBubble->launchBox)})
        b->removeListener(this);
    for (const auto& picture : mBubble->Pictures()) picture->removeListener(this);
    mBubble->languageBox.removeListener(this);
    // Forget the bubbles that have gone; keep the one let go now.
    mFading.erase(
        std::remove_if(mFading.begin(), mFading.end(), [](const auto& f) { return f == nullptr; }),
        mFading.end());
    mFading.emplace_back(mBubble);
    mBubble = nullptr;
}

// With a bubble up, this moves to the next step; with none, it shows the step mCurrent already
// names, at once. Past the last step the old bubble goes and no new one comes.
void DLarkspurWalkThrough::ShowNext() {
    int delay = 0;
    if (mBubble) {
        // The old bubble fades out and deletes itself; the next one waits as long.
        mBubble->SetFadeTime(kFadeMilliseconds);
        // Remembered for Back, which may have to return to a step that is not the neighbour, as
        // after Exit.
        mPrevious = mCurrent;
        DropBubble();
        ++mCurrent;
        delay = kFadeMilliseconds;
    }
    if (mCurrent < 0 || size_t(mCurrent) >= mSteps.size()) return;
    const Step& step = mSteps[size_t(mCurrent)];
    const juce::Point<int> at = TargetPoint();
    const bool first = mCurrent == 0;
    // Both sides are translated with the same mappings, since the steps are rebuilt whenever the
    // language changes, so the comparison works in translation too.
    const bool audioSetup =
        step.text == WalkThroughText("Play") || step.text == WalkThroughText("Input");
    auto* bubble =
        new DJuceBubbleMessageComponent(!first, step.key == "Continue", audioSetup, first);
    if (first) {
        // Item ids start at 1 because a combo box reports 0 for no selection; comboBoxChanged
        // takes the 1 off again.
        for (size_t i = 0; i < mLanguages.size(); ++i)
            bubble->languageBox.addItem(mLanguages[i], int(i) + 1);
        bubble->languageBox.setTextWhenNothingSelected(WalkThroughText("Language"));
        bubble->languageBox.addListener(this);
        bubble->launchBox.addListener(this);
        bubble->launchBox.setButtonText("Show Tutorial On Launch");
        // With no stored preference the box is ticked.
        int64_t show = 1;
        if (DPreferences* preferences = DPreferences::Get())
            if (DMessagePtr stored = preferences->GetMessage())
                stored->FindInt64(kPreference, show);
        // The listener is already attached, so a notification here would come back as a click and
        // save the preference.
        bubble->launchBox.setToggleState(show == 1, juce::dontSendNotification);
    }
    for (juce::Button* b : {static_cast<juce::Button*>(&bubble->backButton),
                            static_cast<juce::Button*>(&bubble->continueButton),
                            static_cast<juce::Button*>(&bubble->audioSetupButton),
                            static_cast<juce::Button*>(&bubble->exitButton)})
        b->addListener(this);
    // Named for the window list, as the other bubbles are by their caption.
    bubble->setName("Tutorial");
    // A plain pointer: the bubble is asked below to delete itself after use, so mBubble must be
    // cleared, through DropBubble, before it goes.
    mBubble = bubble;
    bubble->SetAllowedPlacement(step.placement);
    void* native = mWindow ? reinterpret_cast<void*>(uintptr_t(mWindow->NativeHandle())) : nullptr;
    // The arrow's target is in the window's pixels, as the bubble's place is.
    if (mWindow)
        bubble->KeepWithin({0, 0, int(mWindow->Frame().width), int(mWindow->Frame().height)});
    bubble->AddToWindow(native);
    bubble->ShowAt(at.x, at.y, step.text, mLanguage == "japanese" ? "MS Mincho" : "", delay, 0,
                   false, true, step.placement != 0);
    // Raised without taking the keyboard focus from the window being explained.
    bubble->toFront(false);
    if (step.name == "NeedASIO") FetchPictures();
}

// Each address also becomes the name of its picture's button, from which buttonClicked works out
// the page to open.
std::vector<DString> DLarkspurWalkThrough::PictureUrls() {
    std::vector<DString> urls;
    for (const char* n : {"1", "2", "3"})
        urls.push_back(WebSiteURL() + "/recording_products/" + n + ".png");
    return urls;
}

// The download and the pixel copy run on the looper's thread, so a slow server does not hold up
// the window. Only the finished image goes to the message thread, and the token is looked into
// there alone.
void DLarkspurWalkThrough::FetchPictures() {
    DLooper& fetcher = WalkThroughFetcher();
    std::weak_ptr<DLarkspurWalkThrough*> token = mToken;
    for (const DString& url : PictureUrls()) {
        auto job = DMessage::Make(kRunFunctionMessage);
        job->AddFunctor(
            "runfunction", std::make_shared<WalkThroughFetchJob>([url, token] {
                DBitmap bitmap;
                // A picture that cannot be had is left out; the others have jobs of their own.
                if (DUrlBitmapCache::Instance().Get(url, &bitmap) != DUrlBitmapCache::kReady)
                    return;
                juce::Image image = WalkThroughJuceImage(bitmap);
                juce::MessageManager::callAsync([url, token, image] {
                    if (auto alive = token.lock(); alive && *alive)
                        (*alive)->PictureArrived(url, image);
                });
            }));
        fetcher.Post(&fetcher, job);
    }
}

// The user may have moved on while the picture was loading, so it is added only if the bubble now
// showing is still a NeedASIO one.
void DLarkspurWalkThrough::PictureArrived(const DString& url, const juce::Image& image) {
    if (!mBubble || mCurrent < 0 || size_t(mCurrent) >= mSteps.size() ||
        mSteps[size_t(mCurrent)].name != "NeedASIO")
        return;
    if (juce::DrawableButton* button =
            mBubble->AddImageButton(juce::String::fromUTF8(url.CStr()), image)) {
        // DropBubble takes this listener off again by going through the bubble's pictures.
        button->addListener(this);
        // The bubble grows around the picture.
        PositionBubble();
    }
}

// From step 5 with mPrevious 4, this shows step 4 and leaves mPrevious at 3, so pressing Back
// again goes one further. The bubble is dropped before ShowNext, which would otherwise step
// forward.
void DLarkspurWalkThrough::Back() {
    if (mBubble) {
        mBubble->SetFadeTime(1);
        mCurrent = mPrevious;
        DropBubble();
        mPrevious = std::max(mPrevious - 1, 0);
    }
    ShowNext();
}

// Removes the bubble at once, without a fade, and tells the parent by message that the tutorial is
// over. mCurrent returns to 0.
void DLarkspurWalkThrough::End() {
    if (mBubble) {
        DJuceBubbleMessageComponent* bubble = mBubble;
        DropBubble();
        bubble->setVisible(false);
        delete bubble;
    }
    mCurrent = 0;
    if (DNode* parent = Parent()) {
        auto message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", "endwalkthrough");
        PostMessage(parent, message);
    }
}

// Moves on only if the key is the one the current step waits for. A second "copyriff" after the
// Duplicate step finds the key "newriff" and does nothing.
void DLarkspurWalkThrough::Finish(const char* key) {
    if (!StepKey().empty() && StepKey() == key) ShowNext();
}

void DLarkspurWalkThrough::Handle(DMessagePtr message) {
    if (!message || message->What() == kDisabledMessage) return;
    DTutorialNode::Handle(std::move(message));
}

// Commands are compared with the keys as they are, so "layers" ends the Layers step.
void DLarkspurWalkThrough::CommandReceived(const DString& command, DMessagePtr) {
    Finish(command.CStr());
}

// The path a message carries tells which node it came from. The key is read before anything moves,
// so the branches judge the step that was showing when the notice came.
void DLarkspurWalkThrough::Notify(DMessagePtr message) {
    if (!message) return;
    DString text;
    float value = 0;
    const DString key = StepKey();
    if (message->FindString(MainViewPath() + ".riffrecorder.LayerView.SelectedView", text)) {
        // This node's value is itself the key: "BackupsView" ends the Backups step.
        if (!key.empty() && text == key) ShowNext();
    } else if (message->FindString(".app.lb.riff1.drumbay.Drummer", text)) {
        Finish("Drummer");
    } else if (message->FindString(".app.lb.riff1.drumbay.Part", text)) {
        Finish("Part");
    } else if (message->FindFloat(".app.lb.riff1.drumbay.drummer.Intensity", value)) {
        Finish("Intensity");
    } else if (message->FindString(".app.inputmonitor", text)) {
        if (text == "on") {
            Finish("Hardware");
        } else if (text == "off") {
            // When monitoring goes off, the step that asks for the effects to be opened gives way
            // to the one before it, normally Hardware, while the step that asks for them to be
            // closed counts as done.
            if (key == "EffectsShow")
                Back();
            else if (key == "EffectsHide")
                ShowNext();
            // Monitoring through the hardware leaves no amplifier to choose.
            if (StepKey() == "Amp") {
                // Together with ShowNext's own step this moves two on, from Amp past EffectsHide
                // to Record. The key was read afresh for this test, since the lines above may have
                // changed the step.
                ++mCurrent;
                ShowNext();
            }
        }
    } else if (message->FindString(".app.lb.mlyr.fxedit", text)) {
        // The switch's value is not looked at: a change in either direction ends either step.
        if (key == "EffectsShow" || key == "EffectsHide") ShowNext();
    } else if (message->FindString(".app.lb.AMP.plugin", text)) {
        Finish("Amp");
    } else {
        HandleTransportMessage(*message);
    }
}

void DLarkspurWalkThrough::buttonClicked(juce::Button* button) {
    if (!mBubble) return;
    if (button == &mBubble->exitButton) {
        // Exit ends the tutorial only on the last step; earlier it leads there. Adding 1 on the
        // left avoids subtracting from an unsigned size that could be zero.
        if (size_t(mCurrent) + 1 >= mSteps.size()) {
            End();
            return;
        }
        mBubble->SetFadeTime(1);
        // Lets Back on the closing step return to the step the user left.
        mPrevious = mCurrent;
        DropBubble();
        mCurrent = int32_t(mSteps.size()) - 1;
        ShowNext();
    } else if (button == &mBubble->continueButton) {
        ShowNext();
    } else if (button == &mBubble->audioSetupButton) {
        openUrl(HelpTopicURL(3));
    } else if (button == &mBubble->launchBox) {
        // Stored under the name ShowNext reads when it ticks the box, and saved at each click.
        DMessage message(kRestoreStateMessage);
        message.AddInt64(kPreference, mBubble->launchBox.getToggleState() ? 1 : 0);
        if (DPreferences* preferences = DPreferences::Get()) preferences->Save(message);
    } else if (button == &mBubble->backButton) {
        Back();
    } else {
        // What remains are the picture buttons. Only the last "png" is replaced, so "2.png" leads
        // to "2.php" and the same letters earlier in the address stay as they are.
        DString page(button->getName().toStdString());
        if (const size_t at = page.rfind("png"); at != DString::npos) page.replace(at, 3, "php");
        if (IsBrowsableURL(page)) openUrl(page);
    }
}

void DLarkspurWalkThrough::comboBoxChanged(juce::ComboBox* box) {
    if (!mBubble || box != &mBubble->languageBox) return;
    const int index = box->getSelectedId() - 1;
    // Covers the box having no selection, where the id 0 gives -1.
    if (index < 0 || size_t(index) >= mLanguages.size()) return;
    SetLanguage(DString(mLanguages[size_t(index)].toStdString()));
    // Only the notice has a single step. Both rebuilds keep the number of steps, so mCurrent still
    // names the same one.
    if (mSteps.size() == 1)
        BuildAsioNotice();
    else
        BuildSteps();
    DJuceBubbleMessageComponent* bubble = mBubble;
    DropBubble();
    bubble->setVisible(false);
    // Deleting the box's bubble inside the box's own callback would pull the box away under
    // JUCE: it goes once the callback has returned.
    juce::MessageManager::callAsync([gone = juce::Component::SafePointer<juce::Component>(bubble)] {
        // mFading holds this bubble too, and the destructor may delete it before this runs; the
        // safe pointer is then null.
        delete gone.getComponent();
    });
    // mBubble is already null, so the same step comes up again in the new language instead of the
    // next one.
    ShowNext();
}

void InstallLarkspurWalkThrough() {
    // Hands the application a function that makes the tutorial. The new object is returned as a
    // plain pointer, so whoever calls the maker has to take charge of it.
    DLarkspurApp::SetTutorialMaker([](bool needsAsio, DWindow* window) -> DTutorialNode* {
        return new DLarkspurWalkThrough(needsAsio, window);
    });
}

}  // namespace quillfen
