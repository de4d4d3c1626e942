/*
 * Draws a control node's automation keys as bars, or as one filled curve when the piece is long,
 * and lets the mouse change their values. TargetChanged copies the node's keys, and both drawing
 * and finding the key under the pointer use that copy. An edit does not write to it: PostKey sends
 * the value to the node, and the copy changes when Notify hears of it. The visible window is kept
 * in samples and keys in ticks, so both pass through the node's transport.
 */
#include "screens/DBarGraphAutomationView.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DTransportNode.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

namespace {

constexpr DColor kAutomationFill{255, 255, 255, 20};
constexpr DColor kAutomationLine{255, 255, 255, 100};
constexpr float kAutomationLineWidth = 0.1f;
constexpr int32_t kAutomationKeyChange = 8;
constexpr int32_t kAutomationEditEnds = 16;

float AutomationClamp(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The key time a notice item names: the decimal integer after the item's last dot, or false
// for the node's own items (".normal", the value itself).
bool AutomationKeyTime(const DString& name, int64_t& time) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return false;
    const char* digits = name.CStr() + dot + 1;
    char* end = nullptr;
    const long long value = std::strtoll(digits, &end, 10);
    // The whole tail has to be a number: "a.b.960" gives 960, while "a.b.normal" and "a.b.96x"
    // fail and leave time unchanged.
    if (end == digits || *end != '\0') return false;
    time = value;
    return true;
}

}  // namespace

DBarGraphAutomationView::DBarGraphAutomationView(const DString& name, const DRect& frame)
    : DView(name, frame) {
    transparent = true;
}

DBarGraphAutomationView::~DBarGraphAutomationView() = default;

DTransportNode* DBarGraphAutomationView::Transport() const {
    return mNode ? mNode->Transport() : nullptr;
}

// In samples. TargetChanged sets the window back to the whole length, so a narrower one has to be
// set after the target.
void DBarGraphAutomationView::SetWindow(int64_t start, int64_t end) {
    mWindowStart = start;
    mWindowEnd = end;
}

void DBarGraphAutomationView::EndEdit() {
    if (mEditing) SetMouseCapture(false);
    mEditing = false;
    mDragging = false;
}

void DBarGraphAutomationView::TargetChanged() {
    // A stroke begun on the old node must not carry on into the new one.
    EndEdit();
    mNode = dynamic_cast<DControlAutoFloatNode*>(Target());
    mKeys.Clear();
    if (mNode) {
        DTimeValueList keys;
        mNode->CopyKeysTo(keys);
        // Painting and dragging only change keys that exist, so a node without any first gets a
        // grid of them to edit.
        if (!keys.HasKeys()) {
            mNode->ResetToBeatGrid();
            mNode->CopyKeysTo(keys);
        }
        mKeys = keys;
        DTransportNode* transport = Transport();
        mArea = transport && transport->LengthInBars() > kMostBarsForBars;
        SetWindow(0, transport ? transport->LengthInSamples() : 0);
    }
    Invalidate();
}

void DBarGraphAutomationView::Release() {
    EndEdit();
    mNode = nullptr;
    if (DNode* node = Target()) node->RemoveTarget(this);
    ForgetTarget();
    mKeys.Clear();
    Invalidate();
}

void DBarGraphAutomationView::Hidden() { EndEdit(); }

void DBarGraphAutomationView::TimerTick() {
    if (mNode) Invalidate();
}

void DBarGraphAutomationView::Notify(DMessagePtr message) {
    bool changed = false;
    for (const auto& [name, item] : message->Items()) {
        if (item->Code() != kItemFloat) continue;
        int64_t time = 0;
        float value = 0.0f;
        if (!AutomationKeyTime(name, time) || !message->FindFloat(name, value)) continue;
        mKeys.SetKey(time, value);
        changed = true;
    }
    if (changed) Invalidate();
}

// With a window of 0 to 96000 samples and a width of 200, x = 50 gives sample 24000, which is then
// turned into ticks. Without a transport or a width the answer is 0.
int64_t DBarGraphAutomationView::TimeAt(float x) const {
    DTransportNode* transport = Transport();
    const float width = Frame().width;
    if (!transport || width <= 0.0f) return 0;
    const double length = double(mWindowEnd - mWindowStart);
    return transport->ToPPQ(mWindowStart + int64_t(length / double(width) * double(x)));
}

