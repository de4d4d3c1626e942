#include "ui/framework/DLarkspurWindow.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/DLog.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

// Touching edges count as overlap; the vertical test comes first.
bool LarkspurWindowOverlaps(const DRect& a, const DRect& b) {
    if (a.Bottom() < b.top || b.Bottom() < a.top) return false;
    return !(a.Right() < b.left || b.Right() < a.left);
}

std::mutex gLarkspurWindowMakerLock;
DMainViewMaker gLarkspurWindowMaker;

DMainViewBase* MakeLarkspurMainView() {
    DMainViewMaker maker;
    {
        std::lock_guard<std::mutex> guard(gLarkspurWindowMakerLock);
        maker = gLarkspurWindowMaker;
    }
    DMainViewBase* view = maker ? maker() : nullptr;
    return view ? view : new DMainViewBase();
}

}  // namespace

void DLarkspurWindow::SetMainViewMaker(DMainViewMaker maker) {
    std::lock_guard<std::mutex> guard(gLarkspurWindowMakerLock);
    gLarkspurWindowMaker = std::move(maker);
}

DLarkspurWindow::DLarkspurWindow() : DWindow(kName, {0, 20, 0, 0}, kFramed, 0, false) {}

// The main view is a child of the root view, which DWindow deletes with the whole tree.
DLarkspurWindow::~DLarkspurWindow() = default;

void DLarkspurWindow::Opened() {
    SetScale({kScale, kScale});
    mMainView = MakeLarkspurMainView();
    // Attaching builds the main view, which sizes itself to its panels.
    AddView(mMainView);
    const DRect frame = mMainView->Frame();
    // Rounded: panel sizes in units are tenths of their pixels, which floats hold inexactly.
    const int width = int(std::lround(frame.width * kScale)),
              height = int(std::lround(frame.height * kScale));
    SetClientSize(width, height);
    SetPosition(Placement(DesktopBounds(), width, height));
    // The application clears it once its start-up is done.
    SetBusy(true);
}

DPoint DLarkspurWindow::Placement(const DRect& desktop, int clientWidth, int clientHeight) {
    float left = (desktop.width - float(clientWidth)) * 0.5f;
    float top = (desktop.height - float(clientHeight)) * 0.2f;
    if (top <= 30.0f) top += 20.0f;
    // A window larger than the desktop keeps its caption and left edge on the desktop, where the
    // user can still take hold of it.
    left = std::max(left, 0.0f);
    top = std::max(top, 0.0f);
    return {left, top};
}

void DLarkspurWindow::Handle(DMessagePtr message) {
    if (!message) return;
    if (message->What() == kCommandMessage && message->HasItem("delayedopen")) {
        if (DNode* parent = Parent()) PostMessage(parent, message);
        return;
    }
    if (message->What() == kHandOverMessage) {
        DString commandLine;
        message->FindString("CommandLine", commandLine);
        auto handed = DMessage::Make(kCommandLine);
        handed->AddString("CommandLine", commandLine);
        if (DNode* parent = Parent()) PostMessage(parent, handed);
        return;
    }
    DWindow::Handle(std::move(message));
}

void DLarkspurWindow::ApplicationActivated() {
    if (DNode* parent = Parent()) PostMessage(parent, kApplicationActivated);
}

void DLarkspurWindow::ApplicationDeactivated() {
    if (DNode* parent = Parent()) PostMessage(parent, kApplicationDeactivated);
}

bool DLarkspurWindow::QuitRequested() {
    Log("DLarkspurWindow::Quit\n");
    return false;
}

void DLarkspurWindow::DragTo(const DPoint& position, const DPoint& grabOffset, DRect& dragRect) {
    const DRect old = dragRect;
    dragRect.left = position.x - grabOffset.x;
    dragRect.top = position.y - grabOffset.y;
    const float left = std::min(old.left, dragRect.left), top = std::min(old.top, dragRect.top);
    const DRect redraw{left, top, std::max(old.Right(), dragRect.Right()) - left,
                       std::max(old.Bottom(), dragRect.Bottom()) - top};
    if (mMainView) {
        for (DView* panel : {mMainView->SongPanel(), mMainView->RiffListPanel(),
                             mMainView->RiffRecorderPanel(), mMainView->InputPanel()}) {
            if (!panel || !LarkspurWindowOverlaps(redraw, panel->Frame())) continue;
            panel->Invalidate();
            if (panel != mMainView->RiffRecorderPanel()) continue;
            // The open input monitor panel lies over the bottom of the riff recorder.
            if (DView* open = mMainView->InputOpenPanel(); open && open->IsShown())
                open->Invalidate();
        }
    }
    InvalidateRect(redraw);
}

DNode* DLarkspurWindow::EffectEditNode() const {
    return mMainView ? mMainView->EffectEditNode() : nullptr;
}

DNode* DLarkspurWindow::MainViewPanel() const {
    return mMainView ? mMainView->InputPanelNode() : nullptr;
}

}  // namespace quillfen
