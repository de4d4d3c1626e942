/*
 * Draws lines, shapes, text and bitmaps into a bitmap's image through JUCE. SetTarget binds the
 * image, and PushClip and PopClip change the stack of drawing states. After each of these Apply
 * turns the top state, or mBase when the stack is empty, into the clip, colours, stroke and
 * transform held in Impl, which the drawing calls then read. Path calls gather a figure in Impl
 * that stays there through drawing until ResetPath. Without a target the drawing calls do nothing,
 * while paths can still be built and text measured.
 */
#include "ui/framework/DGraphicsContext.h"

#include <cmath>

#include "ui/framework/DBitmap.h"
#include "ui/framework/JuceBridge.h"

namespace quillfen {

// The JUCE side: a Graphics on the target's image whose own transform stays the identity. The
// context keeps the state's transform itself and hands it to every path, glyph and image call,
// so that bitmaps placed at whole pixels are copied, never resampled. The Graphics keeps one
// saved state, the base clip; applying a state goes back to it and narrows it again.
struct DGraphicsContext::Impl {
    // Shared ownership keeps the pixels alive for the Graphics even if the bitmap lets go of them.
    std::shared_ptr<DBitmap::Image> target;
    std::unique_ptr<juce::Graphics> graphics;
    juce::Rectangle<int> baseClip;
    // The base clip narrowed by the current state, in pixels. It repeats what the Graphics holds
    // because FillRect also writes to the image directly, where the Graphics' clip has no effect.
    juce::Rectangle<int> clip;
    // Takes window units to target pixels: the state's own transform first, the context scale
    // last.
    juce::AffineTransform transform;
    juce::PathStrokeType stroke{1.0f};
    juce::Colour pen;
    juce::Colour fill;
    bool blend = true;
    juce::Path path;
    // True while the next line or arc is to be joined to the last point instead of starting a new
    // figure.
    bool figureOpen = false;

