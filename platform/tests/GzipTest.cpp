/*
 * Packs a repeating text, then unpacks it in steps, from a cut stream and from bytes that aren't
 * gzip, checking what is delivered before each stop.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Gzip.h"

namespace {

using quillfen::platform::GzipCompress;
using quillfen::platform::GzipInflater;

TEST(Gzip, InflatesInPiecesAndStopsAtTheBoundOrTheDamage) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += char('a' + i % 7);
    const std::string packed = GzipCompress(data, "data.bin");
    // The fourth byte holds the gzip flags: 8 says a file name follows, 0 that none does. The
    // explicit length 4 keeps the zero byte in the expected string.
    ASSERT_EQ(std::string(packed, 0, 4), std::string("\x1F\x8B\x08\x08", 4));
    EXPECT_EQ(std::string(GzipCompress(data, nullptr), 0, 4), std::string("\x1F\x8B\x08\x00", 4));

    GzipInflater pieces(packed.data(), packed.size());
    std::string out;
    EXPECT_TRUE(pieces.ReadUpTo(out, 10));
    EXPECT_EQ(out, data.substr(0, 10));
    pieces.ReadUpTo(out, 1u << 30);
    // The second read appends to the ten bytes already there.
    EXPECT_EQ(out, data);
    EXPECT_FALSE(pieces.ReadUpTo(out, 1u << 30));

    // Truncated: what came before the cut, then no more.
    GzipInflater cut(packed.data(), packed.size() / 2);
    std::string partial;
    EXPECT_FALSE(cut.ReadUpTo(partial, data.size()));
    EXPECT_EQ(partial, data.substr(0, partial.size()));

    // Not gzip at all.
    const std::string junk = "not a gzip stream";
    GzipInflater none(junk.data(), junk.size());
    std::string nothing;
    EXPECT_FALSE(none.ReadUpTo(nothing, 100));
    EXPECT_TRUE(nothing.empty());
}

}  // namespace
