/*
 * A float control that can follow a curve of keys over transport time. SetEnabled makes the node
 * an observer of the transport, and ApplyAutomation sets the control from the curve at a given
 * position. One lock guards the keys: editing and storing wait for it, while ApplyAutomation and
 * TryReadCurve give up at once if it is taken. The curve is saved as one text and restored over a
 * grid of neutral keys, and restored keys are announced to observers one by one.
 */
#include "audio/graph/DControlAutoFloatNode.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DTransportNode.h"
#include "core/DException.h"

namespace quillfen {

DControlAutoFloatNode::DControlAutoFloatNode(const DString& name, float minimum, float maximum,
                                             float defaultValue, const DString& units, bool pooled)
    : DControlFloatNode(name, minimum, maximum, defaultValue, units, pooled, false),
      mSwitch("automation", "off") {
    mSwitch.SetChoices({"off", "on"});
    AddChild(&mSwitch);
    // The node observes its own switch: a change comes back through Notify, which turns it into
    // SetEnabled.
    mSwitch.AddTarget(this);
}

DControlAutoFloatNode::~DControlAutoFloatNode() {
    // The transport may be gone already; the node base takes this node off whatever it still
    // observes.
    mSwitch.RemoveTarget(this);
    mSwitch.Condemn(false);
    // The switch is a member and is destroyed before the node base, which must not be left holding
    // a pointer to it.
    RemoveChild(&mSwitch);
}

void DControlAutoFloatNode::SetEnabled(bool on) {
    mEnabled = on;
    if (!Transport()) return;
    if (on)
        Transport()->AddTarget(this);
    else if (Observes(this, Transport()))
        Transport()->RemoveTarget(this);
}

void DControlAutoFloatNode::EnableAutomation(bool on) { SetEnabled(on); }

void DControlAutoFloatNode::ClearAutomation() {
    std::lock_guard<std::mutex> guard(mKeysLock);
    mKeys.Clear();
}

void DControlAutoFloatNode::SetKey(int64_t time, float value) {
    std::lock_guard<std::mutex> guard(mKeysLock);
    mKeys.SetKey(time, value);
}

float DControlAutoFloatNode::AutomationValueAt(int64_t time) {
    std::lock_guard<std::mutex> guard(mKeysLock);
    return mKeys.ValueAt(time);
}

// For callers that must not wait. The value and the next key are read under one lock, so they
// belong to the same state of the curve; on false the outputs are untouched.
bool DControlAutoFloatNode::TryReadCurve(int64_t time, float& value, bool& hasNext,
                                         int64_t& nextTime, float& nextValue) {
    std::unique_lock<std::mutex> guard(mKeysLock, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    value = mKeys.ValueAt(time);
    hasNext = mKeys.NextKey(time, nextTime, nextValue);
    return true;
}

bool DControlAutoFloatNode::NextKey(int64_t time, int64_t& keyTime, float& keyValue) {
    std::lock_guard<std::mutex> guard(mKeysLock);
    return mKeys.NextKey(time, keyTime, keyValue);
}

bool DControlAutoFloatNode::PreviousKey(int64_t time, int64_t& keyTime, float& keyValue) {
    std::lock_guard<std::mutex> guard(mKeysLock);
    return mKeys.PreviousKey(time, keyTime, keyValue);
}

void DControlAutoFloatNode::CopyKeysTo(DTimeValueList& list) {
    // Copying the curve onto itself is a no-op. The target is not locked, so it must belong to the
    // caller.
    if (&list == &mKeys) return;
    std::lock_guard<std::mutex> guard(mKeysLock);
    list = mKeys;
}

// The caller holds mKeysLock, which is not recursive; ResetToBeatGrid is the entry for those who
// do not.
void DControlAutoFloatNode::ResetToBeatGridLocked() {
    mKeys.Clear();
    DTransportNode* transport = Transport();
    // Without a transport there is no grid; the curve stays empty (neutral).
    if (!transport) return;
    const int64_t beats = transport->LengthInBeats();
    // This also keeps the division below from dividing by zero.
    if (beats <= 0) return;
    const int64_t step = transport->LengthInTicks() / beats;
    const float s = static_cast<float>(step);
    mKeys.Reserve(static_cast<size_t>(2 * beats));
    // Each beat gets a key at its start and one at its middle: 4 beats in 1920 ticks give a step
    // of 480 and keys at 0, 240, 480 and so on up to 1680.
    for (int64_t i = 0; i < transport->LengthInBeats(); ++i) {
        mKeys.SetKey(i * step, 1.0f);
        mKeys.SetKey(static_cast<int64_t>((static_cast<float>(i) + 0.5f) * s), 1.0f);
    }
}

void DControlAutoFloatNode::ResetToBeatGrid() {
    std::lock_guard<std::mutex> guard(mKeysLock);
    ResetToBeatGridLocked();
}

void DControlAutoFloatNode::ApplyAutomation(int64_t p) {
    std::unique_lock<std::mutex> guard(mKeysLock, std::try_to_lock);
    if (!guard.owns_lock()) return;  // an edit is in progress; the value holds for this block
    if (!mKeys.HasKeys() || !mEnabled) return;
    // Non-zero means the control is held: the curve then does not move it, and keys passed between
    // two calls are erased. A call at 1200 after one at 960 erases 240 ticks from 960; a jump
    // backwards erases nothing.
    if (mTouchPosition != 0) {
        if (p - mTouchPosition > 0) mKeys.EraseRange(mTouchPosition, p - mTouchPosition);
        mTouchPosition = p;
        return;
    }
    const float v = mKeys.ValueAt(p);
    // Released first, so that nothing reached from SetNormal runs with the lock held and blocks on
    // coming back for the curve.
    guard.unlock();
    // A negative value is not applied; the control keeps the one it has.
    if (v >= 0.0f) SetNormal(v);
}

bool DControlAutoFloatNode::FindChild(const DString& name, DNode*& out) const {
    // Real children such as the switch are found first; any other name gives this node, so the
    // answer is always true.
    if (DControlFloatNode::FindChild(name, out)) return true;
    // Per-key names ("<path>.<ticks>") address the node itself.
    out = const_cast<DControlAutoFloatNode*>(this);
    return true;
}

void DControlAutoFloatNode::SendKeyNotice(int64_t time, float value) {
    // Large enough for any time: a dot, at most 20 characters for a 64-bit number and the
    // terminator make 22.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%" PRId64, time);
    auto message = std::make_shared<DMessage>(9);
    message->AddFloat(Path() + suffix, value);
    SendToTargets(message);
}

void DControlAutoFloatNode::Handle(DMessagePtr message) {
    if (HandOffEditEnd(message)) return;
    // The message is passed on without being moved, because the switch below still reads it.
    DControlFloatNode::Handle(message);
    switch (message->What()) {
        case kAutomationOn:
            SetEnabled(true);
            break;
        case kAutomationOff:
            SetEnabled(false);
            break;
        case kControlHeld:
            mTouchPosition = 1;
            break;
        case kControlReleased:
            mTouchPosition = 0;
            break;
        case kEditEndedMessage:
            if (DNode* bridge = TheSessionBridge(); bridge && IsBridgedPath(Path())) {
                auto change = std::make_shared<DMessage>(kBridgeParameterChange);
                // With an empty curve this adds nothing, and the message carries only the path.
                StoreValues(*change);
                change->AddString("path", Path() + ".autokeyvalue");
                PostMessage(bridge, change);
            }
            break;
        case 1168:
            RestoreValues(*message);
            break;
        default:
            break;
    }
}

void DControlAutoFloatNode::StoreValues(DMessage& message) const {
    DString text;
    {
        std::lock_guard<std::mutex> guard(mKeysLock);
        // No item is written for an empty curve; RestoreValues then stops at the plain beat grid.
        if (!mKeys.HasKeys()) return;
        text = AutomationText::Format(mKeys);
    }
    message.AddString(Path() + ".autokeyvalue", text);
}

void DControlAutoFloatNode::StoreState(DMessage& message) const {
    StoreValues(message);
    DControlFloatNode::StoreState(message);
}

void DControlAutoFloatNode::RestoreValues(const DMessage& message) {
    DControlFloatNode::RestoreValues(message);
    // Nothing of the earlier curve survives: the saved keys go onto a fresh grid.
    ResetToBeatGrid();

    DStringList keys, values;
    DString text, keyText, valueText;
    if (message.FindString(Path() + ".autokeyvalue", text)) {
        AutomationText::Parse(text, keys, values);
    } else if (message.FindString(Path() + ".autokeys", keyText) &&
               message.FindString(Path() + ".autovalues", valueText)) {
        keyText.Split(',', keys);
        valueText.Split(',', values);
    } else {
        return;
    }
    // The lists are matched by index. With 5 times and 4 values, 4 keys are set and announced
    // before the exception below is raised.
    const size_t count = std::min(keys.size(), values.size());
    for (size_t i = 0; i < count; ++i) {
        const int64_t time = AutomationText::ReadTime(keys[i]);
        const float value = AutomationText::ReadValue(values[i]);
        SetKey(time, value);
        SendKeyNotice(time, value);
    }
    if (keys.size() != values.size()) DTHROW("DControlAutoFloatNode keysize != valuesize\n");
}

namespace {
// The float items of a message in key order.
std::vector<std::pair<DString, float>> FloatItems(const DMessage& message) {
    std::vector<std::pair<DString, float>> items;
    for (const auto& [key, item] : message.Items()) {
        if (item->Code() != kItemFloat) continue;
        if (const auto* value = dynamic_cast<const DMsgTemplateItem<float>*>(item.get()))
            items.emplace_back(key, value->Value());
    }
    return items;
}

// A per-key item is the node's path, ".", and a whole tick count; the node's own items
// (".start", ".normal", ...) are not keys.
bool KeyTime(const DString& key, const DString& path, int64_t& time) {
    // For the path "mix.gain", "mix.gain.480" gives 480 and "mix.gain.start" is refused. The
    // length test leaves at least one character after the dot, so front() below is valid.
    if (key.size() <= path.size() + 1 || !key.StartsWith(path) || key[path.size()] != '.')
        return false;
    const std::string_view rest = std::string_view(key).substr(path.size() + 1);
    const size_t first = rest.front() == '-' ? 1 : 0;
    // A lone minus sign is no number.
    if (first == rest.size()) return false;
    for (size_t i = first; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    time = AutomationText::ReadTime(DString(rest));
    return true;
}
}  // namespace

void DControlAutoFloatNode::RestoreState(const DMessage& message) {
    std::vector<std::pair<int64_t, float>> restored;
    for (const auto& [key, value] : FloatItems(message)) {
        int64_t time = 0;
        if (KeyTime(key, Path(), time)) restored.emplace_back(time, value);
    }
    for (const auto& [time, value] : restored) {
        {
            std::lock_guard<std::mutex> guard(mKeysLock);
            // Unlike RestoreValues this keeps an existing curve and adds to it; only an empty one
            // gets the grid first. The lock is dropped before the notice goes out.
            if (!mKeys.HasKeys()) ResetToBeatGridLocked();
            mKeys.SetKey(time, value);
        }
        SendKeyNotice(time, value);
    }
    DControlFloatNode::RestoreState(message);
}

void DControlAutoFloatNode::Notify(DMessagePtr message) {
    DString text;
    // Only a message with the switch's path changes the state, and any text but "on" disables. The
    // message then goes to the transport handling in either case.
    if (message->FindString(mSwitch.Path(), text)) SetEnabled(text == "on");
    HandleTransportMessage(*message);
}

}  // namespace quillfen
