#pragma once
// One drawing state of a graphics context: clip, pen, fill, blending, antialiasing and the extra
// transform. A view keeps its own and pushes a copy, changed as needed, around each drawing.

#include "ui/framework/DColor.h"

namespace quillfen {

struct DClipState {
    bool clipOn = false;
    float clipX = 0.0f, clipY = 0.0f, clipWidth = 1.0f, clipHeight = 1.0f;  // window units
    DColor penColor{0, 0, 0, 255};
    float penWidth = 1.0f;  // window units
    bool roundStartCap = false;
    bool roundEndCap = false;
    DColor fillColor{255, 0, 0, 255};
    // False: the source replaces what is there.
    bool blend = true;
    bool antialias = false;
    bool transformOn = true;
    float offsetX = 0.0f, offsetY = 0.0f;
    float rotationCentreX = 0.0f, rotationCentreY = 0.0f;
    float rotationDegrees = 0.0f;
    float scaleX = 1.0f, scaleY = 1.0f;
};

}  // namespace quillfen
