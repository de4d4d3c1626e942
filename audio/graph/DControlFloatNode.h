#pragma once
// The parameter node of every continuous setting: effect and mixer parameters, layer gain and
// pan, meters, automation targets. Controls move the normal value (0..1); bays read the value;
// the scaling mode is the law between the two. Both travel together in one value notice.
//
// Threads: value and normal value are atomics, so bays on the audio thread and views on theirs
// read them without a lock. A value is set by one thread at a time: the thread of the node's
// looper (the audio thread for nodes inside a running graph), which other threads reach by
// posting a code-3 request rather than by calling the setters.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/graph/DControlValueNode.h"

namespace quillfen {

class DControlFloatNode : public DControlValueNode {
public:
    enum ScaleMode { kScaleNone = 0, kScaleLinear = 1, kScaleLog = 2, kScaleNone3 = 3, kScaleGain = 4, kScaleCustom = 5 };
    using NormaliseFunction = float (*)(float value, const DControlFloatNode* node);
    using DenormaliseFunction = float (*)(float normal, const DControlFloatNode* node);

    static constexpr int32_t kSetNormal = 3;
    static constexpr float kTolerance = 0.001f;

    DControlFloatNode(const DString& name, float minimum, float maximum, float defaultValue, const DString& units,
                      bool pooled = false, bool alwaysNotify = false);
    DControlFloatNode(const DString& name, bool pooled = false, bool alwaysNotify = false);
    DControlFloatNode(const DControlFloatNode& other);
    ~DControlFloatNode() override;

    float Value() const { return mValue.load(std::memory_order_relaxed); }
    float NormalValue() const { return mNormal.load(std::memory_order_relaxed); }
    float Min() const { return mMin; }
    float Max() const { return mMax; }
    float Default() const { return mDefault; }
    const DString& Units() const { return mUnits; }
    int ScaleMode() const { return mScaleMode; }
    bool IsInverted() const { return mInverted; }
    bool IsAlwaysNotify() const { return mAlwaysNotify; }

    void SetUnits(const DString& units) { mUnits = units; }
    void SetInverted(bool on) { mInverted = on; }
    void SetScaleFunctions(NormaliseFunction normalise, DenormaliseFunction denormalise);
    void SetMin(float v);
    void SetMax(float v);
    void SetDefault(float v) { mDefault = v; }
    void SetScale(int mode);

    float Normalise(float value) const;
    float Denormalise(float normal) const;

    // From any thread: the change travels as a message to the node's own looper and is applied
    // there (at once when that looper has no running thread).
    void RequestValue(float value);
    void RequestNormal(float normal);

    void Handle(DMessagePtr message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

    virtual void SetValue(float value);
    virtual void SetNormal(float normal);

    // |a − c| within the tolerance of both; never true when either is 0.
    static bool NearlyEqual(float a, float c, float tolerance);

protected:
    // Stores both forms without notifying.
    void Store(float value, float normal);
    // Clamps into the range, whichever way round its ends are.
    float Clamp(float value) const;
    // The float node's notice: value and normal value inline, from the pool when there is one.
    void SendValueNotice();
    void AddValue(DMessage& message) const override;
    bool TakeValue(const DMessage& message) override;

private:
    std::atomic<float> mValue;
    std::atomic<float> mNormal;
    float mTolerance = kTolerance;
    bool mAlwaysNotify;
    int mScaleMode;
    bool mInverted = false;
    NormaliseFunction mNormalise = nullptr;
    DenormaliseFunction mDenormalise = nullptr;
    float mMin;
    float mMax;
    float mDefault;
    DString mUnits;
};

}  // namespace quillfen
