// The editor's bitmaps, embedded in the plug-in (drawn by tools/tubeamp/draw_bitmaps.py).
#pragma once

#include "platform/xcbview/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Emberamp {

enum BitmapId { kBackgroundBitmap = 128, kFirstKnobStrip = 129, kSplashBitmap = 135 };

// Decodes bitmap `id` of the embedded pack; null when it is absent or damaged.
std::shared_ptr<const XcbView::Bitmap> loadBitmap(int id);
// The same from any pack in memory (checked against its size before anything is read).
std::shared_ptr<const XcbView::Bitmap> loadBitmap(const std::uint8_t* pack, std::size_t size, int id);

}  // namespace Emberamp
