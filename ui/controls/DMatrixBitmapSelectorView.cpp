/*
 * Offers a string node's choices as a grid of pictures to pick from. Notify resolves the choices
 * to paths and refills the entry list, BuildGrid requests the pictures and paints those that are
 * in onto one backing bitmap, and Draw copies that bitmap and outlines the hovered entry. The hit
 * rectangles that the mouse methods test are set in BuildGrid alone, so the entries must be filled
 * first and the grid built after them. A picture that arrives later comes back through Handle,
 * which builds the grid again.
 */
#include "ui/controls/DMatrixBitmapSelectorView.h"

#include <cmath>
#include <system_error>

#include "audio/graph/DControlStringNode.h"
#include "core/DPath.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

DMatrixBitmapSelectorView::DMatrixBitmapSelectorView(const DString& name)
    : DView(name, {0, 0, 0, 0}) {
    paintsBackground = true;
    backgroundColor = {74, 58, 45, 255};
    backgroundKind = 2;
    borderColor = {255, 255, 255, 255};
}

void DMatrixBitmapSelectorView::GridSize(size_t entries, int& columns, int& rows) {
    // Takes the smallest square that holds the entries, then drops one row if the rest still
    // suffices: 5 entries give 3 columns and, as 3 * 2 >= 5, 2 rows; 7 entries stay at 3 by 3. The
    // columns > 0 test keeps zero entries at 0 by 0; without it rows would become -1.
    columns = int(std::ceil(std::sqrt(double(entries))));
    rows = columns > 0 && size_t(columns) * size_t(columns - 1) >= entries ? columns - 1 : columns;
}

bool DMatrixBitmapSelectorView::IsReadablePicture(const DString& path) {
    return DUrlBitmapCache::IsReadableFile(path);
}

DString DMatrixBitmapSelectorView::IconFolder() { return DPath::ResourcesPath() + "LayerIcons/"; }

bool DMatrixBitmapSelectorView::Contains(const DRect& r, const DPoint& p) {
    // All four comparisons are strict, so a point on a cell's edge is outside it, and the
    // zero-sized rectangle of an entry not yet placed contains no point.
    return p.x > r.left && p.x < r.left + r.width && p.y > r.top && p.y < r.top + r.height;
}

void DMatrixBitmapSelectorView::Notify(DMessagePtr) {
    auto* node = dynamic_cast<DControlStringNode*>(Target());
    if (!node) return;
    mEntries.clear();
    const DString folder = IconFolder();
    DStringList choices;
    for (const DString& choice : node->Choices(choices)) {
        DString path;
        // The order decides: a URL is never looked up on disk, and a path that exists as given
        // wins over a file of that name in the icon folder. Skipped choices leave no gap, so an
        // entry's index can differ from its choice's index.
        if (DPath::IsURL(choice))
            path = choice;
        else if (DPath::Exists(choice))
            path = choice;
        else if (DPath::Exists(folder + choice))
            path = folder + choice;
        else
            continue;
        IconEntry entry;
        entry.path = path;
        mEntries.push_back(std::move(entry));
    }
    // The old index pointed into the list that was just replaced.
    mHovered = -1;
    Invalidate();
}

void DMatrixBitmapSelectorView::BuildGrid() {
    // On the window's thread the cache reads on its own thread and tells this view when a
    // picture is in; the grid is built again then.
    for (IconEntry& entry : mEntries)
        if (!entry.image.IsLoaded())
            DUrlBitmapCache::Instance().Get(entry.path, &entry.image, this);
    if (mEntries.empty() || !Window()) return;
    int columns = 0, rows = 0;
    GridSize(mEntries.size(), columns, rows);
    const std::shared_ptr<DGraphicsContext> like = Window()->CreateGraphicsContext();
    // The backing is sized in pixels at scale 1: 5 entries make 3 by 2 cells, so 150 by 100
    // pixels.
    mBacking = std::make_unique<DBitmapContext>(columns * kCellPixels, rows * kCellPixels,
                                                like.get(), 1.0f, 1.0f);
    const float cell = float(kCellPixels);
    size_t i = 0;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k, ++i) {
            // An entry still waiting for its picture keeps its place in the grid, because i
            // advances anyway, but it gets no hit rectangle and so cannot be hovered or picked.
            if (i >= mEntries.size() || !mEntries[i].image.IsLoaded()) continue;
            IconEntry& entry = mEntries[i];
            const DRect pixels{float(k) * cell, float(r) * cell, cell, cell};
            entry.hit = like->UnscaleRect(pixels);
            // Draw places the backing mMargin inside the view, so the hit rectangles are shifted
            // by the same amount to match what is seen.
            entry.hit.left += mMargin;
            entry.hit.top += mMargin;
            mBacking->DrawBitmapPart(entry.image, entry.image.Bounds(), pixels, 1.0f);
        }
    }
    const DPoint size = like->UnscalePoint({float(columns) * cell, float(rows) * cell});
    Resize(size.x + 2 * mMargin, size.y + 2 * mMargin);
}

void DMatrixBitmapSelectorView::AttachedToWindow() {
    if (Target()) BuildGrid();
}

void DMatrixBitmapSelectorView::DetachedFromWindow() { mBacking.reset(); }

void DMatrixBitmapSelectorView::Draw(const DRect&) {
    if (!Target()) return;
    const DRect b = Bounds();
    if (mBacking)
        DrawBitmap(*mBacking, mBacking->Bounds(),
                   {mMargin, mMargin, b.width - 2 * mMargin, b.height - 2 * mMargin}, 1.0f);
    if (mHovered >= 0 && size_t(mHovered) < mEntries.size()) {
        DClipState state = FrameState();
        state.penColor = {255, 255, 255, 255};
        state.penWidth = 0.1f;
        state.antialias = true;
        PushState(state);
        DrawRoundRect(mEntries[size_t(mHovered)].hit, 1.0f);
        PopState();
    }
}

void DMatrixBitmapSelectorView::MouseMoved(const DPoint& point, int32_t) {
    // Cleared first, so that moving off the cells removes the outline.
    mHovered = -1;
    for (size_t i = 0; i < mEntries.size(); ++i)
        if (Contains(mEntries[i].hit, point)) mHovered = int(i);
    Invalidate();
}

void DMatrixBitmapSelectorView::CloseOverlay() {
    // The test leaves another view's overlay in place.
    if (Window() && Window()->OverlayView() == this) Window()->SetOverlayView(nullptr);
}

void DMatrixBitmapSelectorView::MouseUp(const DPoint& point, int32_t) {
    SetMouseCapture(false);
    for (const IconEntry& entry : mEntries) {
        if (!Contains(entry.hit, point)) continue;
        if (auto* node = dynamic_cast<DControlStringNode*>(Target())) node->SetValue(entry.path);
    }
    CloseOverlay();
}

void DMatrixBitmapSelectorView::Handle(DMessagePtr message) {
    if (message && message->What() == DUrlBitmapCache::kBitmapReadyMessage) {
        if (Window()) BuildGrid();
        Invalidate();
        return;
    }
    DView::Handle(std::move(message));
}

void DMatrixBitmapSelectorView::TargetChanged() {
    SetMouseCapture(false);
    CloseOverlay();
    // Notify does not read its message; it asks the target for its choices again. Calling it here
    // fills the entries for the new node before BuildGrid lays them out.
    if (Target()) {
        auto state = DMessage::Make(kRestoreStateMessage);
        Target()->StoreState(*state);
        Notify(state);
    }
    if (Window()) BuildGrid();
}

}  // namespace quillfen
