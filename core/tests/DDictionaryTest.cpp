/*
 * Pins down the text form of messages: what ToText writes, and how that text is split into tokens
 * and read back into items. Two readers share the syntax. TextToMessage is lenient, returns false
 * with a stop position when it ends early and throws only on broken structure, while
 * FileTextToMessage turns each early stop tested here into a DException with a reason and a
 * character position. The tables fix those positions exactly, so a change in the tokenizer shows
 * up here first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/DDictionary.h"
#include "core/DException.h"

using namespace quillfen;

namespace {

// The result of TextToMessage is dropped, so callers get whatever items were read before a stop;
// exceptions still pass through.
DMessagePtr Read(const DString& text) {
    auto m = DMessage::Make();
    DDictionary::TextToMessage(text, m);
    return m;
}

}  // namespace

TEST(MetaText, WorkedExampleWritesTenLinesAndReadsBack) {
    DMessage m(0, true);
    m.SetName(".app.lb.rs.looptp.mode");
    m.SetInt64(2);
    m.AddInt64("tempo", 120000);
    m.AddString("name", "Riff \"A\"");
    m.AddFloat("volume", 0.75f);
    // This item is missing from the expected text: only the string, the 64-bit integer and the
    // float are written, in key order (name, tempo, volume) and not in the order they were added.
    m.AddInt("count", 5);
    const DString expected =
        "\".small.kind\":3\n"
        "\".small.name\":\".app.lb.rs.looptp.mode\"\n"
        "\".small.int32\":0\n"
        "\".small.int64\":2\n"
        "\".small.float\":0.000000\n"
        "\".small.normal\":0.000000\n"
        "\".small.string\":\"\"\n"
        "\"name\":\"Riff ''A''\"\n"
        "\"tempo\":120000\n"
        "\"volume\":0.750000\n";
    EXPECT_EQ(m.ToText(), expected);

    auto back = Read(expected);
    // The seven ".small" lines are read as ordinary items and not put back inline, so 7 + 3 gives
    // 10 and HasInline stays false.
    EXPECT_EQ(back->ItemCount(), 10u);
    EXPECT_FALSE(back->HasInline());
    DString name;
    EXPECT_TRUE(back->FindStringItem("name", name));
    // Double quotes are written as two single quotes and are not turned back, so this text changes
    // on its first trip and is stable afterwards.
    EXPECT_EQ(name, "Riff ''A''");
    int64_t tempo = 0;
    EXPECT_TRUE(back->FindInt64Item(".small.kind", tempo));
    EXPECT_EQ(tempo, 3);
    float volume = 0;
    EXPECT_TRUE(back->FindFloatItem("volume", volume));
    EXPECT_EQ(volume, 0.75f);
    // Written back, the same ten lines: the ".small" ones now as items, so in key order.
    auto lines = [](const DString& text) {
        DStringList list;
        text.Tokenize('\n', list);
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(lines(back->ToText()), lines(expected));
    // Without the ".small" head the message has no inline part, so the item lines alone come back
    // exactly, order included.
    const DString items = expected.substr(expected.find("\"name\""));
    EXPECT_EQ(Read(items)->ToText(), items);
}

TEST(MetaText, SixtyFourBitIntegersSurvive) {
    // 5000000000 does not fit 32 bits, and INT64_MAX would be rounded on a detour through a
    // double; the two ends of the range also catch a lost sign.
    for (int64_t v : {int64_t{5000000000}, int64_t{-1}, INT64_MAX, INT64_MIN}) {
        DMessage m;
        m.AddInt64("big", v);
        int64_t back = 0;
        EXPECT_TRUE(Read(m.ToText())->FindInt64("big", back));
        EXPECT_EQ(back, v);
    }
}

TEST(MetaText, TokensAndLenientReading) {
    struct Case {
        const char* text;
        const char* key;
        int32_t code;  // 0: absent
        const char* value;
    };
    // Quoting is optional for plain words, a plus sign is dropped, and too large a number is
    // clamped to INT64_MAX. For a repeated key the later value wins, even with another type. A
    // stray "$" in a value's place costs only that item, so "j" is still read, but in a key's
    // place it ends the reading and "j" is absent. Bytes beyond ASCII vanish around a bare key and
    // survive inside quotes.
    const Case cases[] = {
        {"a:5", "a", kItemInt64, "5"},
        {"word:on", "word", kItemString, "on"},
        {"\"k\":-abc", "k", kItemString, "-abc"},
        {"\"k\":5.", "k", kItemFloat, "5"},
        {"\"k\":+7", "k", kItemInt64, "7"},
        {"\"k\":99999999999999999999", "k", kItemInt64, "9223372036854775807"},
        {"\"k\":-9223372036854775808", "k", kItemInt64, "-9223372036854775808"},
        {"\"k\" \r\n :\t \"multi\nline\"", "k", kItemString, "multi\nline"},
        {"\xe9k\xff:\"\xe9\"", "k", kItemString, "\xe9"},
        {"\"k\":\"open", "k", 0, nullptr},
        {"\"k\":$ \"j\":1", "j", kItemInt64, "1"},
        {"\"k\":1 $ tail \"j\":2", "j", 0, nullptr},
        {"\"k\":1 \"k\":\"two\"", "k", kItemString, "two"},
        {"", "k", 0, nullptr},
    };
    for (const Case& c : cases) {
        auto m = Read(c.text);
        auto it = m->Items().find(c.key);
        if (c.code == 0) {
            EXPECT_TRUE(it == m->Items().end()) << c.text;
            continue;
        }
        ASSERT_TRUE(it != m->Items().end()) << c.text;
        EXPECT_EQ(it->second->Code(), c.code) << c.text;
        // Searching the written text lets one string column serve all item types. It is a
        // substring search, so "5" also matches a float written with decimals.
        DMessage single;
        single.CopyItems(*m);
        DString text = single.ToText();
        EXPECT_NE(text.find(c.value), DString::npos) << c.text << " -> " << text;
    }
}

TEST(MetaText, BadSeparatorThrowsWithThePosition) {
    auto m = DMessage::Make();
    try {
        DDictionary::TextToMessage("\"a\":1\n\"b\" 2", m);
        FAIL();
    } catch (const DException& e) {
        // The position lies just past the offending token: the 2 stands at index 10, so 11 is
        // reported. In "5 6" below, the 6 at index 2 gives 3.
        EXPECT_EQ(e.Text(), "Dictionary separater invalid - bad meta file\nerror at character: 11");
        EXPECT_EQ(e.SourceFile(), ".\\DDictionary");
    }
    EXPECT_TRUE(m->HasItem("a"));  // read before the fault
    try {
        DDictionary::TextToMessage("5 6", DMessage::Make());
        FAIL();
    } catch (const DException& e) {
        EXPECT_EQ(e.Text(), "Dictionary value invalid - bad meta file\nerror at character: 3");
    }
}

TEST(MetaText, FileReadingReportsAStopBeforeTheEnd) {
    auto m = DMessage::Make();
    EXPECT_NO_THROW(DDictionary::FileTextToMessage("\"a\":1\r\n\"b\":\"x\"\r\n", m));
    EXPECT_EQ(m->ItemCount(), 2u);
    try {
        DDictionary::FileTextToMessage("\"a\":1\n\"b", DMessage::Make());
        FAIL();
    } catch (const DException& e) {
        EXPECT_NE(e.Text().find("unterminate quote"), DString::npos);
        // For an open quote the position is that of the quote itself, index 6, not the end of the
        // text.
        EXPECT_NE(e.Text().find("error at character: 6"), DString::npos);
    }
    size_t stopped = 0;
    EXPECT_FALSE(DDictionary::TextToMessage("\"a\":1 $raw", DMessage::Make(), &stopped));
    EXPECT_EQ(stopped, 6u);  // a network head: the tail after "$" is the caller's
}

TEST(MetaText, FileReadingReportsEveryMalformedInput) {
    // Each text loaded "successfully" with items missing before: a file cut inside a string or
    // right after a colon, a stray byte or a zero byte where a value belongs.
    struct Case {
        // A std::string with an explicit length is needed because some rows hold zero bytes, which
        // would end a plain C string early.
        std::string text;
        const char* reason;
        size_t position;
    };
    // An open string is reported at its opening quote and a zero byte at its own index, even
    // inside quotes: in the fifth such row it is 6, two past the quote at 4. A missing value is
    // reported at the end of the text after blanks are skipped, hence 14 for the row with two
    // spaces and a line end.
    const Case cases[] = {
        {"\"a\":1\n\"b\":\"cut insi", "unterminate quote", 10},
        {"\"a\":1\n\"b\":", "no value before the end", 10},
        {"\"a\":1\n\"b\":  \r\n", "no value before the end", 14},
        {"\"a\":#\n\"b\":2\n", "unexpected character: #", 4},
        {"\"a\"::\n\"b\":2\n", "a colon", 4},
        {std::string("\"a\":\0\n\"b\":2\n", 12), "zero byte", 4},
        {std::string("\"a\":\"x\0y\"\n\"b\":2\n", 17), "zero byte", 6},
        {std::string("\"a\":1\n\0\0\0", 9), "zero byte", 6},
        {"\"a\":1\n$", "unexpected character: $", 6},
    };
    for (const Case& c : cases) {
        try {
            DDictionary::FileTextToMessage(DString(c.text), DMessage::Make());
            // ADD_FAILURE lets the loop go on to the remaining rows, where FAIL would leave the
            // test.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const DException& e) {
            EXPECT_NE(e.Text().find(c.reason), DString::npos) << c.text << " -> " << e.Text();
            EXPECT_NE(e.Text().find("bad meta file"), DString::npos) << e.Text();
            EXPECT_TRUE(e.Text().EndsWith("error at character: " + std::to_string(c.position)))
                << c.text << " -> " << e.Text();
        }
    }
    // The lenient reader of network heads keeps its rules: a bad value adds nothing, a byte that
    // cannot start a key ends the reading.
    auto m = DMessage::Make();
    size_t stopped = 0;
    EXPECT_FALSE(DDictionary::TextToMessage("\"a\":# \"b\":2 $tail", m, &stopped));
    EXPECT_FALSE(m->HasItem("a"));
    EXPECT_TRUE(m->HasItem("b"));
    EXPECT_EQ(stopped, 12u);
}

TEST(MetaText, NextTokenKinds) {
    struct Case {
        const char* text;
        DToken::Kind kind;
        const char* tokenText;
    };
    const Case cases[] = {
        {"-", DToken::Error, ""},       {"-x1", DToken::Word, "-x1"},
        {"12.5", DToken::Real, "12.5"}, {"<a,b>~", DToken::Word, "<a,b>~"},
        {":", DToken::Colon, ":"},      {"  ", DToken::End, ""},
        {"#", DToken::Error, ""},       {"\"a\0b\"", DToken::Error, ""},
    };
    for (const Case& c : cases) {
        size_t position = 0;
        DToken t = DDictionary::NextToken(c.text, position);
        EXPECT_EQ(t.kind, c.kind) << c.text;
        // An error token carries its message in the error field, so its text is not compared; the
        // message is checked separately after the loop.
        if (c.kind != DToken::Error) {
            EXPECT_EQ(t.text, c.tokenText) << c.text;
        }
    }
    size_t position = 0;
    DToken t = DDictionary::NextToken(DString("#", 1), position);
    EXPECT_EQ(t.error, "unexpected character: #");
}
