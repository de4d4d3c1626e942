/*
 * Fixes the behaviour of the byte string DString and the 16-bit DWideString with small literal
 * cases: comparison, number formatting, case, search, replace, splitting and joining. The two
 * classes differ in places, above all in what Split does with empty pieces, so a result for one
 * does not carry over to the other.
 */
#include <gtest/gtest.h>

#include "core/DString.h"

using quillfen::DString;
using quillfen::DStringList;

TEST(DString, EmptyStringsCompareEqualAndSortFirst) {
    EXPECT_EQ(DString(), DString(""));
    EXPECT_NE(DString("a"), DString());
    EXPECT_TRUE(DString() < DString("a"));
    EXPECT_FALSE(DString("a") < DString());
    EXPECT_TRUE(DString("ab") < DString("abc"));
    // The byte 0xE9 is 233 and sorts after 'z' at 122; as a signed char it would be negative and
    // sort first.
    EXPECT_TRUE(DString("z") < DString("\xe9"));  // bytes compare unsigned
    EXPECT_TRUE(DString("a") == std::string("a"));
    EXPECT_TRUE(std::string() == DString());
    EXPECT_TRUE(DString("a") != std::string("b"));
}

TEST(DString, NumberFormats) {
    EXPECT_EQ(DString(-5L), "-5");
    EXPECT_EQ(DString(static_cast<long long>(12345678901234LL)), "12345678901234");
    EXPECT_EQ(DString(0.5f), "0.5");
    EXPECT_EQ(DString(100000.0f), "100000");
    // Floats keep six significant digits: 100000 just fits and stays plain, while 1234567 is
    // rounded and gets an exponent.
    EXPECT_EQ(DString(1234567.0f), "1.23457e+06");
}

TEST(DString, PrefixSuffixAndCase) {
    EXPECT_FALSE(DString("ab").StartsWith("abc"));
    EXPECT_TRUE(DString("abc").StartsWith(""));
    EXPECT_TRUE(DString("abc").EndsWith(""));
    EXPECT_TRUE(DString("abc").EndsWith("bc"));
    // Only the letters a to z change; the byte 0xE9 passes through untouched.
    EXPECT_EQ(DString("aZ\xe9z").ToUpper(), "AZ\xe9Z");
    EXPECT_EQ(DString("aZ\xc9Z").ToLower(), "az\xc9z");
    EXPECT_EQ(DString("abc").FindChar('c'), 2);
    EXPECT_EQ(DString("abc").FindChar('x'), -1);
}

TEST(DString, ReplaceTakesMatchesLeftToRightWithoutOverlap) {
    // The first two letters match and become b. The search goes on behind them, where the single a
    // left over no longer matches.
    EXPECT_EQ(DString("aaa").Replace("aa", "b"), "ba");
    EXPECT_EQ(DString("say \"hi\"").Replace("\"", "''"), "say ''hi''");
    EXPECT_EQ(DString("abc").Replace("x", "y"), "abc");
}

TEST(DString, TokenizeSplitJoin) {
    DStringList pieces;
    DString("he. l. 4365.2.sb.t.lo").Tokenize('.', pieces);
    ASSERT_EQ(pieces.size(), 7u);
    // Only the separator is removed, so the blank after it stays in the piece.
    EXPECT_EQ(pieces[1], " l");
    DString joined;
    joined.Join(pieces, 'z');
    EXPECT_EQ(joined, "hez lz 4365z2zsbztzlo");

    DStringList empties;
    DString("........").Split('.', empties);
    // Eight separators enclose nine empty pieces. Split keeps them all, while Tokenize below drops
    // every one.
    EXPECT_EQ(empties.size(), 9u);
    DStringList none;
    DString("........").Tokenize('.', none);
    EXPECT_TRUE(none.empty());

    DString unchanged("x");
    // Joining an empty list leaves the target's old text in place.
    unchanged.Join({}, ',');
    unchanged.Join({}, DString(", "));
    EXPECT_EQ(unchanged, "x");

    DStringList appended{"keep"};
    DString("a,,b,").Split(',', appended);
    // Split adds to the list it is given without clearing it, and the separator at the end yields
    // a last empty piece.
    EXPECT_EQ(appended, (DStringList{"keep", "a", "", "b", ""}));
}

TEST(DWideString, ConversionSplitJoinAndFind) {
    using quillfen::DWideString;
    using quillfen::DWideStringList;
    EXPECT_TRUE(quillfen::ToWide(DString()).empty());
    DString text("caf\xc3\xa9 \xf0\x9d\x84\x9e riff");  // é and a character beyond 16 bits
    DWideString wide(text);
    // Counted in 16-bit units: four for the first word, a blank, two for the pair, a blank and
    // four for the last word make 12.
    EXPECT_EQ(wide.Length(), 12u);  // the last one takes a surrogate pair
    EXPECT_EQ(wide.At(3), u'\u00e9');
    EXPECT_EQ(wide.ToString(), text);
    EXPECT_EQ(DWideString("a\xff").At(1), u'\u00ff');  // not UTF-8: taken byte for byte
    EXPECT_EQ(wide.FindChar(u' '), 4);
    EXPECT_EQ(wide.FindChar(u'x'), -1);
    EXPECT_EQ(DWideString("riff one").Substring(5, 3), DWideString("one"));
    // A start beyond the end gives an empty string.
    EXPECT_TRUE(DWideString("ab").Substring(9, 1).empty());

    DWideStringList pieces;
    DWideString("a..b.").Split(u'.', pieces);
    ASSERT_EQ(pieces.size(), 3u);  // the empty middle piece goes, the empty last one stays
    EXPECT_EQ(pieces[2], DWideString());
    DWideString joined("x");
    joined.Join({DWideString("a"), DWideString("b")}, u',');
    // Join appends to what the string already holds, and puts no separator between the old text
    // and the first piece.
    EXPECT_EQ(joined, DWideString("xa,b"));
    EXPECT_NE(DWideString("ab"), DWideString("abc"));

    // The array ends with a zero unit and belongs to the caller, who gives it back with
    // FreeWideArray. A null input gives a null array.
    char16_t* array = quillfen::NewWideArray("hi");
    EXPECT_EQ(array[0], u'h');
    EXPECT_EQ(array[2], 0);
    quillfen::FreeWideArray(array);
    EXPECT_EQ(quillfen::NewWideArray(nullptr), nullptr);
}
