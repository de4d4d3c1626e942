// Text measuring and drawing, private fonts, bitmap decoding, pixel reads and bitmap drawing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/JuceBridge.h"
#include "ui/framework/tests/FrameworkTestSupport.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The path serves both to check that the file is there and to load it as a private font, while
// kSans is a family name that the tests look up without loading a file.
const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* kSans = "DejaVu Sans";

// Opening the file is the test, so a file that exists but cannot be read counts as absent.
bool HaveFile(const char* path) { return std::ifstream(path).good(); }

// The rows and columns that hold ink (any alpha) in a bitmap context.
struct Ink {
    // The edges are inclusive pixel positions, and -1 in all four means no inked pixel was found.
    int top = -1, bottom = -1, left = -1, right = -1;
};
// One pass from the top row down finds the box: the first inked row met is the top and the latest
// one the bottom. Left and right can widen on a later row, so they are compared at each inked
// pixel.
Ink FindInk(DBitmapContext& image) {
    Ink ink;
    image.LockPixels();
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // Only pixels more than about half opaque count, so the faint antialiased fringe of a
            // glyph does not move the edges.
            if (image.PixelAt(x, y).alpha > 128) {
                if (ink.top < 0) ink.top = y;
                ink.bottom = y;
                if (ink.left < 0 || x < ink.left) ink.left = x;
                if (x > ink.right) ink.right = x;
            }
        }
    }
    image.UnlockPixels();
    return ink;
}

}  // namespace

TEST(Text, MeasureCountsTrailingSpacesAndNothingForEmptyText) {
    DGraphicsContext context;
    DFont font;
    font.Set(kSans, 2.0f, false, false, false);
    // The letters cancel out in the subtraction and leave the width of one space between glyphs.
    // Trailing spaces and a run of spaces alone are then held to that same width.
    const float space = context.MeasureText("a a", font) - context.MeasureText("aa", font);
    ASSERT_GT(space, 0.0f);
    EXPECT_FLOAT_EQ(context.MeasureText("word  ", font),
                    context.MeasureText("word", font) + 2 * space);
    EXPECT_FLOAT_EQ(context.MeasureText("   ", font), 3 * space);
    EXPECT_EQ(context.MeasureText("", font), 0.0f);
    // The height takes in more than the part above the baseline, so it must exceed the ascent.
    EXPECT_GT(context.MeasureTextHeight("Hg", font), font.Ascent());
}

TEST(Text, MetricsAppearWhenBuiltAndUnknownFamiliesFallBack) {
    DFont font;
    EXPECT_EQ(font.Family(), "AauxMedium");
    EXPECT_EQ(font.Ascent(), 0.0f);
    font.Set("No Such Family 41", 1.2f, false, false, false);
    DGraphicsContext context;
    // Measuring is what builds the font. The ascent was 0 before this call and is filled in after
    // it, even though the family asked for does not exist.
    EXPECT_GT(context.MeasureText("Gain", font), 0.0f);
    EXPECT_GT(font.Ascent(), 0.0f);
    // BuiltFamily names the font that was found, while Family goes on answering the name that was
    // asked for.
    EXPECT_NE(font.BuiltFamily(), "No Such Family 41");
    EXPECT_FALSE(font.BuiltFamily().empty());
    DFont copy(font);
    EXPECT_EQ(copy.Ascent(), 0.0f);  // a copy takes the description, not the build
    EXPECT_EQ(copy.Family(), "No Such Family 41");
}

