/*
 * Shows the picture a string node names and lets the user change it or ask for its owner's page. A
 * notice or a new target leads to Notify, which turns the node's value into a file or URL;
 * LoadIcon then asks the bitmap cache for it, and Handle asks again once the cache reports a
 * picture ready. A press either opens the selector as the window's overlay or arms a link that the
 * release posts. The collaboration callbacks are shared by the buttons and guarded by one lock.
 */
#include "ui/controls/DIconButton.h"

#include <mutex>

#include "audio/graph/DControlStringNode.h"
#include "core/DPath.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

namespace {

std::mutex gIconCollaborationLock;
DIconButton::Collaboration gIconCollaboration;

// Returns a copy, so the callbacks run after the lock is released; one that called
// SetCollaboration would otherwise deadlock.
DIconButton::Collaboration IconCollaboration() {
    std::lock_guard<std::mutex> guard(gIconCollaborationLock);
    return gIconCollaboration;
}

}  // namespace

void DIconButton::SetCollaboration(Collaboration collaboration) {
    std::lock_guard<std::mutex> guard(gIconCollaborationLock);
    gIconCollaboration = std::move(collaboration);
}

DIconButton::DIconButton(const DString& name, DPanelResourcePtr resource, int32_t index,
                         bool placeAtTop)
    : DPanelControl(name, std::move(resource), index), mPlaceAtTop(placeAtTop) {
    transparent = true;
}

// The window refers to the selector by plain pointer, so the overlay is cleared before the member
// is destroyed.
DIconButton::~DIconButton() {
    if (mSelector && Window() && Window()->OverlayView() == mSelector.get())
        Window()->SetOverlayView(nullptr);
}

void DIconButton::AttachedToWindow() {
    LoadFrame(DPanelResource::kVisual, 0, mFrame);
    const DRect frame = Frame();
    Build();
    // A button made in code, without a picture, keeps its frame.
    if (Bounds().width <= 0 || Bounds().height <= 0) Resize(frame.width, frame.height);
    // Made once and kept over later attaches. A target set earlier found no selector in
    // TargetChanged, so it is handed over here.
    if (!mSelector) {
        mSelector = std::make_unique<DMatrixBitmapSelectorView>(kSelectorName);
        if (Target()) mSelector->Watch(Target());
    }
}

void DIconButton::Redraw() {
    Invalidate();
    if (ParentView()) ParentView()->Invalidate();
}

void DIconButton::Draw(const DRect&) {
    if (!mIcon.IsLoaded() || !Context()) return;
    DRect r = Bounds();
    // Insets the picture by 0.4 on each side: bounds 20 wide give a picture 19.2 wide, still
    // centred.
    r.left += 0.4f;
    r.top += 0.4f;
    r.width -= 0.8f;
    r.height -= 0.8f;
    Context()->DrawBitmapTinted(mIcon, mTint, mIcon.Bounds(), ToWindow(r));
}

void DIconButton::TargetChanged() {
    if (Target()) {
        auto state = DMessage::Make(kRestoreStateMessage);
        Target()->StoreState(*state);
        Notify(state);
    }
    if (mSelector) mSelector->Watch(Target());
}

// Changes the caller's string as well as the node, so Notify goes on with the stock name; without
// a node only the string changes.
void DIconButton::FallBack(DString& value) {
    value = kStockIcon;
    auto* node = Target();
    if (!node) return;
    DMessage fallback(kRestoreStateMessage);
    fallback.AddString(node->Path(), value);
    node->RestoreState(fallback);
}

