#include "core/DApplication.h"

#include "core/DEventPump.h"

namespace quillfen {

DApplication::DApplication(const DString& name)
    : DLooper(name), mAbout(new DStringNode("about", "Off")) {
    AddChild(mAbout);
    mAbout->AddTarget(this);
}

DApplication::~DApplication() {
    // The loop calls our operations: it must end before this part of the object goes.
    if (!IsLooperThread()) {
        Quit(true);
        WaitForThread(INT64_MAX);
    }
    mAbout->Condemn(false);
    if (mAbout->Parent()) mAbout->Parent()->RemoveChild(mAbout);
    delete mAbout;
}

void DApplication::PumpEvents() { RunEventPump(kPumpSliceMicroseconds); }

void DApplication::Loop() {
    while (IsRunning()) {
        PumpEvents();
        DispatchQueue();
        if (!IsRunning()) break;
        WaitForWake(HasEventPump() ? kPumpSliceMicroseconds : kTickMicroseconds);
    }
}

}  // namespace quillfen