TEST(Text, PrivateFontsLoadFromMemoryAndAreUsedByFamily) {
    LM_REQUIRE_SERVICE(HaveFile(kMono), "DejaVu Sans Mono (Debian fonts-dejavu-core)");
    // The count is shared by the whole process, so the checks compare against its value at the
    // start and do not expect a fixed number.
    const int before = PrivateFontCount();
    EXPECT_TRUE(LoadPrivateFont(kMono));
    // Loading the same file again succeeds and is counted again; duplicates are not merged, hence
    // before + 2.
    EXPECT_TRUE(LoadPrivateFont(kMono));
    EXPECT_EQ(PrivateFontCount(), before + 2);
    EXPECT_FALSE(LoadPrivateFont(LM_SOURCE_DIR "/ui/framework/DFont.h"));  // not a font
    EXPECT_FALSE(LoadPrivateFont("/no/such/font.ttf"));
    EXPECT_EQ(PrivateFontCount(), before + 2);

    DGraphicsContext context;
    DFont mono;
    mono.Set("DejaVu Sans Mono", 1.0f, false, false, false);
    // Equal widths for narrow and wide letters show that the fixed-width family was used and not a
    // proportional fallback. The sans check below is the counterpart: there the same two strings
    // must differ.
    EXPECT_FLOAT_EQ(context.MeasureText("iii", mono), context.MeasureText("WWW", mono));
    DFont sans;
    sans.Set(kSans, 1.0f, false, false, false);
    EXPECT_LT(context.MeasureText("iii", sans), context.MeasureText("WWW", sans));
}

TEST(Text, ClippedTextSitsOnTheBoxBottomOrHangsFromItsTop) {
    DFont font;
    font.Set(kSans, 4.0f, false, false, false);
    struct Case {
        int flags;
        float y;
    } cases[] = {{0, 2.0f}, {2, 2.0f}};
    for (const auto& c : cases) {
        // At 10 pixels per unit the 200 x 100 bitmap is 20 x 10 units, and the box drawn below
        // covers pixels 10 to 190 across and 20 to 80 down. A new bitmap for each case keeps the
        // ink of one out of the other.
        DBitmapContext image(200, 100, nullptr, 10, 10);
        DClipState state;
        state.fillColor = {0, 0, 0, 255};
        image.PushClip(state);
        image.DrawTextClipped("HHH", 1, c.y, 18, 6, font, c.flags);
        const Ink ink = FindInk(image);
        // With no ink the edges stay -1 and the position checks would mean nothing, so the test
        // ends here.
        ASSERT_GE(ink.top, 0);
        // Capitals end on the baseline: the box's bottom, or the top plus the ascent.
        const float baseline = (c.flags == 2 ? c.y + font.Ascent() : c.y + 6) * 10;
        // The last inked row plus one is the edge under the letters. With flags 0 the baseline is
        // (2 + 6) * 10 = 80, so the last inked row should be close to 79.
        EXPECT_NEAR(ink.bottom + 1, baseline, 1.5f) << "flags " << c.flags;
        EXPECT_NEAR(ink.left, 10, 6) << "left-aligned, but for the glyph's side bearing";
    }
}

TEST(Text, CentredTextUsesTheCapHeightTheFlagsChoose) {
    DFont font;
    font.Set(kSans, 4.0f, false, false, false);
    // The centre argument decides only the vertical placing: the uncentred run is also expected in
    // the middle of the width, as the last check shows. The box is 300 x 100 pixels, the upper
    // half of the bitmap, which leaves room for ink below the baseline.
    auto inkOf = [&](bool centre, int flags) {
        DBitmapContext image(300, 200, nullptr, 10, 10);
        DClipState state;
        state.fillColor = {0, 0, 0, 255};
        image.PushClip(state);
        image.DrawText("HH", 0, 0, 30, 10, font, centre, flags);
        return FindInk(image);
    };
    const Ink plain = inkOf(false, 0), seven = inkOf(true, 0), eight = inkOf(true, 1);
    EXPECT_NEAR(plain.bottom + 1, 100, 1.5f);  // baseline on the box's bottom
    font.Rebuild();
    // Centring lifts the baseline by (height - cap) / 2, cap = 0.7 or 0.8 of the ascent.
    EXPECT_NEAR(plain.bottom - seven.bottom, (10 - 0.7f * font.Ascent()) * 0.5f * 10, 1.5f);
    // The taller cap height leaves less room to share out, so the text is lifted less. With an
    // ascent of 4 units, for example, 0.7 gives (10 - 2.8) * 0.5 * 10 = 36 pixels and 0.8 gives
    // 34.
    EXPECT_NEAR(plain.bottom - eight.bottom, (10 - 0.8f * font.Ascent()) * 0.5f * 10, 1.5f);
    // Centred horizontally in the width.
    EXPECT_NEAR((plain.left + plain.right) / 2.0f, 150, 3);
}