void DIconButton::Notify(DMessagePtr) {
    auto* node = dynamic_cast<DControlStringNode*>(Target());
    if (!node) return;
    DString value = node->Value();
    if (value == mIconPath) {
        Redraw();
        return;
    }
    const Collaboration collaboration = IconCollaboration();
    const bool loggedIn = collaboration.loggedIn && collaboration.loggedIn();
    const bool connected = collaboration.connected && collaboration.connected();
    // While logged in, a URL already shown for the monitor's icon stays, whatever new value the
    // node holds.
    if (loggedIn && DPath::IsURL(mIconPath) && node->Path() == kMonitorIconPath) {
        Redraw();
        return;
    }
    if ((loggedIn || connected) && DPath::IsURL(value)) {
        if (collaboration.iconURL) value = collaboration.iconURL(value);
        mIconPath = value;
        LoadIcon(value);
    } else if (DPath::IsURL(value) || !DPath::Exists(value)) {
        if (!connected && DPath::IsURL(value)) FallBack(value);
        const DString folder = DMatrixBitmapSelectorView::IconFolder();
        // A missing file is looked up by its leaf name: "/old/Bass.png" becomes "Bass.png" in the
        // icon folder.
        DString path = folder + DPath::LeafName(value);
        if (!DPath::Exists(path)) {
            FallBack(value);
            path = folder + kStockIcon;
        }
        if (DPath::Exists(path)) {
            // Keeps the node's value, not the full path, so the next notice with the same value
            // only redraws. If even the stock file is missing, the previous icon stays.
            mIconPath = value;
            LoadIcon(path);
            Redraw();
            return;
        }
    } else {
        mIconPath = value;
        LoadIcon(value);
    }
    Redraw();
}

void DIconButton::LoadIcon(const DString& source) {
    // On the window's thread the cache reads the picture on its own thread and tells this button
    // when it is in; until then the button shows no icon rather than the previous one.
    mIconSource = source;
    mIcon = DBitmap();
    DUrlBitmapCache::Instance().Get(source, &mIcon, this);
}

void DIconButton::Handle(DMessagePtr message) {
    if (message && message->What() == DUrlBitmapCache::kBitmapReadyMessage) {
        // A picture is in the cache now; it is the one shown if it is still the one wanted.
        DUrlBitmapCache::Instance().Get(mIconSource, &mIcon, this);
        Redraw();
        return;
    }
    DPanelControl::Handle(std::move(message));
}

// Without a selector or a string node the count is 0, which the mouse methods treat like a single
// choice.
size_t DIconButton::ChoiceCount() const {
    const auto* node = mSelector ? dynamic_cast<DControlStringNode*>(mSelector->Target()) : nullptr;
    return node ? node->ChoiceCount() : 0;
}

void DIconButton::MouseDown(const DPoint&, int32_t buttons) {
    if (!mSelector || !mSelector->Target()) return;
    if (ChoiceCount() > 1) {
        if (!Window()) return;
        const DRect r = ToWindow(Bounds());
        Window()->SetOverlayView(mSelector.get());
        const DRect grid = mSelector->Frame();
        // With a button at 40, 30 high, placing at top puts the grid's top at 70 - 30 = 40.
        // Otherwise the bottoms align: a button at 200, 30 high, with a grid of 150 gives 80.
        const float top = mPlaceAtTop && r.top < kTopZone ? r.top + r.height - Bounds().height
                                                          : r.top + r.height - grid.height;
        mSelector->SetPosition(r.left + r.width, top);
        mSelector->Invalidate();
    } else if (buttons == 1) {
        mLinkArmed = true;
    }
}

void DIconButton::MouseUp(const DPoint&, int32_t) {
    if (!mLinkArmed) return;
    // Disarmed before the checks, so a release that sends nothing leaves no armed link. The
    // choices are counted again because the node may have changed since the press.
    mLinkArmed = false;
    if (!mSelector || !mSelector->Target() || ChoiceCount() >= 2) return;
    const Collaboration collaboration = IconCollaboration();
    DNode* client = collaboration.trackerClient ? collaboration.trackerClient() : nullptr;
    auto* node = dynamic_cast<DControlStringNode*>(mSelector->Target());
    if (!client || !node) return;
    auto message = DMessage::Make(kCommandMessage);
    message->AddString("CommandValue", "launchlinkmember");
    message->AddString(
        "creator", collaboration.userName ? collaboration.userName(node->Value()) : node->Value());
    PostMessage(client, message);
}

}  // namespace quillfen
