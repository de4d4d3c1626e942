#pragma once
// All drawing of a window goes through one graphics context: a window scale (view units to
// pixels), a stack of drawing states (clip, pen, fill, blending, transform) and the shapes, text
// and bitmap operations that views use, drawn into a target bitmap (the window's back buffer or
// an off-screen bitmap). Nothing here throws: without a target nothing is drawn.
//
// Threads: a context is used only on its window's thread (or the thread that owns its
// off-screen bitmap).

#include <deque>
#include <memory>

#include "core/DGeometry.h"
#include "core/DString.h"
#include "ui/framework/DClipState.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DFont.h"

namespace quillfen {

class DBitmap;

class DGraphicsContext {
public:
    DGraphicsContext();
    virtual ~DGraphicsContext();
    DGraphicsContext(const DGraphicsContext&) = delete;
    DGraphicsContext& operator=(const DGraphicsContext&) = delete;

    // Draws into the bitmap's image from now on (null: nowhere). The area given in pixels, when
    // not empty, becomes the base clip (a paint's damaged area); the current state is applied.
    virtual void SetTarget(DBitmap* target, const DRect& basePixelClip = {});
    bool HasTarget() const;

    void SetScale(float x, float y) {
        mScaleX = x;
        mScaleY = y;
    }
    DPoint Scale() const { return {mScaleX, mScaleY}; }
    float ScaleX(float x) const { return x * mScaleX; }
    DPoint ScalePoint(const DPoint& p) const { return {p.x * mScaleX, p.y * mScaleY}; }
    DRect ScaleRect(const DRect& r) const {
        return {r.left * mScaleX, r.top * mScaleY, r.width * mScaleX, r.height * mScaleY};
    }
    float UnscaleX(float x) const { return x / mScaleX; }
    DPoint UnscalePoint(const DPoint& p) const { return {p.x / mScaleX, p.y / mScaleY}; }
    DRect UnscaleRect(const DRect& r) const {
        const float ix = 1.0f / mScaleX, iy = 1.0f / mScaleY;
        return {r.left * ix, r.top * iy, r.width * ix, r.height * iy};
    }

    void PushClip(const DClipState& state);
    // On an empty stack it leaves it empty and applies the base state.
    void PopClip();
    DClipState CurrentState() const;
    size_t StackDepth() const { return mStack.size(); }

    void DrawLine(const DPoint& from, const DPoint& to);
    void DrawRect(float x, float y, float width, float height);
    void FillRect(float x, float y, float width, float height);
    void AddPathLine(const DPoint& from, const DPoint& to);
    // Part of the path interface, unused by the shipped drawings (the knobs are film strips).
    // Angles in degrees, clockwise from the positive x axis.
    void AddPathArc(const DPoint& centre, float radius, float startDegrees, float sweepDegrees);
    void AddRoundRectPath(float x, float y, float width, float height, float radius);
    void ClosePath();
    void DrawPath();
    void FillPath();
    void FillAndStrokePath();
    void ResetPath();
    // A radial glow from an opaque centre (green when on, red when off) to a transparent edge.
    void FillGlowEllipse(float x, float y, float width, float height, bool on);
    // Two colours along a line, filling the rectangle (used by meters and panels).
    void FillLinearGradient(float x, float y, float width, float height, const DColor& from,
                            const DColor& to, bool vertical);

    // Flags for the text operations: an odd value draws capitals; for DrawTextClipped, 2 puts
    // the top of the text at y (else the baseline sits on the box's bottom).
    void DrawTextClipped(const DString& text, float x, float y, float width, float height,
                         DFont& font, int flags);
    void DrawText(const DString& text, float x, float y, float width, float height, DFont& font,
                  bool centreVertically, int flags);
    // Width in window units, trailing spaces included; 0 for an empty text.
    float MeasureText(const DString& text, DFont& font);
    float MeasureTextHeight(const DString& text, DFont& font);

    // Source rectangles in pixels, destinations in window units.
    void DrawBitmapPart(const DBitmap& bitmap, const DRect& source, const DRect& destination,
                        float alpha);
    // The whole bitmap, unscaled, its top-left at the pixel nearest (x, y).
    void DrawBitmapAt(const DBitmap& bitmap, float x, float y, float alpha = 1.0f);
    void DrawBitmapTinted(const DBitmap& bitmap, const DColor& color, const DRect& source,
                          const DRect& destination);
    void DrawImageAttributed(const DBitmap& bitmap, const DRect& source, const DRect& destination);
    void DrawInvertedMask(const DBitmap* bitmap, const DRect& rect);

    struct Impl;

protected:
    Impl& Internals() { return *mImpl; }

private:
    void Apply();

    std::unique_ptr<Impl> mImpl;
    std::deque<DClipState> mStack;
    DClipState mBase;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
};

}  // namespace quillfen