TEST(Bitmap, DecodedPixelsReadBackExactly) {
    // A 3 x 2 24-bit file: padded rows stored bottom-up.
    const std::vector<DColor> opaque = {{255, 0, 0},  {0, 255, 0},     {0, 0, 255},
                                        {10, 20, 30}, {255, 255, 255}, {0, 0, 0}};
    DBitmap bitmap;
    // Three pixels take 9 bytes, which the format pads to 12 per row, so a reader that ignored the
    // padding would get the second row wrong.
    auto bytes = MakeBmp(3, 2, opaque);
    ASSERT_TRUE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(bitmap.Bounds(), (DRect{0, 0, 3, 2}));
    bitmap.LockPixels();
    // The list runs row by row from the top: i = 4 is column 1 of row 1, the white pixel.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bitmap.PixelAt(i % 3, i / 3), opaque[size_t(i)]) << i;

    // A translucent pixel comes back as it was stored.
    const std::vector<DColor> translucent = {{255, 64, 32, 128}, {0, 0, 0, 0}};
    bytes = MakeBmp(2, 1, translucent);
    DBitmap glass;
    ASSERT_TRUE(glass.LoadFromMemory(bytes.data(), bytes.size()));
    glass.LockPixels();
    // Bitmaps hold premultiplied colour, so this reading has to undo the scaling: 64 at alpha 128
    // is held as about 32, and 32 * 255 / 128 rounds back to 64.
    EXPECT_EQ(glass.PixelAt(0, 0), (DColor{255, 64, 32, 128}));
    // At alpha 0 there is no colour to recover, and dividing by the alpha would be undefined; the
    // answer is plain zero.
    EXPECT_EQ(glass.PixelAt(1, 0), (DColor{0, 0, 0, 0}));
}

// Opaque PNGs and JPEGs decode without alpha and are widened to the premultiplied form every
// bitmap holds; the widening must give what JUCE's own conversion gives, pixel for pixel.
TEST(Bitmap, OpaqueImagesWidenToTheSamePixelsAsJuceConvertsThem) {
    // The image is not cleared, since the loops below set every pixel. A row of 37 pixels is 111
    // bytes, not a multiple of four, so row padding matters to the conversion.
    juce::Image source(juce::Image::RGB, 37, 23, false);
    uint32_t state = 12345;
    for (int y = 0; y < source.getHeight(); ++y) {
        for (int x = 0; x < source.getWidth(); ++x) {
            // The fixed seed gives the same picture on each run, and the unsigned product wraps by
            // definition. The channels come from the upper bytes, because the low bits of such a
            // generator repeat after short cycles.
            state = state * 1664525u + 1013904223u;
            source.setPixelAt(
                x, y,
                juce::Colour(uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8)));
        }
    }
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    for (juce::ImageFileFormat* format :
         {static_cast<juce::ImageFileFormat*>(&png), static_cast<juce::ImageFileFormat*>(&jpeg)}) {
        juce::MemoryOutputStream encoded;
        ASSERT_TRUE(format->writeImageToStream(source, encoded));
        // The reference is decoded from the same encoded bytes and not taken from the source,
        // because JPEG does not keep the pixels exactly.
        const juce::Image decoded =
            juce::ImageFileFormat::loadFrom(encoded.getData(), encoded.getDataSize());
        // If the decoder gave an image with alpha, no widening would take place and the comparison
        // would prove nothing.
        ASSERT_EQ(decoded.getFormat(), juce::Image::RGB) << format->getFormatName();
        const juce::Image expected = decoded.convertedToFormat(juce::Image::ARGB);
        DBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromMemory(encoded.getData(), encoded.getDataSize()));
        bitmap.LockPixels();
        // Differences are counted so that a broken conversion gives one failure per format and not
        // up to 851.
        int differing = 0;
        for (int y = 0; y < source.getHeight(); ++y) {
            for (int x = 0; x < source.getWidth(); ++x) {
                const juce::Colour want = expected.getPixelAt(x, y);
                const DColor got = bitmap.PixelAt(x, y);
                if (got != DColor{want.getRed(), want.getGreen(), want.getBlue(), want.getAlpha()})
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << format->getFormatName();
    }
}

