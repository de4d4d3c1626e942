#pragma once
// What the framework's own sources see of the JUCE objects behind its records. Other folders
// use the records' public operations and never include this header.

#include <juce_graphics/juce_graphics.h>

#include "ui/framework/DBitmap.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DFont.h"

namespace quillfen {

struct DBitmap::Image {
    juce::Image image;
};

struct DFont::Built {
    juce::Font font;
};

inline juce::Colour ToJuce(const DColor& c) {
    return juce::Colour(c.red, c.green, c.blue, c.alpha);
}

inline juce::String ToJuce(const DString& text) { return juce::String::fromUTF8(text.CStr()); }

}  // namespace quillfen
