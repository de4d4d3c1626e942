/*
 * Makes a bitmap its own drawing target: each constructor first puts an image into the bitmap
 * base, then points the context base at it, because SetTarget draws nowhere without a loaded
 * image.
 */
#include "ui/framework/DBitmapContext.h"

#include "ui/framework/JuceBridge.h"

namespace quillfen {

DBitmapContext::DBitmapContext(const DBitmap& image) {
    auto copy = std::make_shared<DBitmap::Image>();
    if (image.IsLoaded()) copy->image = image.ImageData()->image.createCopy();
    SetImage(std::move(copy));
    SetTarget(this);
}

DBitmapContext::DBitmapContext(int width, int height, const DGraphicsContext* like, float scaleX,
                               float scaleY) {
    Create(width, height);
    SetScale(scaleX, scaleY);
    SetTarget(this);
}

DBitmapContext::~DBitmapContext() { SetTarget(nullptr); }

}  // namespace quillfen
