/*
 * Links its own import ports, by index, to the imports of a replaceable target bay, requesting
 * removal of the old links before asking for new ones.
 */
#include "audio/graph/DOutputBay.h"

namespace quillfen {

DOutputBay::DOutputBay(const DString& name, int outputs) : DBay(name) {
    for (int i = 0; i < outputs; ++i) AddOutput();
}

DOutputBay::~DOutputBay() {
    // RemovePort has to take the port out of mImports, or this loop would not end.
    while (!mImports.empty()) {
        DPort* port = mImports.back();
        RemovePort(port);
        port->DisconnectAll();
        delete port;
    }
}

void DOutputBay::AddOutput() {
    AddPort(new DPiratePort("output" + DString(long(mImports.size() + 1)), DPort::kImport));
}

void DOutputBay::SetTargetBay(DBay* target) {
    if (mTarget && mTarget != target) {
        for (size_t i = 0; i < mTarget->ImportCount() && i < mImports.size(); ++i)
            mTarget->ImportAt(i)->RequestDisconnect(static_cast<DPiratePort*>(mImports[i])->Twin());
    }
    if (target == mTarget) return;
    mTarget = target;
    if (!target) return;
    while (mImports.size() < target->ImportCount()) AddOutput();
    // mImports now has at least as many ports as the target, so every index here is valid.
    for (size_t i = 0; i < target->ImportCount(); ++i)
        target->ImportAt(i)->RequestConnect(static_cast<DPiratePort*>(mImports[i])->Twin());
}

}  // namespace quillfen