// With start 960, length 3840 and width 400, tick 1920 lands at 0.25 * 400 = 100. Keys outside the
// window fall outside the frame and are clipped. The length must not be 0, which Draw checks
// first.
float DBarGraphAutomationView::XOf(int64_t ticks, int64_t start, int64_t length) const {
    return float(double(ticks - start) / double(length)) * Frame().width;
}

// The item's name is the node's path, a dot and the key time, the form AutomationKeyTime reads
// back. The longest suffix takes 22 bytes with its terminator, so the buffer is large enough.
void DBarGraphAutomationView::PostKey(int64_t time, float value) {
    if (!mNode) return;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%" PRId64, time);
    auto message = DMessage::Make(kAutomationKeyChange);
    message->AddFloat(mNode->Path() + suffix, value);
    PostMessage(mNode, message);
}

void DBarGraphAutomationView::MouseDown(const DPoint& point, int32_t buttons) {
    SetMouseCapture(true);
    mEditing = true;
    mDragging = false;
    if (buttons == kRightButtonOnly && mNode) {
        // The grabbed key is remembered by its time, so moving sideways during the drag does not
        // switch to a neighbour.
        if (mKeys.PreviousKey(TimeAt(point.x), mGrabbedTime, mGrabbedValue)) {
            mDragging = true;
            mPress = point;
            SetCursor(kUpDownCursor);
        }
        return;
    }
    // Starting from the press point makes the first Paint find the same key twice and skip the
    // ramp; otherwise it would ramp from where the last stroke ended.
    mPrevious = point;
    mPreviousValue = AutomationClamp(1.0f - point.y / std::max(Frame().height, 1e-6f));
    MouseMoved(point, buttons);
}

void DBarGraphAutomationView::MouseMoved(const DPoint& point, int32_t buttons) {
    if (!mEditing || !mNode) return;
    const float height = std::max(Frame().height, 1e-6f);
    if (mDragging) {
        // Measured from the press, at half the pointer's travel: with height 100 and a grabbed
        // value of 0.4, moving up 50 gives 0.4 + 50 / 200 = 0.65.
        PostKey(mGrabbedTime, AutomationClamp(mGrabbedValue + (mPress.y - point.y) / (2 * height)));
        return;
    }
    Paint(point);
}

void DBarGraphAutomationView::Paint(const DPoint& point) {
    const DRect frame = Frame();
    // A point outside leaves mPrevious alone, so a stroke that comes back in ramps from its last
    // point inside. The check also keeps the height above 0 for the division below.
    if (point.x < 0 || point.y < 0 || point.x >= frame.width || point.y >= frame.height) return;
    int64_t key = 0;
    float old = 0.0f;
    if (!mKeys.PreviousKey(TimeAt(point.x), key, old)) return;
    const float value = AutomationClamp(1.0f - point.y / frame.height);
    PostKey(key, value);
    // A fast stroke skips keys between two pointer events: those keys (and the key under the
    // previous point) ramp from the previous point's value to the new one.
    int64_t previousKey = 0;
    float ignored = 0.0f;
    if (mKeys.PreviousKey(TimeAt(mPrevious.x), previousKey, ignored) && previousKey != key) {
        // The times first: a key posted may come back to this view's copy before the next.
        const int64_t low = std::min(key, previousKey), high = std::max(key, previousKey);
        std::vector<int64_t> between;
        int64_t time = 0;
        float ignoredValue = 0.0f;
        for (int64_t from = low; mKeys.NextKey(from, time, ignoredValue) && time <= high;
             from = time + 1)
            if (time != key) between.push_back(time);
        for (const int64_t t : between) {
            // Holds for strokes in both directions, as both differences change sign together. From
            // key 0 at 0.2 to key 2880 at 0.8, the key at 960 has a share of 1/3 and gets 0.4.
            const float share = float(double(t - previousKey) / double(key - previousKey));
            PostKey(t, AutomationClamp(mPreviousValue + share * (value - mPreviousValue)));
        }
    }
    mPrevious = point;
    mPreviousValue = value;
}

