#pragma once
// The application's looper. Without a display the loop drains the queue whenever a post wakes it
// and at least every 100 ms. PumpEvents runs first each time: by default the display's event pump
// that the windows subsystem installs (core/DEventPump.h), which waits for display events up to
// one slice; with a pump installed the loop's own wait shrinks to a slice too, so neither display
// events nor posts wait longer than about kPumpSliceMicroseconds.

#include "core/DLooper.h"
#include "core/DStringNode.h"

namespace quillfen {

class DApplication : public DLooper {
public:
    explicit DApplication(const DString& name);
    ~DApplication() override;

    // Operations beyond those of DLooper, in this order; the application object overrides them.
    virtual void PushStatus(const DString& text) {}
    virtual void PopStatus() {}
    virtual void ClearStatus() {}
    virtual DString ApplicationName() const { return "DApplication"; }
    virtual DString Version() const { return "0.0.0"; }
    virtual DString BuildNumber() const { return "0"; }
    virtual void PumpEvents();

    void Loop() override;

    DStringNode* About() const { return mAbout; }
    DNode* MainWindow() const { return mMainWindow; }
    void SetMainWindow(DNode* window) { mMainWindow = window; }
    void* ModuleInstance() const { return mModuleInstance; }
    void SetModuleInstance(void* instance) { mModuleInstance = instance; }

    static constexpr int64_t kTickMicroseconds = 100000;
    static constexpr int64_t kPumpSliceMicroseconds = 5000;

private:
    DStringNode* mAbout;
    DNode* mMainWindow = nullptr;
    void* mModuleInstance = nullptr;
};

}  // namespace quillfen
