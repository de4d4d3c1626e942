#pragma once
// The parameter node of whole-number settings: the transport's tempo, time signature and length,
// the drum sections' integer settings. As the float node, but with a 64-bit value, no clamping
// (users and controls keep values in range) and a coarser tolerance on normal values, so that a
// knob's small jitter does not step a tempo.
//
// Threads: as the float node; the value and normal value are atomics. A pooled node also takes a
// value from the audio thread that changes at once (the audio side reads it there) while its
// notice, which walks the targets under the tree lock, is owed: the node's settling looper sends
// it, in a message made with the node. A later change that finds a notice owed sends it first, so
// observers see the values in the order they were set.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include "audio/graph/DControlNumberNode.h"

namespace quillfen {

class DControlIntNode : public DControlNumberNode<DControlIntNode, int64_t> {
public:
    enum ScaleMode { kScaleNone = 0, kScaleLinear = 1, kScaleLog = 2, kScaleCustom = 5 };
    // Declared beside the enum, whose name would otherwise hide the inherited accessor.
    int ScaleMode() const { return mScaleMode; }
    static constexpr float kTolerance = 0.03f;

    DControlIntNode(const DString& name, int64_t minimum, int64_t maximum, int64_t defaultValue,
                    const DString& units, bool pooled = false);
    DControlIntNode();
    DControlIntNode(const DControlIntNode& other);
    ~DControlIntNode() override;

    void SetMin(int64_t v) { mMin = v; }
    void SetMax(int64_t v) { mMax = v; }
    void SetScaleMode(int mode) { mScaleMode = mode; }
    // Off by default: most users keep their values in range themselves. The transport turns it
    // on, because a tempo, meter or length outside its range breaks every time conversion.
    void SetClamping(bool on) { mClamping = on; }
    bool IsClamping() const { return mClamping; }

    float Normalise(int64_t value) const;
    int64_t Denormalise(float normal) const;

    void SetValue(int64_t value);
    void SetNormal(float normal);
    // Audio thread, pooled nodes only (others ignore it): clamps and stores the value as SetValue
    // does (a disabled node refuses it); the notice goes out when 'settler' (the node's own looper
    // when null, else one that outlives the node) handles the request. Neither locks nor
    // allocates.
    void SetValueFromAudioThread(int64_t value, DLooper* settler);
    // Any thread but the audio thread: sends an owed notice now (nothing when none is owed).
    void SettleNotice();
    bool IsNoticeOwed() const { return mOwed.load(std::memory_order_acquire) != kNothingOwed; }

    void StoreState(DMessage& message) const override;

private:
    int64_t Clamp(int64_t value) const;
    void Settle() override { SettleNotice(); }

    static constexpr int64_t kNothingOwed = INT64_MIN;

    float mTolerance = kTolerance;
    bool mClamping = false;
    // The value whose notice is owed (kNothingOwed when none is).
    std::atomic<int64_t> mOwed{kNothingOwed};
};

}  // namespace quillfen