void DBarGraphAutomationView::MouseUp(const DPoint& point, int32_t buttons) {
    // After Release, Hidden or TargetChanged has ended the stroke, mEditing is false and no end is
    // announced.
    if (!mEditing) return;
    EndEdit();
    SetCursor(0);
    if (!mNode) return;
    if (TheSessionBridge()) {
        auto message = DMessage::Make(kAutomationEditEnds);
        message->AddString("controlnode", mNode->Path());
        message->AddString("panel", Path());
        PostMessage(mNode, message);
    } else {
        mNode->NodeChanged(mNode->Path());
    }
}

void DBarGraphAutomationView::Draw(const DRect& part) {
    DTransportNode* transport = Transport();
    if (!transport || !mKeys.HasKeys() || !Context()) return;
    const int64_t start = transport->ToPPQ(mWindowStart);
    const int64_t length = transport->ToPPQ(mWindowEnd - mWindowStart);
    if (length <= 0) return;
    DClipState state = FrameState();
    state.fillColor = kAutomationFill;
    state.penColor = kAutomationLine;
    state.penWidth = kAutomationLineWidth;
    state.antialias = true;
    // Bars reach below the frame so that only their top corners are round.
    const DRect clip = ToWindow(Bounds());
    state.clipOn = true;
    state.clipX = clip.left;
    state.clipY = clip.top;
    state.clipWidth = clip.width;
    state.clipHeight = clip.height;
    PushState(state);
    if (mArea)
        DrawArea(start, length);
    else
        DrawBars(start, length);
    PopState();
}

void DBarGraphAutomationView::DrawBars(int64_t start, int64_t length) {
    const float width = Frame().width, height = Frame().height;
    int64_t time = 0;
    float value = 0.0f;
    // Asking from start + 1 lets a key exactly at the window's start count, so the first bar is
    // the one reaching over the left edge.
    if (!mKeys.PreviousKey(start + 1, time, value)) return;
    for (;;) {
        int64_t nextTime = 0;
        float nextValue = 0.0f;
        const bool hasNext = mKeys.NextKey(time + 1, nextTime, nextValue);
        const float x1 = XOf(time, start, length);
        const float x2 = hasNext ? XOf(nextTime, start, length) : width;
        const float span = x2 - x1;
        // A span of 40 gives a bar 38 wide, leaving a gap of 2 before the next. The baseline drawn
        // below covers the whole span, gap included.
        const DRect bar{x1, (1.0f - value) * height, 0.95f * span, height + 5.0f};
        FillRoundRect(bar, 0.25f * span);
        DrawRoundRect(bar, 0.25f * span);
        Context()->DrawLine(ToWindow(DPoint{x1, height}), ToWindow(DPoint{x2, height}));
        if (!hasNext || nextTime > start + length) break;
        time = nextTime;
        value = nextValue;
    }
}

void DBarGraphAutomationView::DrawArea(int64_t start, int64_t length) {
    const float width = Frame().width, height = Frame().height;
    DGraphicsContext& context = *Context();
    const auto& keys = mKeys.Keys();
    context.ResetPath();
    DPoint previous{};
    bool first = true;
    float firstY = 0.0f, lastY = 0.0f;
    for (const auto& [time, value] : keys) {
        const DPoint point{XOf(time, start, length), (1.0f - value) * height};
        if (first) {
            firstY = point.y;
            first = false;
        } else {
            context.AddPathLine(ToWindow(previous), ToWindow(point));
        }
        previous = point;
        lastY = point.y;
        // The first key past the window is still added, so the curve runs on to the right edge.
        if (time > start + length) break;
    }
    // The sides and bottom lie 0.2 outside the frame, where the clip hides their outline and
    // leaves only the curve's line. ClosePath then joins the last corner to the first key.
    const DPoint corners[] = {{width + 0.2f, lastY},
                              {width + 0.2f, height + 0.2f},
                              {-0.2f, height + 0.2f},
                              {-0.2f, firstY}};
    for (const DPoint& corner : corners) {
        context.AddPathLine(ToWindow(previous), ToWindow(corner));
        previous = corner;
    }
    context.ClosePath();
    context.FillAndStrokePath();
    context.ResetPath();
}

}  // namespace quillfen
