#pragma once
// The riff's inter-application instrument slot. The system never opens the process-wide
// connection (no such library exists here), so the bay cannot be switched on, its exports carry
// no frames and its meters stay at 0; its gains and its loop window in ticks work and are stored
// with the riff, so riff files keep their settings.
//
// Threads: Process on the audio thread; watcher events and Notify on the bay's looper between
// periods; CanClose and CloseDevice on the application's teardown thread at quit.

#include <memory>
#include <vector>

#include "audio/backing/DBackupBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DTransportWatcher.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DTransportNode;

class DReWireBay : public DBackupBay, public DTransportWatcher {
public:
    static constexpr int kSlots = 4;

    DReWireBay(int exportCount, const DString& name);
    ~DReWireBay() override;

    void SetLoop(int32_t start, int32_t end);
    int64_t LoopStart() const { return mLoopStart; }
    int64_t LoopEnd() const { return mLoopEnd; }
    static bool CanClose() { return true; }
    static bool CloseDevice() { return true; }
    void WatchTransport(DTransportNode* transport) { Attach(this, transport); }

    DBay* Clone() const override { return nullptr; }
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void TargetRemoved(DNode* target) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString&, DMessagePtr) override {}
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override {}
    void Process() override;
    void SetPower(bool on) override;

    void TimeSignatureChanged(int64_t numerator, int64_t denominator) override;
    void LengthChanged(int64_t bars) override;

    DAudioPort& Export(size_t i) { return *mExports[i]; }
    DControlFloatNode& GainNode(int slot) { return *mGains[size_t(slot)]; }
    DControlStringNode& NameNode(int slot) { return *mNames[size_t(slot)]; }

private:
    int64_t RiffTicks() const;
    void Store(DMessage& message) const;
    void Restore(const DMessage& message, bool asValues);

    std::vector<std::unique_ptr<DAudioPort>> mExports;
    std::vector<std::unique_ptr<TDSP::TBuffer>> mOutputBuffers;
    std::vector<std::unique_ptr<TDSP::TBuffer>> mWorkBuffers;
    std::vector<std::unique_ptr<DControlFloatNode>> mGains;
    std::vector<std::unique_ptr<DControlFloatNode>> mMeters;
    std::vector<std::unique_ptr<DControlStringNode>> mNames;
    int64_t mLoopStart = 0;
    int64_t mLoopEnd = 0;
};

}  // namespace quillfen
