#pragma once
// The program's one main window, "Lutemill": it holds the main view at 10 pixels per unit,
// places itself on the desktop, stays busy until the application has finished its start-up,
// hands "delayedopen" commands and a second instance's command line to the application, and
// leaves the decision to close to the application (a close request only tells it).
//
// Threads: everything runs on the window's thread except what DWindow allows elsewhere
// (SetBusy, Start, the destructor). MainView is read only on the window's thread.

#include "ui/framework/DMainViewBase.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

class DLarkspurWindow : public DWindow {
public:
    static constexpr const char* kName = "Lutemill";
    static constexpr float kScale = 10.0f;
    // Posted to the parent (the application) as the window's own messages.
    enum : int32_t {
        kApplicationActivated = 256,
        kApplicationDeactivated = 257,
        // A second instance's command line: the string item "CommandLine".
        kCommandLine = 259,
    };
    // Posted to the window by the application: a command line that a second instance handed
    // over (the string item "CommandLine"); the window hands it back as kCommandLine.
    static constexpr int32_t kHandOverMessage = 1790;

    DLarkspurWindow();
    ~DLarkspurWindow() override;

    void Handle(DMessagePtr message) override;
    void Opened() override;
    void ApplicationActivated() override;
    void ApplicationDeactivated() override;
    bool QuitRequested() override;
    void ClientSizeChanged(int width, int height) override {}
    void DragTo(const DPoint& position, const DPoint& grabOffset, DRect& dragRect) override;

    DMainViewBase* MainView() const { return mMainView; }
    // None while there is no main view (and in the stand-in).
    DNode* EffectEditNode() const;
    DNode* MainViewPanel() const;

    // Where the window goes on a desktop for a client size: centred across, a fifth of the free
    // height down, and never closer than 30 pixels to the top; a window larger than the desktop
    // sits at its top-left edge.
    static DPoint Placement(const DRect& desktop, int clientWidth, int clientHeight);

    // The maker of the main view that every main window opened from now on holds; the program
    // installs its screens' main view once at start-up, before the window opens. An empty maker
    // brings back the plain view. Any thread, while no main window is opening.
    static void SetMainViewMaker(DMainViewMaker maker);

private:
    DMainViewBase* mMainView = nullptr;
};

}  // namespace quillfen