    bool AxisAligned() const { return transform.mat01 == 0.0f && transform.mat10 == 0.0f; }
    // JUCE strokes the transformed path with the thickness as given: scale the pen with it.
    void Stroke(const juce::Path& shape) {
        // The root of the determinant is the mean scale: a pen of 1.5 under a scale of 2 in both
        // directions (determinant 4) becomes 3 pixels. Uneven scales of 1 and 4 also give 2, for
        // strokes in every direction. The absolute value admits mirrored transforms.
        const float factor = std::sqrt(std::fabs(transform.getDeterminant()));
        const juce::PathStrokeType scaled(stroke.getStrokeThickness() * factor,
                                          stroke.getJointStyle(), stroke.getEndStyle());
        graphics->setColour(pen);
        graphics->strokePath(shape, scaled, transform);
    }
    // The pixel rectangle a window-unit rectangle covers under an axis-aligned transform: edges
    // to the nearest pixel boundary, as the pixel centres inside decide.
    juce::Rectangle<int> PixelRect(float x, float y, float w, float h) const {
        auto r = juce::Rectangle<float>(x, y, w, h).transformedBy(transform);
        // Edges are rounded, not the width, so rectangles that share an edge meet without gap or
        // overlap. Edges at 0.4 and 1.6 become 0 and 2; edges at 0.6 and 1.2 both become 1, which
        // leaves an empty rectangle.
        const int l = int(std::floor(r.getX() + 0.5f)), t = int(std::floor(r.getY() + 0.5f));
        const int rr = int(std::floor(r.getRight() + 0.5f)),
                  b = int(std::floor(r.getBottom() + 0.5f));
        return {l, t, std::max(0, rr - l), std::max(0, b - t)};
    }
};

namespace {

// The source rectangle is in image pixels and is cut to the image. The result refers to the same
// pixels, not a copy; a source wholly outside gives an invalid image, which DrawImageInto skips.
juce::Image Part(const juce::Image& image, const DRect& source) {
    const juce::Rectangle<int> area(
        int(std::floor(source.left + 0.5f)), int(std::floor(source.top + 0.5f)),
        int(std::floor(source.width + 0.5f)), int(std::floor(source.height + 0.5f)));
    const auto clipped = area.getIntersection(image.getBounds());
    if (clipped.isEmpty()) return {};
    return clipped == image.getBounds() ? image : image.getClippedImage(clipped);
}

// A copy whose pixels went through f(straight colour) -> straight colour.
template <class F>
juce::Image Mapped(const juce::Image& image, F f) {
    // The new image is left uncleared because the loops below write every pixel. It is ARGB
    // whatever the source format, so that f may return any alpha.
    juce::Image copy(juce::Image::ARGB, image.getWidth(), image.getHeight(), false,
                     juce::SoftwareImageType());
    const juce::Image::BitmapData in(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(copy, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x)
            out.setPixelColour(x, y, f(in.getPixelColour(x, y)));
    }
    return copy;
}

}  // namespace

DGraphicsContext::DGraphicsContext() : mImpl(std::make_unique<Impl>()) {}

DGraphicsContext::~DGraphicsContext() = default;

bool DGraphicsContext::HasTarget() const { return mImpl->graphics != nullptr; }

// A null or empty target leaves the context without a Graphics, which is what HasTarget reports.
// The state stack survives a change of target and is applied to the new one.
void DGraphicsContext::SetTarget(DBitmap* target, const DRect& basePixelClip) {
    Impl& d = *mImpl;
    // The Graphics goes before the image it draws into.
    d.graphics.reset();
    d.target.reset();
    if (!target || !target->IsLoaded()) return;
    d.target = target->ImageData();
    d.graphics = std::make_unique<juce::Graphics>(d.target->image);
    d.baseClip = d.target->image.getBounds();
    // A base clip without width or height means the whole image.
    if (basePixelClip.width > 0 && basePixelClip.height > 0) {
        const juce::Rectangle<int> area(int(basePixelClip.left), int(basePixelClip.top),
                                        int(basePixelClip.width), int(basePixelClip.height));
        d.baseClip = d.baseClip.getIntersection(area);
        d.graphics->reduceClipRegion(d.baseClip);
    }
    // Saves the base clip as the state that Apply returns to; it must come after the reduction
    // above and before the first Apply.
    d.graphics->saveState();
    Apply();
}

// The pushed state replaces the one below it entirely: its clip is cut against the base clip, not
// against the previous state's clip. Each push needs its own PopClip.
void DGraphicsContext::PushClip(const DClipState& state) {
    mStack.push_back(state);
    Apply();
}

void DGraphicsContext::PopClip() {
    // A pop on an empty stack just applies mBase again.
    if (!mStack.empty()) mStack.pop_back();
    Apply();
}

DClipState DGraphicsContext::CurrentState() const { return mStack.empty() ? mBase : mStack.back(); }

void DGraphicsContext::Apply() {
    Impl& d = *mImpl;
    const DClipState& s = mStack.empty() ? mBase : mStack.back();
    d.clip = d.baseClip;
    if (d.graphics) {
        // A clip region can only be reduced, so going back to the saved state is the way to widen
        // it. Saving again at once keeps that state available for the next Apply.
        d.graphics->restoreState();
        d.graphics->saveState();
    }
    if (s.clipOn) {
        // The clip follows the context scale but not the state's transform, so rotated drawing is
        // still cut by an upright rectangle. With clipX 10, clipWidth 5.3 and scale 1.5 the edges
        // 15 and 22.95 round to 15 and 23, a clip 8 pixels wide.
        const float l = std::floor(s.clipX * mScaleX + 0.5f),
                    t = std::floor(s.clipY * mScaleY + 0.5f);
        const float r = std::floor((s.clipX + s.clipWidth) * mScaleX + 0.5f);
        const float b = std::floor((s.clipY + s.clipHeight) * mScaleY + 0.5f);
        const juce::Rectangle<int> area(int(l), int(t), std::max(0, int(r - l)),
                                        std::max(0, int(b - t)));
        d.clip = d.clip.getIntersection(area);
        if (d.graphics) d.graphics->reduceClipRegion(area);
    }
    d.blend = s.blend;
    d.pen = ToJuce(s.penColor);
    d.fill = ToJuce(s.fillColor);
    // A JUCE stroke has one cap style for both ends, so either flag rounds both.
    const auto cap = (s.roundStartCap || s.roundEndCap) ? juce::PathStrokeType::rounded
                                                        : juce::PathStrokeType::butt;
    d.stroke = juce::PathStrokeType(s.penWidth, juce::PathStrokeType::mitered, cap);
    juce::AffineTransform t;
    if (s.transformOn) {
        // The order matters: scaling comes first, so the rotation centre is in already scaled
        // coordinates, and the offset comes after the rotation and is not turned by it. With scale
        // 2, centre (10, 0) and 90 degrees, the point (10, 0) goes to (20, 0), then turns about
        // the centre to (10, 10).
        t = juce::AffineTransform::scale(s.scaleX, s.scaleY)
                .translated(-s.rotationCentreX, -s.rotationCentreY)
                .rotated(s.rotationDegrees * juce::MathConstants<float>::pi / 180.0f)
                .translated(s.rotationCentreX + s.offsetX, s.rotationCentreY + s.offsetY);
    }
    d.transform = t.scaled(mScaleX, mScaleY);
    if (d.graphics) {
        // The quality belongs to the Graphics' saved state, so it has to be set again after the
        // restore above.
        d.graphics->setImageResamplingQuality(s.antialias ? juce::Graphics::mediumResamplingQuality
                                                          : juce::Graphics::lowResamplingQuality);
    }
}

void DGraphicsContext::DrawLine(const DPoint& from, const DPoint& to) {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    juce::Path line;
    line.startNewSubPath(from.x, from.y);
    line.lineTo(to.x, to.y);
    d.Stroke(line);
}

void DGraphicsContext::DrawRect(float x, float y, float width, float height) {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    juce::Path outline;
    outline.addRectangle(x, y, width, height);
    d.Stroke(outline);
}

void DGraphicsContext::FillRect(float x, float y, float width, float height) {
    Impl& d = *mImpl;
    if (!d.graphics || width <= 0 || height <= 0) return;
    if (d.AxisAligned()) {
        // Cut to the clip by hand for the direct write below.
        const auto area = d.PixelRect(x, y, width, height).getIntersection(d.clip);
        if (area.isEmpty()) return;
        // A Graphics fill would mix a translucent colour with what is there, so this writes to the
        // image itself. A fill of {0, 0, 0, 0} thus erases the area.
        if (!d.blend) {
            // The source replaces the destination, alpha included.
            d.target->image.clear(area, d.fill);
            return;
        }
        d.graphics->setColour(d.fill);
        d.graphics->fillRect(area);
        return;
    }
    juce::Path box;
    box.addRectangle(x, y, width, height);
    d.graphics->setColour(d.fill);
    d.graphics->fillPath(box, d.transform);
}

void DGraphicsContext::AddPathLine(const DPoint& from, const DPoint& to) {
    Impl& d = *mImpl;
    // An open figure is continued with a connecting edge: (0,0)-(10,0) followed by (10,5)-(0,5)
    // also gets the side from (10,0) to (10,5). Points are stored in window units and transformed
    // when drawn, by the state current at that time.
    if (d.figureOpen) {
        d.path.lineTo(from.x, from.y);
    } else {
        d.path.startNewSubPath(from.x, from.y);
    }
    d.path.lineTo(to.x, to.y);
    d.figureOpen = true;
}

void DGraphicsContext::AddPathArc(const DPoint& centre, float radius, float startDegrees,
                                  float sweepDegrees) {
    Impl& d = *mImpl;
    // Ours count from the positive x axis, JUCE's from twelve o'clock; both clockwise.
    const float k = juce::MathConstants<float>::pi / 180.0f;
    // A start of 0 degrees becomes 90, three o'clock in JUCE's count. The last argument below
    // starts a new figure when none is open; otherwise a straight line joins the last point to the
    // arc's start.
    const float from = (startDegrees + 90.0f) * k;
    d.path.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, from + sweepDegrees * k,
                         !d.figureOpen);
    d.figureOpen = true;
}