TEST(Bitmap, SharingOutlivesTheOwnerAndBadInputLeavesNoImage) {
    auto bytes = MakeBmp(1, 1, {{9, 8, 7}});
    DBitmap sharer;
    {
        DBitmap owner;
        ASSERT_TRUE(owner.LoadFromMemory(bytes.data(), bytes.size()));
        sharer.ShareFrom(owner);
        EXPECT_TRUE(sharer.IsShared());
        // This second sharer dies at the end of the block, just before the owner. The pixels must
        // outlive both for the read below to work.
        DBitmap second;
        second.ShareFrom(owner);
    }
    sharer.LockPixels();
    EXPECT_EQ(sharer.PixelAt(0, 0), (DColor{9, 8, 7}));

    DBitmap empty;
    // The pointer is good and only the length is zero, which must count as a failed load.
    EXPECT_FALSE(empty.LoadFromMemory(bytes.data(), 0));
    EXPECT_FALSE(empty.IsLoaded());

    // A PNG header that claims 100000 x 100000 pixels is refused before decoding.
    std::vector<uint8_t> huge = {0x89, 'P', 'N',  'G',  0x0d, 0x0a, 0x1a, 0x0a, 0,    0,
                                 0,    13,  'I',  'H',  'D',  'R',  0,    1,    0x86, 0xa0,
                                 0,    1,   0x86, 0xa0, 8,    6,    0,    0,    0};
    int w = 0, h = 0;
    // The size is read from the header alone, as no pixel data follows it: the bytes 0, 1, 0x86,
    // 0xa0 are 0x000186a0, which is 100000.
    EXPECT_TRUE(PeekImageSize(huge.data(), huge.size(), w, h));
    EXPECT_EQ(w, 100000);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"huge", huge},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)},
        {"garbage", std::vector<uint8_t>(300, 0x5a)},
        {"bmp claiming more rows than it has",
         [] {
             auto b = MakeBmp(4, 4, std::vector<DColor>(16));
             // Byte 22 is the low byte of the height in a BMP header, so the file now claims 200
             // rows while holding data for 4.
             b[22] = 200;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        DBitmap bad;
        // A refused load must leave the bitmap as if nothing had been loaded: not loaded and with
        // width 0, not merely a false answer.
        EXPECT_FALSE(bad.LoadFromMemory(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_FALSE(bad.IsLoaded()) << c.what;
        EXPECT_EQ(bad.Width(), 0) << c.what;
    }
}

TEST(Bitmap, DrawingPlacesWholePixelsAndSnapsNearSizes) {
    std::vector<DColor> pattern;
    for (int i = 0; i < 16; ++i)
        pattern.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i), 255});
    auto bytes = MakeBmp(4, 4, pattern);
    DBitmap source;
    ASSERT_TRUE(source.LoadFromMemory(bytes.data(), bytes.size()));

    struct Case {
        const char* what;
        // In pixels, 0.45 units is 4.5 and must still draw as 4, while the offsets 1.02 and 0.98
        // are 10.2 and 9.8 and both land on 10.
        DRect destination;  // window units at scale 10
    } cases[] = {
        {"exact size", {1.0f, 1.0f, 0.4f, 0.4f}},
        {"half a pixel wider", {1.0f, 1.0f, 0.45f, 0.4f}},
        {"a nudge off the pixel grid", {1.02f, 0.98f, 0.4f, 0.4f}},
    };
    for (const auto& c : cases) {
        DBitmapContext image(20, 20, nullptr, 10, 10);
        image.DrawBitmapPart(source, source.Bounds(), c.destination, 1.0f);
        image.LockPixels();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(image.PixelAt(10 + i % 4, 10 + i / 4), pattern[size_t(i)])
                << c.what << " " << i;
        // This is the first column right of the picture; ink here would mean the image was
        // stretched to a fifth column.
        EXPECT_EQ(image.PixelAt(14, 10).alpha, 0) << c.what;
    }

    DBitmapContext at(20, 20, nullptr, 10, 10);
    // The position snaps too: 5.1 and 3 pixels become (5, 3), which puts the last of the 4 x 4
    // pixels at (8, 6).
    at.DrawBitmapAt(source, 0.51f, 0.3f);
    at.LockPixels();
    EXPECT_EQ(at.PixelAt(5, 3), pattern[0]);
    EXPECT_EQ(at.PixelAt(8, 6), pattern[15]);

    // Tinting with white is the plain drawing; another colour multiplies the channels.
    DBitmapContext white(20, 20, nullptr, 10, 10), red(20, 20, nullptr, 10, 10);
    white.DrawBitmapTinted(source, DColor::White(), source.Bounds(), {0, 0, 0.4f, 0.4f});
    red.DrawBitmapTinted(source, {255, 0, 0, 255}, source.Bounds(), {0, 0, 0.4f, 0.4f});
    white.LockPixels();
    red.LockPixels();
    EXPECT_EQ(white.PixelAt(3, 3), pattern[15]);
    // The last pattern pixel is (240, 15, 15): multiplied by pure red it keeps its 240 and loses
    // the other two channels.
    EXPECT_EQ(red.PixelAt(3, 3), (DColor{pattern[15].red, 0, 0, 255}));
}

