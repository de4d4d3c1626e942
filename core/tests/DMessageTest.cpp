/*
 * Checks how a message stores typed values under string keys and gives them back. The finds return
 * whether they succeeded and write through a reference, so tests preset that variable to see
 * whether it was touched. Besides its items, a message can carry one inline value under its own
 * name, which changes where the plain finds look.
 */
#include <gtest/gtest.h>

#include "core/DMessage.h"
#include "core/DNode.h"

using namespace quillfen;

TEST(DMessage, InlineValueShadowsItemsWhenPresent) {
    DMessage m(9, true);
    m.SetName(".app.lb.rs.looptp.mode");
    m.SetInt64(2);
    m.AddFloat("volume", 0.5f);
    // Starting at -1 makes the 0 written by the successful find visible.
    float f = -1;
    EXPECT_TRUE(m.FindFloat(".app.lb.rs.looptp.mode", f));
    EXPECT_EQ(f, 0.0f);  // only the 64-bit slot was set
    int64_t i = 0;
    EXPECT_TRUE(m.FindInt64(".app.lb.rs.looptp.mode", i));
    EXPECT_EQ(i, 2);
    f = -1;
    EXPECT_FALSE(m.FindFloat("volume", f));  // items are not searched
    EXPECT_EQ(f, -1.0f);
    // The Item variant goes straight to the stored items, so the inline value does not hide this
    // one.
    EXPECT_TRUE(m.FindFloatItem("volume", f));
    EXPECT_EQ(m.CountItems(kItemString), 1u);  // inline value with a kind counts once
}

TEST(DMessage, IntegerFindsAcceptEitherWidth) {
    DMessage m;
    m.AddInt64("wide", 300);
    m.AddInt("narrow", -1, kItemInt64);
    m.AddInt64("big", 5000000000LL);
    int32_t i = 0;
    EXPECT_TRUE(m.FindInt("wide", i));
    EXPECT_EQ(i, 300);
    int64_t w = 0;
    EXPECT_TRUE(m.FindInt64("narrow", w));
    // The stored -1 keeps its sign when read as 64 bits; it does not become 4294967295.
    EXPECT_EQ(w, -1);
    EXPECT_TRUE(m.FindInt("big", i));
    // 5000000000 - 4294967296 = 705032704, and the find still reports success.
    EXPECT_EQ(i, 705032704);  // the low 32 bits
    DString s = "kept";
    // An integer is not converted to text: the find fails and leaves the variable as it was.
    EXPECT_FALSE(m.FindString("wide", s));
    EXPECT_EQ(s, "kept");
    float normal = 0;
    m.AddFloat("gain.normal", 0.25f);
    // FindNormal looks under the given key with ".normal" added.
    EXPECT_TRUE(m.FindNormal("gain", normal));
    EXPECT_EQ(normal, 0.25f);
}

TEST(DMessage, NthFindsCountOnlyItemsOfTheCodeInKeyOrder) {
    DMessage m;
    m.AddInt64("a", 1);
    m.AddString("b", "x");
    m.AddInt64("c", 3);
    DString key;
    int64_t v = 0;
    // The index counts matching items only: "a" is 0, the string "b" is skipped, so "c" is 1.
    ASSERT_TRUE(m.FindNthInt64(kItemInt64, 1, key, v));
    EXPECT_EQ(key, "c");
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(m.FindNthInt64(kItemInt64, 2, key, v));
    DString text;
    ASSERT_TRUE(m.FindNthString(kItemString, 0, key, text));
    EXPECT_EQ(text, "x");
    EXPECT_EQ(m.CountItems(kItemInt64), 2u);
    int32_t small = 0;
    ASSERT_TRUE(m.FindItemOfType(kItemInt64, 0, key, small));
    EXPECT_EQ(small, 1);
}

TEST(DMessage, CopyClonesItemsAndRemovesTakeThemOut) {
    auto source = DMessage::Make(8);
    source->AddString("name", "riff");
    source->AddInt64("n", 4);
    DMessage copy(*source);
    // Adding under an existing key replaces the value, which is why the second RemoveString below
    // finds nothing.
    copy.AddString("name", "changed");
    DString name;
    source->FindString("name", name);
    EXPECT_EQ(name, "riff");
    int64_t n = 0;
    EXPECT_TRUE(copy.RemoveInt64("n", n));
    EXPECT_EQ(n, 4);
    EXPECT_FALSE(copy.HasItem("n"));
    EXPECT_TRUE(source->HasItem("n"));
    EXPECT_TRUE(copy.RemoveString("name", name));
    EXPECT_EQ(name, "changed");
    EXPECT_FALSE(copy.RemoveString("name", name));
    DMessage target;
    target.AddString("name", "old");
    // Copied items overwrite those with the same key, so "old" gives way to "riff".
    target.CopyItems(*source);
    target.FindString("name", name);
    EXPECT_EQ(name, "riff");
}

TEST(DMessage, RebaseKeysMovesOnlyKeysUnderThePrefix) {
    DMessage m;
    m.AddFloat(".app.lb.riff.gain", 1);
    m.AddFloat(".app.lb.riff", 2);
    m.AddFloat(".app.lb.riff1.gain", 3);
    // The prefix must end at a dot or at the end of the key, so riff1 stays. A key equal to the
    // prefix keeps a trailing dot after the move.
    EXPECT_TRUE(m.RebaseKeys(".app.lb.riff", ".app.lb.TAPERIFF"));
    EXPECT_TRUE(m.HasItem(".app.lb.TAPERIFF.gain"));
    EXPECT_TRUE(m.HasItem(".app.lb.TAPERIFF."));
    EXPECT_TRUE(m.HasItem(".app.lb.riff1.gain"));
    EXPECT_FALSE(m.RebaseKeys(".nowhere", "PRESET"));
    DString key = ".a.b";
    EXPECT_TRUE(DMessage::RebaseKey(key, "", "PRESET"));
    EXPECT_EQ(key, "PRESET.a.b");
    key = ".app.lb.x";
    EXPECT_TRUE(DMessage::RebaseKey(key, ".app.lb", "PRESET"));
    EXPECT_EQ(key, "PRESET.x");
}

TEST(DMessage, PointerAndTypedItems) {
    DNode node("n");
    DMessage m;
    m.AddNode("node", &node);
    char buffer[4];
    // The message holds the buffer's address, not a copy of its bytes, so the buffer must outlive
    // any use of the item.
    m.AddBytes("bytes", buffer);
    DNode* found = nullptr;
    EXPECT_TRUE(m.FindNode("node", found));
    EXPECT_EQ(found, &node);
    DNode* cast = nullptr;
    EXPECT_TRUE(m.FindRiffBay("node", cast));
    void* raw = nullptr;
    EXPECT_TRUE(m.FindPointerItem("bytes", raw));
    EXPECT_EQ(raw, buffer);
    struct Point {
        float x, y;
    };
    m.AddItem("where", Point{1, 2}, kItemPoint);
    Point p{};
    // TakeItem hands the value over and removes it from the message.
    EXPECT_TRUE(m.TakeItem("where", p));
    EXPECT_EQ(p.y, 2);
    EXPECT_FALSE(m.HasItem("where"));
    m.AddItem("list", std::vector<DString>{"a", "b"}, kItemObject);
    std::vector<DString> list{"z"};
    // The stored list is appended to the caller's: "z" plus "a" and "b" makes 3.
    EXPECT_TRUE(m.CopyListItem("list", list));
    EXPECT_EQ(list.size(), 3u);
}