void DGraphicsContext::AddRoundRectPath(float x, float y, float width, float height, float radius) {
    Impl& d = *mImpl;
    d.path.addRoundedRectangle(x, y, width, height, radius);
    // The rounded rectangle is a closed figure of its own, so a following line or arc must not be
    // joined to it.
    d.figureOpen = false;
}

void DGraphicsContext::ClosePath() {
    mImpl->path.closeSubPath();
    mImpl->figureOpen = false;
}

void DGraphicsContext::DrawPath() {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    d.Stroke(d.path);
}

void DGraphicsContext::FillPath() {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    d.graphics->setColour(d.fill);
    d.graphics->fillPath(d.path, d.transform);
}

void DGraphicsContext::FillAndStrokePath() {
    // Filling first keeps the inner half of the outline visible on top of the fill.
    FillPath();
    DrawPath();
}

void DGraphicsContext::ResetPath() {
    mImpl->path.clear();
    mImpl->figureOpen = false;
}

void DGraphicsContext::FillGlowEllipse(float x, float y, float width, float height, bool on) {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    juce::Path ellipse;
    ellipse.addEllipse(x, y, width, height);
    const juce::Colour centre = on ? juce::Colour(0, 255, 0) : juce::Colour(255, 0, 0);
    // The gradient is placed in pixels, untouched by the transform given to fillPath, so its
    // points are transformed here. The fade runs from the centre to the right edge, so its radius
    // is half the width whatever the height; an x of 10 and width of 20 give centre 20 and edge 30
    // before the transform.
    const auto c = juce::Point<float>(x + width / 2, y + height / 2).transformedBy(d.transform);
    const auto edge = juce::Point<float>(x + width, y + height / 2).transformedBy(d.transform);
    d.graphics->setGradientFill(
        juce::ColourGradient(centre, c, centre.withAlpha(0.0f), edge, true));
    d.graphics->fillPath(ellipse, d.transform);
}

