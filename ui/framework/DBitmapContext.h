#pragma once
// A bitmap with its own graphics context that draws into it: off-screen drawing and pixel reads
// (mask hit tests). Threads: the thread that made it.

#include "ui/framework/DBitmap.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

class DBitmapContext : public DBitmap, public DGraphicsContext {
public:
    // An owned copy of the whole image.
    explicit DBitmapContext(const DBitmap& image);
    // A new transparent bitmap of the pixel size; the given context lends nothing but is the one
    // it is made to match. Its own scale is (scaleX, scaleY).
    DBitmapContext(int width, int height, const DGraphicsContext* like, float scaleX, float scaleY);
    ~DBitmapContext() override;
};

}  // namespace quillfen