TEST(Bitmap, StatesClipAndReplaceWithoutBlending) {
    DBitmapContext image(10, 10, nullptr, 1, 1);
    DClipState fill;
    fill.fillColor = {0, 0, 255, 255};
    image.PushClip(fill);
    image.FillRect(0, 0, 10, 10);
    // The state starts as a copy of the blue one, so only the fields set below differ.
    DClipState clear = fill;
    clear.blend = false;
    clear.fillColor = {255, 0, 0, 100};
    clear.clipOn = true;
    clear.clipX = 2;
    clear.clipY = 2;
    clear.clipWidth = 3;
    clear.clipHeight = 3;
    image.PushClip(clear);
    // The fill asks for the whole bitmap, but the clip of the state on top lets through only
    // columns and rows 2 to 4.
    image.FillRect(0, 0, 10, 10);
    image.PopClip();
    image.PopClip();
    image.PopClip();  // on an empty stack: stays empty
    EXPECT_EQ(image.StackDepth(), 0u);
    image.LockPixels();
    EXPECT_EQ(image.PixelAt(3, 3), (DColor{255, 0, 0, 100}));  // replaced, not blended over blue
    // The clip's far edge is exclusive: 2 + 3 = 5 is the first column and row left untouched.
    EXPECT_EQ(image.PixelAt(5, 5), (DColor{0, 0, 255, 255}));  // outside the clip
    EXPECT_EQ(image.PixelAt(1, 3), (DColor{0, 0, 255, 255}));
}

// A screenshot kept as PNG reads back pixel for pixel; a path that cannot be written answers
// false and leaves nothing there, and a good file is not replaced by a failed save.
TEST(Bitmap, SavedAsPngItReadsBackTheSame) {
    const std::string folder = std::string(LM_BINARY_DIR) + "/ui/framework/png-scratch";
    // Leftovers of an earlier run that was cut off are removed first, so an old file cannot make
    // the checks pass.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<DColor> pixels;
    // Every pixel is opaque, so holding the colours premultiplied loses nothing and an exact
    // comparison is fair.
    for (int i = 0; i < 12 * 7; ++i)
        pixels.push_back({uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7 % 256), 255});
    const std::vector<uint8_t> bmp = MakeBmp(12, 7, pixels);
    DBitmap source;
    ASSERT_TRUE(source.LoadFromMemory(bmp.data(), bmp.size()));
    const std::string path = folder + "/shot.png";
    ASSERT_TRUE(source.SavePng(path));
    DBitmap back;
    ASSERT_TRUE(back.LoadFromPath(path));
    ASSERT_EQ(back.Width(), 12);
    ASSERT_EQ(back.Height(), 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(PixelOf(back, x, y), PixelOf(source, x, y));

    EXPECT_FALSE(source.SavePng(folder + "/missing/shot.png"));
    // The failed save must not have created the missing folder on its way.
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    // The path is that of the good file on purpose: saving a bitmap without an image has to fail
    // without truncating what is there.
    EXPECT_FALSE(DBitmap().SavePng(path)) << "no image";
    // Loading again from disk is what proves it, since the pixels already in memory would match
    // whatever had happened to the file.
    ASSERT_TRUE(back.LoadFromPath(path)) << "the good file stays";
    EXPECT_EQ(PixelOf(back, 3, 2), PixelOf(source, 3, 2));
    std::filesystem::remove_all(folder);
}
