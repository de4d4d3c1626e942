#pragma once
// The picture area of the drummer panel: the picture of the drum part that the current riff's
// drummer plays, whose location the drum bay keeps in its "Screen" node (a file, or a web
// address for the collaboration service's content).
//
// Pictures are never read on the window thread. A file (a regular file within the bitmap's size
// limit; pipes and devices are refused) is decoded on a loader thread shared by every screen
// into a slot that the screen polls on its timer ticks; a web address, while the collaboration
// is connected, comes through the URL picture cache, which tells the screen when it is in. A
// later location supersedes a load still running: its picture is dropped when it arrives.
//
// Threads: the window's thread, except the loading, which touches only its slot.

#include <memory>

#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DDrumScreen : public DPanelControl {
public:
    DDrumScreen(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DDrumScreen() override;

    void Notify(DMessagePtr notice) override;
    void Draw(const DRect& part) override;
    void TargetChanged() override;
    void TimerTick() override;
    void Handle(DMessagePtr message) override;

    const DBitmap& Picture() const { return mPicture; }
    const DString& Location() const { return mLocation; }
    // A file load has been asked for and not taken in yet.
    bool IsLoading() const { return mLoad != nullptr; }

    struct Load;

private:
    void NewLocation(const DString& location);
    void TakeLoad();

    DBitmap mPicture;
    DString mLocation;
    std::shared_ptr<Load> mLoad;
};

}  // namespace quillfen
