/*
 * Converts a float parameter between its value and its normal form and tells listeners when it
 * moves. Normalise and Denormalise apply the scaling mode in opposite directions: SetValue starts
 * from the value, SetNormal from the normal, and both store the pair before SendValueNotice reads
 * it back. A new minimum or maximum goes through SetNormal and can therefore notify, while
 * SetScale stores silently.
 */
#include "audio/graph/DControlFloatNode.h"

#include <algorithm>
#include <cmath>

namespace quillfen {

DControlFloatNode::DControlFloatNode(const DString& name, float minimum, float maximum,
                                     float defaultValue, const DString& units, bool pooled,
                                     bool alwaysNotify)
    : DControlNumberNode(name, "DCFN", pooled, defaultValue, 0.0f, kScaleLinear, minimum, maximum,
                         units),
      mAlwaysNotify(alwaysNotify),
      mDefault(defaultValue) {
    Store(defaultValue, Normalise(defaultValue));
}

DControlFloatNode::DControlFloatNode(const DString& name, bool pooled, bool alwaysNotify)
    : DControlNumberNode(name, "DCFN", pooled, 1.0f, 1.0f, kScaleNone, 0.0f, 1.0f, "Units"),
      mAlwaysNotify(alwaysNotify),
      mDefault(0.0f) {}

DControlFloatNode::DControlFloatNode(const DControlFloatNode& other)
    : DControlNumberNode(other), mAlwaysNotify(other.mAlwaysNotify), mDefault(other.mDefault) {}

DControlFloatNode::~DControlFloatNode() = default;

void DControlFloatNode::SetMin(float v) {
    mMin = v;
    // The value stays and its normal form moves: at 50 in 0..100, a new minimum of 25 turns 0.5
    // into 0.333.
    SetNormal(Normalise(Value()));
}

void DControlFloatNode::SetMax(float v) {
    mMax = v;
    SetNormal(Normalise(Value()));
}

void DControlFloatNode::SetScale(int mode) {
    mScaleMode = mode;
    Store(Value(), Normalise(Value()));
}

float DControlFloatNode::Normalise(float value) const {
    const double x = value;
    // Inverting swaps the base to the maximum and makes the span negative, so 45 in 20..120 gives
    // 0.25 normally and 0.75 inverted.
    const double b = mInverted ? mMax : mMin;
    const double r =
        mInverted ? static_cast<double>(mMin) - mMax : static_cast<double>(mMax) - mMin;
    switch (mScaleMode) {
        case kScaleLinear:
            return static_cast<float>((x - b) / r);
        // Adding 1 makes the logarithm 0 at the base instead of undefined; in 1..100, a value of
        // 10 gives 0.5.
        case kScaleLog:
            return static_cast<float>(std::log10(x - b + 1.0) / std::log10(r + 1.0));
        case kScaleGain:
            // Unity gain sits at the middle of the travel. With a range of 0..4, 0 gives 0, 1
            // gives 0.5, 2 gives 0.75 and 4 gives 1.
            if (x <= 1.0) return static_cast<float>(0.5 * std::log10(x + 1.0) / std::log10(2.0));
            return static_cast<float>(0.5 + 0.5 * std::log10(x) / std::log10(r));
        case kScaleCustom:
            return mNormalise ? mNormalise(value, this) : value;
        default:
            return value;
    }
}

float DControlFloatNode::Denormalise(float normal) const {
    const double n = normal;
    const double b = mInverted ? mMax : mMin;
    const double r =
        mInverted ? static_cast<double>(mMin) - mMax : static_cast<double>(mMax) - mMin;
    switch (mScaleMode) {
        case kScaleLinear:
            return static_cast<float>(b + r * n);
        case kScaleLog:
            return static_cast<float>(std::pow(10.0, std::log10(r + 1.0) * n) + b - 1.0);
        case kScaleGain:
            if (n <= 0.5)
                return static_cast<float>(std::pow(10.0, std::log10(2.0) * 2.0 * n) - 1.0);
            // Undoes the upper half of the gain law: a span of 4 and a normal of 0.75 give 2.
            return static_cast<float>(std::pow(10.0, std::log10(r) * 2.0 * (n - 0.5)));
        case kScaleCustom:
            return mDenormalise ? mDenormalise(normal, this) : normal;
        default:
            return normal;
    }
}

bool DControlFloatNode::NearlyEqual(float a, float c, float tolerance) {
    const float d = std::fabs(a - c);
    // The difference is relative, not absolute. A zero operand yields infinity or NaN, both of
    // which fail the comparison, so setting 0 again still notifies.
    return d / std::fabs(c) <= tolerance && d / std::fabs(a) <= tolerance;
}

float DControlFloatNode::Clamp(float value) const {
    const float lo = std::min(mMin, mMax);
    const float hi = std::max(mMin, mMax);
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

void DControlFloatNode::SetValue(float value) {
    // NaN passes every range check and would reach the audio thread's arithmetic: refused.
    if (IsDisabled() || std::isnan(value)) return;
    // Clamping comes before the comparison, so pushing further past a nonzero end counts as no
    // change.
    const float x = Clamp(value);
    if (!mAlwaysNotify && NearlyEqual(Value(), x, mTolerance)) return;
    Store(x, Normalise(x));
    if (!HasTargets()) return;
    SendValueNotice();
}

void DControlFloatNode::SetNormal(float normal) {
    if (IsDisabled() || std::isnan(normal)) return;
    if (!mAlwaysNotify && NearlyEqual(NormalValue(), normal, mTolerance)) return;
    // The given normal is kept as it is and only the value is derived from it.
    Store(Denormalise(normal), normal);
    if (!HasTargets()) return;
    SendValueNotice();
}

void DControlFloatNode::StoreState(DMessage& message) const {
    DNode::StoreState(message);
    AddValue(message);
    message.AddFloat(Path() + ".start", mDefault);
    message.AddFloat(Path() + ".normal", NormalValue());
    message.AddFloat(Path() + ".normalstart", Normalise(mDefault));
    message.AddString(Path() + ".units", mUnits);
}

}  // namespace quillfen
