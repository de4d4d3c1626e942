// The song playlist's ripple edits and queries, on lists of letters with lengths of 100.

#include <gtest/gtest.h>

#include <string>

#include "audio/riffs/DEditList.h"

namespace quillfen {
namespace {

using Letters = DEditList<char>;

// "A0+100@0 B100+100@0": item, start, length, offset of every entry.
std::string Describe(const Letters& list) {
    std::string out;
    for (size_t i = 0; i < list.Count(); ++i) {
        const auto& e = list.At(i);
        if (!out.empty()) out += ' ';
        // A char plus a std::string joins text; the number must be turned into a string first, or
        // the letter's code would be added to it.
        out += e.item + std::to_string(e.start) + "+" + std::to_string(e.length) + "@" +
               std::to_string(e.offset);
    }
    return out;
}

Letters MakeLetters(const std::string& letters) {
    Letters list;
    for (char c : letters) list.Append(c, 100);
    return list;
}

TEST(EditList, InsertsRippleAndSplit) {
    struct Case {
        int64_t at;
        const char* expected;
    };
    // At 50 the new entry falls inside A. A keeps its first 50, the rest returns at 100 with
    // offset 50 so that it continues where it was cut, and B moves from 100 to 150.
    for (const Case& c : {
             Case{100, "A0+100@0 C100+50@0 B150+100@0"},
             Case{50, "A0+50@0 C50+50@0 A100+50@50 B150+100@0"},
             Case{200, "A0+100@0 B100+100@0 C200+50@0"},
             // Past the last start: appended as given, nothing cut or moved.
             Case{150, "A0+100@0 B100+100@0 C150+50@0"},
             Case{0, "C0+50@0 A50+100@0 B150+100@0"},
         }) {
        Letters list = MakeLetters("AB");
        list.Insert('C', c.at, 50, 0);
        EXPECT_EQ(Describe(list), c.expected) << "insert at " << c.at;
    }
}

TEST(EditList, RemovesWithRippleOnlyAtExactStarts) {
    Letters list = MakeLetters("ABC");
    // 150 lies inside B but is not a start, so nothing is removed. Removing at 100 takes B out and
    // pulls C back from 200 to 100.
    list.Remove(150);
    EXPECT_EQ(Describe(list), "A0+100@0 B100+100@0 C200+100@0");
    list.Remove(100);
    EXPECT_EQ(Describe(list), "A0+100@0 C100+100@0");
    Letters again = MakeLetters("ABA");
    // Both entries of A go, and B closes up to 0.
    again.RemoveItem('A');
    EXPECT_EQ(Describe(again), "B0+100@0");
    Letters popped = MakeLetters("AB");
    EXPECT_EQ(popped.PopFirst(), 'A');
    EXPECT_EQ(Describe(popped), "B100+100@0") << "popping does not ripple";
    Letters lengths = MakeLetters("ABC");
    // B loses 70, so C moves from 200 to 130. The call with 101 hits no start and changes nothing.
    lengths.SetLength(100, 30);
    EXPECT_EQ(Describe(lengths), "A0+100@0 B100+30@0 C130+100@0");
    lengths.SetLength(101, 500);
    EXPECT_EQ(Describe(lengths), "A0+100@0 B100+30@0 C130+100@0");
}

TEST(EditList, QueriesAtBoundariesAndOnAnEmptyList) {
    const Letters list = MakeLetters("AB");
    struct Case {
        int64_t position;
        int64_t startAt, nextBoundary, nearest;
        char found;
    };
    // StartAt wants a start strictly before the position, so 100 still answers 0. NextBoundary
    // accepts the position itself and stays at the end, 200, beyond it. NearestBoundary settles a
    // tie downwards: 50 gives 0 and 150 gives 100. Entries include their start but not their end,
    // so 100 finds B and 200 finds nothing.
    for (const Case& c : {Case{0, 0, 0, 0, 'A'}, Case{40, 0, 100, 0, 'A'}, Case{50, 0, 100, 0, 'A'},
                          Case{60, 0, 100, 100, 'A'}, Case{100, 0, 100, 100, 'B'},
                          Case{150, 100, 200, 100, 'B'}, Case{190, 100, 200, 200, 'B'},
                          Case{200, 100, 200, 200, 0}, Case{250, 100, 200, 200, 0}}) {
        EXPECT_EQ(list.StartAt(c.position), c.startAt) << c.position;
        EXPECT_EQ(list.NextBoundary(c.position), c.nextBoundary) << c.position;
        EXPECT_EQ(list.NearestBoundary(c.position), c.nearest) << c.position;
        const auto* entry = list.FindEntry(c.position);
        EXPECT_EQ(entry ? entry->item : 0, c.found) << c.position;
    }
    // A start exactly at the position counts as next; after 150 no entry starts, which gives 0.
    EXPECT_EQ(list.NextItem(150), 0);
    EXPECT_EQ(list.NextItem(100), 'B');

    // An empty list answers 0 for positions and items and a null pointer for entries. Removing or
    // resizing in it does nothing.
    Letters empty;
    EXPECT_EQ(empty.End(), 0);
    EXPECT_EQ(empty.NextBoundary(10), 0);
    EXPECT_EQ(empty.StartAt(10), 0);
    EXPECT_EQ(empty.NearestBoundary(10), 0);
    EXPECT_EQ(empty.First(), 0);
    EXPECT_EQ(empty.FindEntry(0), nullptr);
    EXPECT_EQ(empty.PopFirst(), 0);
    empty.Remove(0);
    empty.SetLength(0, 5);
    EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace quillfen
