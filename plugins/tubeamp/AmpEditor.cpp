/*
 * Builds the panel window and keeps its knobs, the effect and the host in step through two bit
 * words, bit i for knob i. pendingKnobs_ carries changes to the screen: setParameter marks a knob
 * and tick loads its value from the effect. pendingEdits_ carries drags to the host: valueChanged
 * marks and reportEdits empties it. In both directions the value is stored before its bit is set.
 */
#include "plugins/tubeamp/AmpEditor.h"

#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/Resources.h"

#include <cstdint>

namespace Emberamp {

// Left, top, right, bottom, each side 50 as in kKnobSize. The row number is both the knob's tag
// and the effect's parameter index.
const XcbView::Rect AmpEditor::kKnobRects[kKnobs] = {
    {257, 33, 307, 83}, {327, 33, 377, 83}, {377, 33, 427, 83},
    {427, 33, 477, 83}, {477, 33, 527, 83}, {547, 33, 597, 83},
};

AmpEditor::AmpEditor(AmpEffect* effect)
    : Vst::Editor(effect), amp_(effect), background_(loadBitmap(kBackgroundBitmap)) {}

// Unreported edits are dropped here: the effect is going away, and the host with it.
AmpEditor::~AmpEditor() { stopFrame(); }

bool AmpEditor::getRect(Vst::ERect** rect) {
    *rect = &rect_;
    return true;
}

bool AmpEditor::open(void* parent) {
    if (parent == nullptr) return false;
    if (frame_) close();
    Vst::Editor::open(parent);
    auto frame = std::make_unique<XcbView::Frame>(kWidth, kHeight, background_);
    for (int i = 0; i < kKnobs; ++i) {
        auto knob = std::make_unique<XcbView::AnimKnob>(kKnobRects[i], this, i, kFrames, kKnobSize,
                                                        loadBitmap(kFirstKnobStrip + i));
        knob->setValue(amp_->getParameter(i));
        knob->setDefaultValue(1.0f);
        shown_[static_cast<std::size_t>(i)].store(knob->value());
        knobs_[static_cast<std::size_t>(i)] =
            static_cast<XcbView::AnimKnob*>(frame->addControl(std::move(knob)));
    }
    splash_ = static_cast<XcbView::SplashScreen*>(
        frame->addControl(std::make_unique<XcbView::SplashScreen>(
            kSplashClickArea, this, kSplashTag, loadBitmap(kSplashBitmap),
            XcbView::Rect{0, 0, kWidth, kHeight})));
    frame->setIdleHandler([this] { tick(); });
    pendingKnobs_.store(0);
    splashShown_.store(false);
    const auto parentWindow = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parent));
    // The frame is still local, so returning false destroys it with its controls; the raw pointers
    // taken from it must be cleared as well.
    if (!frame->open(parentWindow)) {
        Vst::Editor::close();
        knobs_ = {};
        splash_ = nullptr;
        return false;
    }
    frame_ = std::move(frame);
    window_.store(frame_->window());
    open_.store(true);
    return true;
}

void AmpEditor::close() {
    stopFrame();
    reportEdits();  // the last turn of a knob before the window closed still reaches the host
}

// The frame owns the controls that knobs_ and splash_ point to, so they are cleared with it. Works
// without an open frame too, as when the destructor follows close.
void AmpEditor::stopFrame() {
    open_.store(false);
    if (frame_) frame_->close();
    frame_.reset();
    knobs_ = {};
    splash_ = nullptr;
    window_.store(0);
    Vst::Editor::close();
}

// The value is ignored because tick reads the newest one from the effect. Parameter 6, the spare,
// has no knob and stops here.
void AmpEditor::setParameter(int index, float) {
    if (index < 0 || index >= kKnobs || !open_.load(std::memory_order_relaxed)) return;
    pendingKnobs_.fetch_or(1u << index, std::memory_order_release);
}

void AmpEditor::tick() {
    std::uint32_t pending = pendingKnobs_.exchange(0, std::memory_order_acquire);
    for (int i = 0; pending != 0; ++i, pending >>= 1) {
        if ((pending & 1u) == 0) continue;
        auto* knob = knobs_[static_cast<std::size_t>(i)];
        knob->setValue(amp_->getParameter(i));
        shown_[static_cast<std::size_t>(i)].store(knob->value());
    }
    if (splash_ != nullptr) splashShown_.store(splash_->shown());
}

void AmpEditor::valueChanged(XcbView::Control* control) {
    const int tag = control->tag();
    if (tag < 0 || tag >= kKnobs) return;
    const float value = control->value();
    amp_->setParameter(tag, value);
    editedValues_[static_cast<std::size_t>(tag)].store(value, std::memory_order_relaxed);
    pendingEdits_.fetch_or(1u << tag, std::memory_order_release);
    shown_[static_cast<std::size_t>(tag)].store(value);
    control->setDirty();
}

// Several moves of one knob between two calls merge into one report of the latest value. A word of
// 9 (bits 0 and 3) reports parameters 0 and 3. Without a host callback the edits are dropped,
// since the exchange has already cleared them.
void AmpEditor::reportEdits() {
    std::uint32_t pending = pendingEdits_.exchange(0, std::memory_order_acquire);
    const Vst::HostCallback host = amp_->getHost();
    for (int i = 0; pending != 0; ++i, pending >>= 1) {
        if ((pending & 1u) == 0 || host == nullptr) continue;
        const float value =
            editedValues_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        host(amp_->getAeffect(), Vst::audioMasterAutomate, i, 0, nullptr, value);
    }
}

}  // namespace Emberamp
