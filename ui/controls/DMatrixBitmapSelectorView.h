#pragma once
// The pop-up grid from which the user picks a layer's icon: one 50-pixel cell per choice of the
// watched string node, in a near-square matrix. The pointer outlines the cell under it; a
// release on a cell sets the node to that cell's picture path, and any release closes the grid
// (it is the window's overlay, so the press that opened it and this release are one gesture).
//
// A choice is a URL, a file, or a file name in the resources' "LayerIcons" folder; anything else
// gets no cell. Pictures come from the URL image cache, which reads files and fetches URLs off
// the window thread and repaints the grid as each comes in; files are read only when they are
// regular files within the picture size cap (a FIFO or a device is never opened).
//
// Threads: the window's thread only.

#include <memory>
#include <vector>

#include "ui/framework/DBitmap.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DMatrixBitmapSelectorView : public DView {
public:
    static constexpr int kCellPixels = 50;
    // The largest icon file read (pictures are small; anything bigger is no icon).
    static constexpr int64_t kMaxIconBytes = DUrlBitmapCache::kMaxFileBytes;

    struct IconEntry {
        DBitmap image;
        DString path;
        DRect hit{0, 0, 0, 0};
    };

    explicit DMatrixBitmapSelectorView(const DString& name);

    // Columns and rows of the grid for a number of entries.
    static void GridSize(size_t entries, int& columns, int& rows);
    // Whether a local picture may be read: a regular file no bigger than the cap.
    static bool IsReadablePicture(const DString& path);
    // The resources' icon folder, with its trailing "/".
    static DString IconFolder();

    const std::vector<IconEntry>& Entries() const { return mEntries; }
    int Hovered() const { return mHovered; }
    const DBitmapContext* Backing() const { return mBacking.get(); }
    virtual void BuildGrid();

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint&, int32_t) override {}
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;
    // A picture by URL came in: the grid is painted again with it.
    void Handle(DMessagePtr message) override;

private:
    static bool Contains(const DRect& rect, const DPoint& point);
    void CloseOverlay();

    int mHovered = -1;
    std::vector<IconEntry> mEntries;
    float mMargin = 1.0f;
    std::unique_ptr<DBitmapContext> mBacking;
};

}  // namespace quillfen
