/*
 * Sizes a control from its image, tests points and finds the lit area on a mask bitmap, and posts
 * gesture notices to the watched node. Until BuildOffscreen has been given a loaded image, HitTest
 * fails and OpaqueBounds is empty. Lengths pass between pixels and view units through a graphics
 * context's scale, and the disabled flag set by Handle takes effect in DrawOverChildren.
 */
#include "ui/framework/DPanelControl.h"

#include <cmath>

#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

DPanelControl::DPanelControl(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DView(name, {0, 0, 0, 0}), mResource(std::move(resource)), mIndex(index) {
    // The parameter has been moved from by now, so the member is read. The fallback below lets
    // DescriptionInt dereference without a null check.
    if (mResource) mDescription = mResource->ControlDescription(index);
    if (!mDescription) mDescription = DMessage::Make(0);
}

DPanelControl::~DPanelControl() = default;

void DPanelControl::LoadFrame(int32_t kind, int32_t frame, DBitmap& out) const {
    if (mResource) {
        mResource->LoadImage(mIndex, kind, frame, out);
    } else {
        out.Release();
    }
}

int32_t DPanelControl::FrameCount(int32_t kind) const {
    return mResource ? mResource->ImageCount(mIndex, kind) : 0;
}

DPoint DPanelControl::Unscale(float width, float height) const {
    // When Context() is null the window's context supplies the scale; with no window either, one
    // pixel counts as one unit.
    if (Context()) return Context()->UnscalePoint({width, height});
    if (Window()) return Window()->Context()->UnscalePoint({width, height});
    return {width, height};
}

bool DPanelControl::DescriptionInt(const DString& key, int64_t& out) const {
    return mDescription->FindInt64(key, out);
}

void DPanelControl::Build() {
    // The size alone: decoding the frame here would decode it twice for most controls.
    const auto [width, height] =
        mResource ? mResource->FrameSize(mIndex, DPanelResource::kVisual, 0) : std::pair{0, 0};
    const DPoint size = Unscale(float(width), float(height));
    Resize(size.x, size.y);
}

void DPanelControl::BuildOffscreen(const DBitmap& image) {
    mOffscreen.reset();
    if (image.IsLoaded()) mOffscreen = std::make_unique<DBitmapContext>(image);
}

DRect DPanelControl::ScaledBounds() const {
    const DRect b = Bounds();
    return Context() ? Context()->ScaleRect(b) : b;
}

bool DPanelControl::HitTest(const DPoint& point) const {
    const DRect b = Bounds();
    if (!b.Contains(point) || !mOffscreen) return false;
    const DRect scaled = ScaledBounds();
    const DPoint p = Context() ? Context()->ScalePoint(point) : point;
    if (scaled.width <= 0 || scaled.height <= 0) return false;
    // The mask may differ in size from the drawn control: a scaled x of 30 in a control 80 wide
    // with a mask 40 wide gives 15.
    const float x = p.x * (float(mOffscreen->Width()) / scaled.width);
    const float y = p.y * (float(mOffscreen->Height()) / scaled.height);
    // The negated form also turns away NaN, and it keeps the truncated indexes inside the mask.
    if (!(x > 0 && x < float(mOffscreen->Width()) && y > 0 && y < float(mOffscreen->Height())))
        return false;
    auto* offscreen = const_cast<DBitmapContext*>(mOffscreen.get());
    offscreen->LockPixels();
    const DColor pixel = offscreen->PixelAt(int(x), int(y));
    offscreen->UnlockPixels();
    return pixel.blue != 0;
}

DRect DPanelControl::OpaqueBounds() const {
    if (!mOffscreen) return {};
    auto* image = const_cast<DBitmapContext*>(mOffscreen.get());
    const int w = image->Width(), h = image->Height();
    image->LockPixels();
    // With nothing lit, left stays w, top stays h and the far ends stay -1, so the size comes out
    // 0 and the four edge samples fall outside the mask.
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (image->PixelAt(x, y).blue > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    float l = float(left), t = float(top);
    float width = right >= 0 ? float(right - left + 1) : 0.0f;
    float height = bottom >= 0 ? float(bottom - top + 1) : 0.0f;
    // Anti-aliased edges widen the rectangle by the coverage of the pixel beside each side.
    auto blue = [&](float fx, float fy) -> float {
        const int x = int(fx), y = int(fy);
        if (fx < 0 || fy < 0 || x >= w || y >= h) return 0.0f;
        return float(image->PixelAt(x, y).blue);
    };
    const float L = blue(l - 1, t + height / 2), R = blue(l + width + 1, t + height / 2);
    const float T = blue(l + width / 2, t - 1), B = blue(l + width / 2, t + height + 1);
    // Comes after the four samples, since blue reads pixels too.
    image->UnlockPixels();
    // With lit columns 10 to 19, a left sample of 51 and a right one of 0, l goes from 10 to 9.8
    // and width from 10 to 10.2, so the right edge stays at 20.
    l -= L / 255.0f;
    width += (L + R) / 255.0f;
    t -= T / 255.0f;
    height += (T + B) / 255.0f;
    const DRect pixels{l, t, width, height};
    return Context() ? Context()->UnscaleRect(pixels) : pixels;
}

void DPanelControl::PostGesture(int32_t code) {
    DNode* node = Target();
    if (!node) return;
    auto message = DMessage::Make(code);
    message->AddString("controlnode", node->Path());
    message->AddString("panel", Path());
    PostMessage(node, message);
}

void DPanelControl::BeginGesture() { PostGesture(kGestureBegins); }

void DPanelControl::EndGesture() { PostGesture(kGestureEnds); }

void DPanelControl::DrawOverChildren(const DRect&) {
    if (!mDisabled || !Context()) return;
    DClipState state = FrameState();
    state.fillColor = {0, 0, 0, 150};
    state.antialias = true;
    Context()->PushClip(state);
    Context()->DrawInvertedMask(mOffscreen.get(), ToWindow(VisibleRect()));
    // Balances the push; otherwise the dimming state would stay on the stack for later drawing.
    Context()->PopClip();
}

void DPanelControl::Handle(DMessagePtr message) {
    if (message && (message->What() == kDisabledMessage || message->What() == kEnabledMessage)) {
        mDisabled = message->What() == kDisabledMessage;
        Invalidate();
    }
    // Enabled and disabled messages go on to DView as well, and so does a null one.
    DView::Handle(message);
}

}  // namespace quillfen
