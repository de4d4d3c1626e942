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

#include "audio/graph/DControlValueNode.h"

namespace quillfen {

class DControlIntNode : public DControlValueNode {
public:
    enum ScaleMode { kScaleNone = 0, kScaleLinear = 1, kScaleLog = 2, kScaleCustom = 5 };
    using NormaliseFunction = float (*)(int64_t value, const DControlIntNode* node);
    using DenormaliseFunction = int64_t (*)(float normal, const DControlIntNode* node);

    static constexpr float kTolerance = 0.03f;

    DControlIntNode(const DString& name, int64_t minimum, int64_t maximum, int64_t defaultValue,
                    const DString& units, bool pooled = false);
    DControlIntNode();
    DControlIntNode(const DControlIntNode& other);
    ~DControlIntNode() override;

    int64_t Value() const { return mValue.load(std::memory_order_relaxed); }
    float NormalValue() const { return mNormal.load(std::memory_order_relaxed); }
    int64_t Min() const { return mMin; }
    int64_t Max() const { return mMax; }
    const DString& Units() const { return mUnits; }
    int ScaleMode() const { return mScaleMode; }
    bool IsInverted() const { return mInverted; }

    void SetMin(int64_t v) { mMin = v; }
    void SetMax(int64_t v) { mMax = v; }
    void SetScaleMode(int mode) { mScaleMode = mode; }
    void SetInverted(bool on) { mInverted = on; }
    void SetUnits(const DString& units) { mUnits = units; }
    void SetScaleFunctions(NormaliseFunction normalise, DenormaliseFunction denormalise);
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

    // From any thread: the change travels as a message to the node's own looper and is applied
    // there (at once when that looper has no running thread).
    void RequestValue(int64_t value);
    void RequestNormal(float normal);

    void Handle(DMessagePtr message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

protected:
    void AddValue(DMessage& message) const override;
    bool TakeValue(const DMessage& message) override;

private:
    void SendValueNotice();
    int64_t Clamp(int64_t value) const;
    void Settle() override { SettleNotice(); }

    static constexpr int64_t kNothingOwed = INT64_MIN;

    std::atomic<int64_t> mValue;
    std::atomic<float> mNormal;
    float mTolerance = kTolerance;
    int mScaleMode;
    bool mInverted = false;
    NormaliseFunction mNormalise = nullptr;
    DenormaliseFunction mDenormalise = nullptr;
    int64_t mMin;
    int64_t mMax;
    DString mUnits;
    bool mClamping = false;
    // The value whose notice is owed (kNothingOwed when none is).
    std::atomic<int64_t> mOwed{kNothingOwed};
};

}  // namespace quillfen