void DGraphicsContext::FillLinearGradient(float x, float y, float width, float height,
                                          const DColor& from, const DColor& to, bool vertical) {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    // Both gradient ends go through the transform by hand, as in FillGlowEllipse, so the colours
    // turn and scale with the box.
    const auto a = juce::Point<float>(x, y).transformedBy(d.transform);
    const auto b = juce::Point<float>(vertical ? x : x + width, vertical ? y + height : y)
                       .transformedBy(d.transform);
    juce::Path box;
    box.addRectangle(x, y, width, height);
    d.graphics->setGradientFill(juce::ColourGradient(ToJuce(from), a, ToJuce(to), b, false));
    d.graphics->fillPath(box, d.transform);
}

namespace {

// One line of text in the fill colour, its baseline at baseline, left-aligned or centred in the
// width, cut with an ellipsis where it does not fit.
void DrawLineOfText(juce::Graphics& g, const juce::AffineTransform& transform,
                    const juce::Colour& colour, const juce::Font& font, const juce::String& text,
                    float x, float baseline, float width, bool centre) {
    // Under a plain scale the line is laid out in pixels with the font scaled to match, so that
    // every glyph is drawn at a translation only: JUCE then takes it from its glyph cache, where
    // a scaled glyph would be rasterised from its outline on every draw.
    const bool plainScale = transform.mat01 == 0.0f && transform.mat10 == 0.0f &&
                            transform.mat00 > 0.0f && transform.mat00 == transform.mat11;
    const float scale = plainScale ? transform.mat00 : 1.0f;
    const juce::Font laidOut = plainScale ? font.withHeight(font.getHeight() * scale) : font;
    // Position and width must move to pixels along with the font, or the line would be cut at the
    // wrong place. With scale 1.5 and translation 4, x 10 becomes 19 and width 100 becomes 150.
    if (plainScale) {
        x = x * scale + transform.mat02;
        baseline = baseline * scale + transform.mat12;
        width *= scale;
    }
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(laidOut, text, x, baseline, width, true);
    if (centre) {
        const float used = glyphs.getBoundingBox(0, -1, true).getWidth();
        // Half the spare room goes to the left: 60 used of 100 moves the line by 20. A line that
        // fills the width stays at x.
        if (used < width) glyphs.moveRangeOfGlyphs(0, -1, (width - used) * 0.5f, 0.0f);
    }
    g.setColour(colour);
    if (plainScale) {
        glyphs.draw(g);
    } else {
        glyphs.draw(g, transform);
    }
}

juce::String TextOf(const DString& text, int flags) {
    if (!(flags & 1)) return ToJuce(text);
    DString upper(text);
    for (auto& c : upper) {
        // Letters outside a to z keep their case.
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return ToJuce(upper);
}

}  // namespace

void DGraphicsContext::DrawTextClipped(const DString& text, float x, float y, float width,
                                       float height, DFont& font, int flags) {
    // Must come before Ascent and BuiltFont, which hold nothing valid until the font is built for
    // its current settings.
    font.Rebuild();
    Impl& d = *mImpl;
    if (!d.graphics) return;
    // The ascent is added back below, so by default the baseline lies on the rectangle's bottom
    // and descenders hang under it; with flags 2 the text starts at y instead. For y 10, height 20
    // and ascent 8 the baselines are 30 and 18.
    const float top = flags == 2 ? y : y + height - font.Ascent();
    DrawLineOfText(*d.graphics, d.transform, d.fill, font.BuiltFont()->font, TextOf(text, flags), x,
                   top + font.Ascent(), width, false);
}

void DGraphicsContext::DrawText(const DString& text, float x, float y, float width, float height,
                                DFont& font, bool centreVertically, int flags) {
    font.Rebuild();
    Impl& d = *mImpl;
    if (!d.graphics) return;
    float top = y + height - font.Ascent();
    if (centreVertically) {
        // Capital height is estimated from the ascent, with a larger share for upper-cased text.
        // With y 0, height 20 and ascent 10 the estimate is 7 and the baseline 13.5, so the
        // letters span 6.5 to 13.5, centred in the height.
        const float cap = (flags == 1 ? 0.8f : 0.7f) * font.Ascent();
        top -= (height - cap) * 0.5f;
    }
    DrawLineOfText(*d.graphics, d.transform, d.fill, font.BuiltFont()->font, TextOf(text, flags), x,
                   top + font.Ascent(), width, true);
}

float DGraphicsContext::MeasureText(const DString& text, DFont& font) {
    font.Rebuild();
    if (text.empty()) return 0.0f;
    const juce::Font& f = font.BuiltFont()->font;
    // Trailing spaces are counted apart from the body, each as wide as the gap between "a a" and
    // "aa", so text of spaces alone still has a width. The result is in window units, for the text
    // as given, before any upper-casing by flags.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    const size_t trailing = text.size() - end;
    const float space = f.getStringWidthFloat("a a") - f.getStringWidthFloat("aa");
    const float body = end ? f.getStringWidthFloat(ToJuce(DString(text.substr(0, end)))) : 0.0f;
    return body + float(trailing) * space;
}

float DGraphicsContext::MeasureTextHeight(const DString& text, DFont& font) {
    font.Rebuild();
    // The height of one line; the text itself plays no part.
    return font.Ascent() + font.Descent();
}

namespace {

void DrawImageInto(DGraphicsContext::Impl& d, const juce::Image& part,
                   const juce::Rectangle<float>& destination, float alpha) {
    if (!part.isValid() || destination.isEmpty()) return;
    // For images JUCE takes just the opacity from the current colour, so black here tints nothing.
    d.graphics->setColour(juce::Colours::black.withAlpha(alpha));
    if (d.AxisAligned()) {
        const auto pixels = d.PixelRect(destination.getX(), destination.getY(),
                                        destination.getWidth(), destination.getHeight());
        if (pixels.getWidth() == part.getWidth() && pixels.getHeight() == part.getHeight()) {
            // Same size at a whole pixel: copied, not resampled.
            d.graphics->drawImageAt(part, pixels.getX(), pixels.getY());
            return;
        }
    }
    // The part is stretched to the destination in window units before the context's transform: 50
    // pixels into a width of 100 gives a factor of 2.
    const auto placement =
        juce::AffineTransform::scale(destination.getWidth() / float(part.getWidth()),
                                     destination.getHeight() / float(part.getHeight()))
            .translated(destination.getX(), destination.getY())
            .followedBy(d.transform);
    d.graphics->drawImageTransformed(part, placement);
}

}  // namespace

void DGraphicsContext::DrawBitmapPart(const DBitmap& bitmap, const DRect& source,
                                      const DRect& destination, float alpha) {
    Impl& d = *mImpl;
    if (!d.graphics || !bitmap.IsLoaded()) return;
    // A destination within a pixel of the source size is drawn at the source size, unresampled.
    float px = std::floor(destination.left * mScaleX + 0.5f),
          py = std::floor(destination.top * mScaleY + 0.5f);
    const float rawWidth = destination.width * mScaleX, rawHeight = destination.height * mScaleY;
    float pw = std::floor(rawWidth + 0.5f), ph = std::floor(rawHeight + 0.5f);
    // A source 33 wide drawn 22.5 wide at scale 1.5 comes to 33.75, which would round to 34 and be
    // resampled; it is drawn at 33 instead.
    if (std::fabs(rawWidth - source.width) < 1.0f) pw = source.width;
    if (std::fabs(rawHeight - source.height) < 1.0f) ph = source.height;
    // Back to window units, because DrawImageInto applies the context scale again; neither scale
    // may be zero.
    const juce::Rectangle<float> units(px / mScaleX, py / mScaleY, pw / mScaleX, ph / mScaleY);
    DrawImageInto(d, Part(bitmap.ImageData()->image, source), units, alpha);
}

// Scales the position but not the image, which is drawn at its own pixel size. The state's
// transform is not used, though its clip is.
void DGraphicsContext::DrawBitmapAt(const DBitmap& bitmap, float x, float y, float alpha) {
    Impl& d = *mImpl;
    if (!d.graphics || !bitmap.IsLoaded()) return;
    // Both coordinates use the horizontal factor: the program's windows have equal factors.
    const int px = int(std::floor(x * mScaleX + 0.5f)), py = int(std::floor(y * mScaleX + 0.5f));
    d.graphics->setColour(juce::Colours::black.withAlpha(alpha));
    d.graphics->drawImageAt(bitmap.ImageData()->image, px, py);
}

void DGraphicsContext::DrawBitmapTinted(const DBitmap& bitmap, const DColor& color,
                                        const DRect& source, const DRect& destination) {
    // White would multiply every channel by 1, so the per-pixel copy is skipped.
    if (color == DColor::White()) {
        DrawBitmapPart(bitmap, source, destination, 1.0f);
        return;
    }
    Impl& d = *mImpl;
    if (!d.graphics || !bitmap.IsLoaded()) return;
    const float r = color.red / 255.0f, g = color.green / 255.0f, b = color.blue / 255.0f;
    const auto tinted = Mapped(Part(bitmap.ImageData()->image, source), [=](juce::Colour c) {
        // Each channel is multiplied by the tint: 200 under a tint of 128 becomes about 100. The
        // pixel keeps its own alpha; the tint's alpha is not used.
        return juce::Colour::fromFloatRGBA(c.getFloatRed() * r, c.getFloatGreen() * g,
                                           c.getFloatBlue() * b, c.getFloatAlpha());
    });
    DrawImageInto(d, tinted,
                  {destination.left, destination.top, destination.width, destination.height}, 1.0f);
}

// Unlike DrawBitmapPart, this does not pull a nearly matching destination to the source size.
void DGraphicsContext::DrawImageAttributed(const DBitmap& bitmap, const DRect& source,
                                           const DRect& destination) {
    Impl& d = *mImpl;
    if (!d.graphics || !bitmap.IsLoaded()) return;
    DrawImageInto(d, Part(bitmap.ImageData()->image, source),
                  {destination.left, destination.top, destination.width, destination.height}, 1.0f);
}

void DGraphicsContext::DrawInvertedMask(const DBitmap* bitmap, const DRect& rect) {
    Impl& d = *mImpl;
    if (!d.graphics) return;
    if (bitmap && bitmap->IsLoaded()) {
        const auto inverted = Mapped(bitmap->ImageData()->image, [](juce::Colour c) {
            // Dark pixels (each channel up to 150) are keyed out; the rest inverted at 30 %.
            if (c.getRed() <= 150 && c.getGreen() <= 150 && c.getBlue() <= 150)
                return juce::Colour(0u);
            // White becomes black with alpha 76, which darkens what lies beneath. One channel
            // above 150 is enough to keep a pixel: (200, 100, 100) becomes (55, 155, 155).
            return juce::Colour(uint8_t(255 - c.getRed()), uint8_t(255 - c.getGreen()),
                                uint8_t(255 - c.getBlue()), uint8_t(c.getAlpha() * 0.3f));
        });
        DrawImageInto(d, inverted, {rect.left, rect.top, rect.width, rect.height}, 1.0f);
        return;
    }
    // Copying the current state keeps its clip, transform and blend flag. With blending on, the
    // transparent fill changes nothing; with it off, an axis-aligned rectangle is erased.
    DClipState state = CurrentState();
    state.antialias = true;
    state.fillColor = {0, 0, 0, 0};
    PushClip(state);
    FillRect(rect.left, rect.top, rect.width, rect.height);
    PopClip();
}

}  // namespace quillfen
