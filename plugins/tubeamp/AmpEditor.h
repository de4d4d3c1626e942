// The Emberamp editor: a 614 x 111 bitmap panel with six film-strip knobs and a splash area, in
// an X11 child window of the host's window.
//
// Threads: open, close, idle and getRect come from the host's user-interface thread; the frame's
// own thread runs the knobs and reports drags (valueChanged); setParameter may come from any
// thread, the audio thread included, so it only marks the knob in an atomic word that the
// frame's idle tick picks up. A drag sets the parameter at once (the sound follows the knob), but
// hosts expect to hear of edits on their user-interface thread: the frame's thread only queues
// the knob's latest value, and idle, the host's own call, reports the queued edits to it.
#pragma once

#include "platform/vst/VstPlugin.h"
#include "platform/xcbview/Frame.h"

#include <array>
#include <atomic>
#include <memory>

namespace Emberamp {

class AmpEffect;

class AmpEditor : public Vst::Editor, public XcbView::ControlListener {
public:
    static constexpr int kWidth = 614, kHeight = 111;
    static constexpr int kKnobs = 6, kSplashTag = 6, kFrames = 76, kKnobSize = 50;
    static const XcbView::Rect kKnobRects[kKnobs];
    static constexpr XcbView::Rect kSplashClickArea{0, 0, 252, 111};

    explicit AmpEditor(AmpEffect* effect);
    ~AmpEditor() override;

    bool getRect(Vst::ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    // The frame's thread does the kit's idle work; this reports the knob edits queued since.
    void idle() override { reportEdits(); }

    void setParameter(int index, float value);
    void valueChanged(XcbView::Control* control) override;

    // What the knobs show, as of the frame's last tick; for checks from other threads.
    float shownValue(int knob) const { return shown_[static_cast<std::size_t>(knob)].load(); }
    bool splashShown() const { return splashShown_.load(); }
    std::uint32_t window() const { return window_.load(); }

private:
    void tick();
    void stopFrame();
    void reportEdits();

    AmpEffect* amp_;
    Vst::ERect rect_{0, 0, kHeight, kWidth};
    std::unique_ptr<XcbView::Frame> frame_;
    std::array<XcbView::AnimKnob*, kKnobs> knobs_{};
    XcbView::SplashScreen* splash_ = nullptr;
    std::shared_ptr<const XcbView::Bitmap> background_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> pendingKnobs_{0};
    std::array<std::atomic<float>, kKnobs> shown_{};
    std::atomic<bool> splashShown_{false};
    std::atomic<std::uint32_t> window_{0};
    // Knob edits not yet reported to the host: a bit per knob, its latest value beside it.
    std::atomic<std::uint32_t> pendingEdits_{0};
    std::array<std::atomic<float>, kKnobs> editedValues_{};
};

}  // namespace Emberamp
