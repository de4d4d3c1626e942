/*
 * Keeps a riff's slot gains, device names and a loop window in ticks, while its audio exports
 * publish zero frames. SetLoop and the transport's length events move the window and hold it at
 * the riff's length, Prepare resets it to the whole riff, and the store and restore pairs carry it
 * together with the gains. Ports and nodes are owned here but registered with the bay by raw
 * pointer, so the destructor unregisters them before they are freed.
 */
#include "audio/backing/DReWireBay.h"

#include <cstdint>

#include "audio/graph/DTransportNode.h"
#include "dsp/TBuffer.h"

namespace quillfen {

DReWireBay::DReWireBay(int exportCount, const DString& name) : DBackupBay(name, "DReWireBay") {
    for (int i = 0; i < exportCount; ++i) {
        mExports.push_back(std::make_unique<DAudioPort>("output" + DString(i), DPort::kExport));
        AddPort(mExports.back().get());
    }
    for (int i = 1; i <= kSlots; ++i) {
        const DString n = DString(i);
        auto gain = std::make_unique<DControlFloatNode>("Gain" + n, 0.0f, 8.0f, 1.0f, "Gain");
        gain->SetScale(DControlFloatNode::kScaleGain);
        mGains.push_back(std::move(gain));
        for (const char* side : {"meterleft", "meterright"})
            mMeters.push_back(
                std::make_unique<DControlFloatNode>(side + n, 0.0f, 1000000.0f, 0.0f, "value"));
        auto device = std::make_unique<DControlStringNode>("name" + n, "");
        device->SetChoices({""});
        device->AddTarget(this);
        mNames.push_back(std::move(device));
    }
    for (auto& node : mGains) AddChild(node.get());
    for (auto& node : mMeters) AddChild(node.get());
    for (auto& node : mNames) AddChild(node.get());
}

DReWireBay::~DReWireBay() {
    if (Transport()) WatchTransport(nullptr);
    ReleaseBuffers();
    for (auto& node : mNames) node->RemoveTarget(this);
    for (auto& node : mGains) RemoveChild(node.get());
    for (auto& node : mMeters) RemoveChild(node.get());
    for (auto& node : mNames) RemoveChild(node.get());
    for (auto& port : mExports) {
        RemovePort(port.get());
        port->DisconnectAll();
    }
}

int64_t DReWireBay::RiffTicks() const { return Transport() ? Transport()->LengthInTicks() : 0; }

// The bound that differs from the current window is the one being dragged, and the other follows
// at the riff's length. With a riff of 3840 ticks and a window of 0..3840, SetLoop(960, 3840)
// gives 960..4800. When both bounds differ, neither branch applies and the window stays.
void DReWireBay::SetLoop(int32_t start, int32_t end) {
    const int64_t length = RiffTicks();
    if (end == mLoopEnd) {
        if (start == mLoopStart) return;
        mLoopStart = start;
        mLoopEnd = start + length;
    } else if (start == mLoopStart) {
        mLoopStart = end - length;
        mLoopEnd = end;
    }
    // Dragging the end to 1920 in that riff would put the start at -1920, so the window returns to
    // 0..3840.
    if (mLoopStart < 0) {
        mLoopStart = 0;
        mLoopEnd = length;
    }
}

void DReWireBay::SetChangeTracking(bool on) {
    DBackupBay::SetChangeTracking(on);
    for (auto& gain : mGains) gain->SetChangeTracking(on);
}

void DReWireBay::Store(DMessage& message) const {
    message.AddInt64(Path() + ".loopstart", mLoopStart);
    message.AddInt64(Path() + ".loopend", mLoopEnd);
}

void DReWireBay::StoreValues(DMessage& message) const {
    DBackupBay::StoreValues(message);
    Store(message);
    for (auto& gain : mGains) gain->StoreValues(message);
}

void DReWireBay::StoreState(DMessage& message) const {
    DBackupBay::StoreState(message);
    Store(message);
    for (auto& gain : mGains) gain->StoreState(message);
}

void DReWireBay::Restore(const DMessage& message, bool asValues) {
    // The window comes from riff files and collaborators: it is taken only as a window of 32-bit
    // ticks (SetLoop's range) that does not end before it starts; anything else keeps the current
    // one, so that moving it later can never overflow.
    int64_t start = mLoopStart, end = mLoopEnd;
    // Both locals begin as the current bounds, so a message with only one of the keys is checked
    // against the bound already held.
    message.FindInt64(Path() + ".loopstart", start);
    message.FindInt64(Path() + ".loopend", end);
    if (start >= 0 && start <= end && end <= INT32_MAX) {
        mLoopStart = start;
        mLoopEnd = end;
    }
    for (auto& gain : mGains) asValues ? gain->RestoreValues(message) : gain->RestoreState(message);
}

void DReWireBay::RestoreValues(const DMessage& message) {
    DBackupBay::RestoreValues(message);
    Restore(message, true);
}

void DReWireBay::RestoreState(const DMessage& message) {
    DBackupBay::RestoreState(message);
    Restore(message, false);
}

void DReWireBay::TargetRemoved(DNode* target) {
    // Forgetting a transport that goes away keeps RiffTicks and the destructor from reaching it
    // later.
    if (target && target == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

void DReWireBay::Notify(DMessagePtr message) {
    if (!message) return;
    for (auto& device : mNames) {
        DString value;
        if (message->FindString(device->Path(), value)) {
            // The received name becomes the sole choice before it is set, so the value is among
            // the node's choices.
            device->SetChoices({value});
            device->SetValue(value);
        }
    }
    if (Transport()) HandleTransportMessage(*message);
    DBackupBay::Notify(message);
}

void DReWireBay::Prepare(DMessage& setup) {
    int32_t maxbuf;
    float rate;
    ReadSetup(setup, maxbuf, rate);
    mOutputBuffers.clear();
    mWorkBuffers.clear();
    for (size_t i = 0; i < mExports.size(); ++i) {
        mOutputBuffers.push_back(TDSP::CreateTBuffer(uint32_t(maxbuf), rate, "rewire"));
        mWorkBuffers.push_back(TDSP::CreateTBuffer(uint32_t(maxbuf), rate, "rewiretemp"));
    }
    SwitchPower(false);
    // A window set or restored before Prepare is replaced here; without a transport it becomes
    // 0..0.
    mLoopStart = 0;
    mLoopEnd = RiffTicks();
}

void DReWireBay::ReleaseBuffers() {
    // The ports let go of their buffers before the buffers are freed, so no port is left pointing
    // at freed memory.
    for (auto& port : mExports) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    mOutputBuffers.clear();
    mWorkBuffers.clear();
}

void DReWireBay::Process() {
    for (size_t i = 0; i < mExports.size(); ++i) {
        // After ReleaseBuffers the buffer list is empty while the ports remain, so the index check
        // hands them null.
        mExports[i]->SetBuffer(i < mOutputBuffers.size() ? mOutputBuffers[i].get() : nullptr);
        mExports[i]->SetFrameCount(0);
    }
}

void DReWireBay::SetPower(bool on) {
    DBackupBay::SetPower(on);
    // No connection can be opened, so "on" falls straight back to "off".
    if (on) SwitchPower(false);
}

void DReWireBay::TimeSignatureChanged(int64_t, int64_t) {
    if (Transport()) LengthChanged(Transport()->LengthInBars());
}

void DReWireBay::LengthChanged(int64_t) {
    // The start is passed unchanged, so SetLoop takes its moved-end branch: a window at 960 in a
    // riff that grows to 7680 ticks becomes 960..8640. An unchanged length returns early.
    SetLoop(int32_t(mLoopStart), int32_t(mLoopStart + RiffTicks()));
}

}  // namespace quillfen
