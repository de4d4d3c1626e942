/*
 * Keeps a 64-bit whole-number parameter in step with its normal form and notifies listeners of
 * changes. Ordinary setters store and send at once; SetValueFromAudioThread stores at once but
 * leaves the notice in mOwed for SettleNotice to send later. Both ordinary setters call
 * SettleNotice before they store, which keeps notices in the order of the changes.
 */
#include "audio/graph/DControlIntNode.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DPPQConverter.h"
#include "core/DLooper.h"

namespace quillfen {

namespace {
// The detour through double means whole numbers beyond 2^53 may not come through exactly.
int64_t Truncate(long double v) { return MusicalTime::TruncateToInt64(static_cast<double>(v)); }
}  // namespace

DControlIntNode::DControlIntNode(const DString& name, int64_t minimum, int64_t maximum,
                                 int64_t defaultValue, const DString& units, bool pooled)
    : DControlNumberNode(name, "DCIN", pooled, defaultValue, 0.0f, kScaleLinear, minimum, maximum,
                         units) {
    Store(defaultValue, Normalise(defaultValue));
}

DControlIntNode::DControlIntNode()
    : DControlNumberNode("", "DCIN", false, 1, 1.0f, kScaleNone, 0, 1, "Units") {}

// An owed notice is not copied: the new node starts with nothing owed.
DControlIntNode::DControlIntNode(const DControlIntNode& other)
    : DControlNumberNode(other), mClamping(other.mClamping) {}

DControlIntNode::~DControlIntNode() = default;

float DControlIntNode::Normalise(int64_t value) const {
    const int64_t b = mInverted ? mMax : mMin;
    const int64_t r = mInverted ? mMin - mMax : mMax - mMin;
    const long double x = static_cast<long double>(value);
    switch (mScaleMode) {
        case kScaleLinear:
            // The subtraction runs in long double; in 60..180, a value of 90 gives 0.25.
            return static_cast<float>((x - b) / static_cast<long double>(r));
        case kScaleLog:
            return static_cast<float>(std::log10(x - b + 1.0L) /
                                      std::log10(static_cast<long double>(r) + 1.0L));
        case kScaleCustom:
            return mNormalise ? mNormalise(value, this) : static_cast<float>(value);
        default:
            return static_cast<float>(value);
    }
}

int64_t DControlIntNode::Denormalise(float normal) const {
    const long double b = static_cast<long double>(mInverted ? mMax : mMin);
    const long double r = static_cast<long double>(mInverted ? mMin - mMax : mMax - mMin);
    const long double n = normal;
    switch (mScaleMode) {
        case kScaleLinear:
            return Truncate(r * n + b);
        case kScaleLog:
            return Truncate(std::pow(10.0L, std::log10(r + 1.0L) * n) + b - 1.0L);
        case kScaleCustom:
            return mDenormalise ? mDenormalise(normal, this) : Truncate(n);
        default:
            return Truncate(n);
    }
}

int64_t DControlIntNode::Clamp(int64_t value) const {
    // With clamping off, the value passes through even when it lies outside the range.
    if (!mClamping) return value;
    const int64_t lo = std::min(mMin, mMax);
    const int64_t hi = std::max(mMin, mMax);
    return std::clamp(value, lo, hi);
}

void DControlIntNode::SetValue(int64_t value) {
    if (IsDisabled()) return;
    // Runs before the equality test, so even a call that changes nothing sends an owed notice.
    SettleNotice();
    value = Clamp(value);
    if (value == Value()) return;
    Store(value, Normalise(value));
    if (!HasTargets()) return;
    SendValueNotice();
}

void DControlIntNode::SetNormal(float normal) {
    if (IsDisabled()) return;
    SettleNotice();
    // The tolerance is relative: from 0.50, a move to 0.51 is 2 percent and ignored, while 0.52 is
    // about 4 percent and accepted.
    if (DControlFloatNode::NearlyEqual(NormalValue(), normal, mTolerance)) return;
    Store(Clamp(Denormalise(normal)), normal);
    if (!HasTargets()) return;
    SendValueNotice();
}

void DControlIntNode::SetValueFromAudioThread(int64_t value, DLooper* settler) {
    if (!CanSettle() || IsDisabled()) return;
    value = Clamp(value);
    if (value == Value()) return;
    // The value must be stored before the debt is recorded, because SettleNotice compares the two.
    Store(value, Normalise(value));
    // A notice still owed names the newer value: its message is already on its way.
    if (mOwed.exchange(value, std::memory_order_acq_rel) == kNothingOwed && !PostSettle(settler))
        mOwed.store(kNothingOwed, std::memory_order_release);
}

// A value changed again since the request has sent its own notice, which names the newer value.
void DControlIntNode::SettleNotice() {
    if (mOwed.load(std::memory_order_relaxed) == kNothingOwed) return;
    // The exchange claims the debt, so when two threads get past the first check only one finds a
    // value to send.
    const int64_t owed = mOwed.exchange(kNothingOwed, std::memory_order_acq_rel);
    if (owed == kNothingOwed || owed != Value() || !HasTargets()) return;
    SendValueNotice();
}

void DControlIntNode::StoreState(DMessage& message) const {
    DNode::StoreState(message);
    AddValue(message);
    message.AddFloat(Path() + ".normal", NormalValue());
    message.AddString(Path() + ".units", mUnits);
}

}  // namespace quillfen
