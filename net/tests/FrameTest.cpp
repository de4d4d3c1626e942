/*
 * Checks the wire form of messages in both directions against the separate codec in peer, so that
 * a mistake shared by BuildFrame and DFrameReader cannot cancel itself out. A frame is text items
 * closed by "$", then a raw tail whose length the bytescount item gives. The early tests look at
 * single frames from BuildFrame, the round trip cuts whole streams into pieces, and the last test
 * feeds DFrameReader handwritten bytes under small limits. No test here opens a connection.
 */
#include "net/DFrame.h"

#include <gtest/gtest.h>

#include "core/DDictionary.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"

namespace quillfen {
namespace {

// Every test program of the folder keeps its connections on this machine.
[[maybe_unused]] ::testing::Environment* const kLoopbackOnly =
    ::testing::AddGlobalTestEnvironment(new nettest::LoopbackOnly);

// The factor 131 is odd, so every run of 256 bytes holds each byte value once. A 4096-byte buffer
// therefore contains "$" 16 times, and a reader that searched the tail for the terminator would
// cut it short.
DByteBuffer Bytes(size_t count, int seed = 0) {
    auto bytes = std::make_shared<std::vector<char>>(count);
    for (size_t i = 0; i < count; ++i) (*bytes)[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return bytes;
}

TEST(Frame, ProcedureRequestIsItsTextWhatAndDollar) {
    auto m = DMessage::Make(1152);
    m->AddString("_procedure_name_", "login");
    m->AddString("username", "ann");
    std::string frame;
    ASSERT_TRUE(BuildFrame(*m, frame));
    ASSERT_EQ(frame.back(), '$');
    peer::Frame parsed;
    // ParseText takes the text without its closing "$", hence the shortened substring.
    ASSERT_TRUE(peer::ParseText(frame.substr(0, frame.size() - 1), parsed));
    EXPECT_EQ(parsed.What(), 1152);
    EXPECT_EQ(parsed.Str("_procedure_name_"), "login");
    EXPECT_EQ(parsed.Str("username"), "ann");
    // The two strings added above plus the "what" item that carries the code.
    EXPECT_EQ(parsed.items.size(), 3u);
}

TEST(Frame, InlineValueWithoutWhatIsNotSent) {
    auto m = DMessage::Make(9, true);
    m->SetName(".x");
    m->SetString("value");
    std::string frame;
    EXPECT_FALSE(BuildFrame(*m, frame));
    EXPECT_TRUE(frame.empty());
}

TEST(Frame, TailShorterThanItsCountIsRefused) {
    auto m = DMessage::Make(1142);
    AddFrameBytes(*m, Bytes(10));
    // The count claims 11 bytes while the buffer holds 10. A frame sent like this would leave the
    // receiver taking the first byte of the next frame as tail.
    m->AddInt64(kBytesCountKey, 11);
    std::string frame;
    EXPECT_FALSE(BuildFrame(*m, frame));
}

// The client's writer against the peer's reader, and the peer's writer against the client's
// reader, delivered whole, byte by byte and in odd pieces.
TEST(Frame, RoundTripsThroughTheIndependentReaderInAnySlicing) {
    std::vector<DMessagePtr> messages;
    auto a = DMessage::Make(2000);
    a->AddString("text", "price $5 and \"quoted\" $$");
    // A "$" inside a quoted string must not end the frame, and the double quotes cannot cross as
    // they are.
    a->AddString("long", std::string(700, 'x') + "$" + std::string(300, 'y'));
    messages.push_back(a);
    auto b = DMessage::Make(1142);
    b->AddString("bytesname", "riff/layer$1.wv");
    AddFrameBytes(*b, Bytes(4096, 3));
    messages.push_back(b);
    auto c = DMessage::Make(7);
    c->AddInt64("big", -1234567890123ll);
    c->AddFloat("gain", 0.5f);
    messages.push_back(c);

    std::string wire;
    for (auto& m : messages) {
        std::string frame;
        DMessage copy(*m);
        ASSERT_TRUE(BuildFrame(copy, frame));
        wire += frame;
    }
    // The whole wire at once makes one Add complete three frames, which is why Take is called
    // until it fails. Single bytes split every item and tail.
    for (size_t piece : {wire.size(), size_t{1}, size_t{7}, size_t{128}, size_t{129}}) {
        peer::Reader reader;
        std::vector<peer::Frame> frames;
        for (size_t at = 0; at < wire.size(); at += piece) {
            reader.Add(wire.data() + at, std::min(piece, wire.size() - at));
            peer::Frame f;
            while (reader.Take(f)) frames.push_back(f);
        }
        ASSERT_EQ(frames.size(), 3u) << piece;
        // Each double quote arrives as two single quotes, so this text does not come back exactly
        // as it was added.
        EXPECT_EQ(frames[0].Str("text"), "price $5 and ''quoted'' $$");
        // 700 + 1 + 300 characters: the "$" in the middle survives.
        EXPECT_EQ(frames[0].Str("long").size(), 1001u);
        EXPECT_EQ(frames[1].What(), 1142);
        EXPECT_EQ(frames[1].Str("bytesname"), "riff/layer$1.wv");
        const DByteBuffer expected = Bytes(4096, 3);
        EXPECT_EQ(frames[1].tail, std::string(expected->begin(), expected->end()));
        EXPECT_EQ(frames[2].Int("big"), -1234567890123ll);
    }

    std::string peerWire;
    peer::Frame p1 = peer::Make(2569);
    p1.Set("chat", "a $ b").Set("n", 42);
    peer::Frame p2 = peer::Make(1157);
    p2.tail = std::string(5000, '\x01');
    p2.tail[4999] = '$';
    peerWire = peer::Encode(p1) + peer::Encode(p2) + peer::Encode(peer::Make(3));
    // At 4096 the first piece holds all of p1 and only part of p2, whose 5000-byte tail ends in a
    // "$" that belongs to the data.
    for (size_t piece : {peerWire.size(), size_t{1}, size_t{13}, size_t{4096}}) {
        DFrameReader reader;
        std::vector<DMessagePtr> got;
        for (size_t at = 0; at < peerWire.size(); at += piece) {
            reader.Append(peerWire.data() + at, std::min(piece, peerWire.size() - at));
            DMessagePtr m;
            while (reader.Next(m) == DFrameReader::kMessage) got.push_back(m);
        }
        ASSERT_EQ(got.size(), 3u) << piece;
        DString s;
        EXPECT_EQ(got[0]->What(), 2569);
        // The reader turns the "what" item into the message's code and does not leave it among the
        // items, whereas bytescount stays readable below.
        EXPECT_FALSE(got[0]->HasItem("what"));
        EXPECT_TRUE(got[0]->FindStringItem("chat", s));
        EXPECT_EQ(s, "a $ b");
        DByteBuffer tail = FindFrameBytes(*got[1]);
        ASSERT_TRUE(tail);
        EXPECT_EQ(std::string(tail->begin(), tail->end()), p2.tail);
        int64_t count = 0;
        EXPECT_TRUE(got[1]->FindInt64Item(kBytesCountKey, count));
        EXPECT_EQ(count, 5000);
        EXPECT_EQ(got[2]->What(), 3);
    }
}

TEST(Frame, ReaderRulesForBadTextZeroTailsAndLimits) {
    struct Case {
        const char* name;
        std::string wire;
        // One entry for each call of Next, in order.
        std::vector<DFrameReader::Result> results;
        std::vector<int32_t> codes;  // of the messages, in order
    };
    const std::string good = peer::Encode(peer::Make(5000));
    // Unreadable text still yields a message, with code 0 and no items, and reading resumes after
    // its "$": the first case gives codes 0 and 5000. A count of zero or less drops its frame
    // without a message. Wires with a zero byte need an explicit length, since a plain literal
    // would end at that byte.
    std::vector<Case> cases = {
        {"bad text, then a good frame",
         "\"a\" \"b\" 12$" + good,
         {DFrameReader::kMessage, DFrameReader::kMessage, DFrameReader::kNeedMore},
         {0, 5000}},
        {"zero tail dropped",
         "\"what\":7\n\"bytescount\":0\n$" + good,
         {DFrameReader::kDropped, DFrameReader::kMessage, DFrameReader::kNeedMore},
         {5000}},
        {"negative tail dropped",
         "\"what\":7\n\"bytescount\":-5\n$",
         {DFrameReader::kDropped, DFrameReader::kNeedMore},
         {}},
        {"tail beyond the limit",
         "\"what\":7\n\"bytescount\":999999\n$",
         {DFrameReader::kTooLarge, DFrameReader::kTooLarge},
         {}},
        {"text beyond the limit", std::string(300, 'a'), {DFrameReader::kTooLarge}, {}},
        {"a zero byte inside a string makes the text unreadable",
         std::string("\"what\":1160\n\"message\":\"hel\0lo\"\n\"creator\":\"x\"\n$", 46) + good,
         {DFrameReader::kMessage, DFrameReader::kMessage, DFrameReader::kNeedMore},
         {0, 5000}},
        {"a zero byte between the items too",
         std::string("\"what\":1160\n\0\"message\":\"hello\"\n$", 32),
         {DFrameReader::kMessage, DFrameReader::kNeedMore},
         {0}},
        {"a \"bytes\" text item is no buffer",
         "\"what\":7\n\"bytes\":\"0x1234\"\n$",
         {DFrameReader::kMessage},
         {7}},
    };
    // The limits are small enough for short wires to break them: 300 letters without a "$" exceed
    // 256, and a count of 999999 exceeds 1000 before any tail byte has come. The tail case calls
    // Next twice because the refusal must persist.
    DFrameReader::Limits limits;
    limits.maxTextBytes = 256;
    limits.maxTailBytes = 1000;
    for (const Case& c : cases) {
        DFrameReader reader(limits);
        reader.Append(c.wire.data(), c.wire.size());
        std::vector<int32_t> codes;
        for (DFrameReader::Result expected : c.results) {
            // Fresh for each call, so a non-null pointer means that this call delivered a message.
            DMessagePtr m;
            EXPECT_EQ(reader.Next(m), expected) << c.name;
            if (m) {
                codes.push_back(m->What());
                EXPECT_FALSE(FindFrameBytes(*m)) << c.name;
                if (m->What() == 0) {
                    EXPECT_EQ(m->ItemCount(), 0u) << c.name;
                }
            }
        }
        EXPECT_EQ(codes, c.codes) << c.name;
    }
}

}  // namespace
}  // namespace quillfen
