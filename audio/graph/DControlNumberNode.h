#pragma once
// What the float and whole-number parameter nodes share: a value and its normal form (0..1) kept
// as atomics, so that bays on the audio thread and views on theirs read them without a lock; the
// range and scaling law between the two; the requests other threads post; and the value's place in
// stored state and in the value notice. 'Derived' owns the setters (clamping, tolerance, notices)
// and the scaling laws, which differ between the two kinds; 'T' is the value's type.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/graph/DControlValueNode.h"
#include "core/DMessage.h"

namespace quillfen {

template <class Derived, class T>
class DControlNumberNode : public DControlValueNode {
public:
    using NormaliseFunction = float (*)(T value, const Derived* node);
    using DenormaliseFunction = T (*)(float normal, const Derived* node);

    // The request that moves the normal value (a code-8 request moves the value).
    static constexpr int32_t kSetNormal = 3;

    T Value() const { return mValue.load(std::memory_order_relaxed); }
    float NormalValue() const { return mNormal.load(std::memory_order_relaxed); }
    T Min() const { return mMin; }
    T Max() const { return mMax; }
    const DString& Units() const { return mUnits; }
    bool IsInverted() const { return mInverted; }

    void SetUnits(const DString& units) { mUnits = units; }
    void SetInverted(bool on) { mInverted = on; }
    void SetScaleFunctions(NormaliseFunction normalise, DenormaliseFunction denormalise) {
        mNormalise = normalise;
        mDenormalise = denormalise;
    }

    // From any thread: the change travels as a message to the node's own looper and is applied
    // there (at once when that looper has no running thread).
    void RequestValue(T value) {
        auto request = std::make_shared<DMessage>(8);
        AddNumber(*request, Path(), value);
        PostMessage(this, request);
    }
    void RequestNormal(float normal) {
        auto request = std::make_shared<DMessage>(kSetNormal);
        request->AddFloat(Path() + ".normal", normal);
        PostMessage(this, request);
    }

    void Handle(DMessagePtr message) override {
        if (message->What() == kSetNormal) {
            float normal = 0.0f;
            if (message->FindNormal(Path(), normal)) Self().SetNormal(normal);
            return;
        }
        DControlValueNode::Handle(message);
    }

    // State written before the normal value was stored has only the normal form.
    void RestoreState(const DMessage& message) override {
        if (IsDisabled()) return;
        DNode::RestoreState(message);
        float normal = 0.0f;
        if (!TakeValue(message) && message.FindNormal(Path(), normal)) Self().SetNormal(normal);
    }

protected:
    DControlNumberNode(const DString& name, const DString& className, bool pooled, T value,
                       float normal, int scaleMode, T minimum, T maximum, const DString& units)
        : DControlValueNode(name, className, pooled),
          mScaleMode(scaleMode),
          mMin(minimum),
          mMax(maximum),
          mUnits(units),
          mValue(value),
          mNormal(normal) {}
    DControlNumberNode(const DControlNumberNode& other)
        : DControlValueNode(other),
          mScaleMode(other.mScaleMode),
          mInverted(other.mInverted),
          mNormalise(other.mNormalise),
          mDenormalise(other.mDenormalise),
          mMin(other.mMin),
          mMax(other.mMax),
          mUnits(other.mUnits),
          mValue(other.Value()),
          mNormal(other.NormalValue()) {}

    // Stores both forms without notifying.
    void Store(T value, float normal) {
        mValue.store(value, std::memory_order_relaxed);
        mNormal.store(normal, std::memory_order_relaxed);
    }
    // The value notice: value and normal value inline, from the pool when there is one.
    void SendValueNotice() {
        DMessagePtr notice = ValueNotice();
        if (!notice) return;
        SetNumber(*notice, Value());
        notice->SetNormal(NormalValue());
        SendToTargets(notice);
    }
    void AddValue(DMessage& message) const override { AddNumber(message, Path(), Value()); }
    bool TakeValue(const DMessage& message) override {
        T value{};
        if (!FindNumber(message, Path(), value)) return false;
        Self().SetValue(value);
        return true;
    }

    int mScaleMode;
    bool mInverted = false;
    NormaliseFunction mNormalise = nullptr;
    DenormaliseFunction mDenormalise = nullptr;
    T mMin;
    T mMax;
    DString mUnits;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    static void AddNumber(DMessage& m, const DString& name, float v) { m.AddFloat(name, v); }
    static void AddNumber(DMessage& m, const DString& name, int64_t v) { m.AddInt64(name, v); }
    static bool FindNumber(const DMessage& m, const DString& name, float& v) {
        return m.FindFloat(name, v);
    }
    static bool FindNumber(const DMessage& m, const DString& name, int64_t& v) {
        return m.FindInt64(name, v);
    }
    static void SetNumber(DMessage& m, float v) { m.SetFloat(v); }
    static void SetNumber(DMessage& m, int64_t v) { m.SetInt64(v); }

    std::atomic<T> mValue;
    std::atomic<float> mNormal;
};

}  // namespace quillfen
