/*
 * Checks the digest helpers against known vectors and the UUID generator for form, uniqueness and
 * buffer handling. Digests come back as lowercase hex. The UUID tests combine a shape check, a run
 * on several threads that must yield no duplicate, and a fixed record whose text is known in full.
 */
#include "core/DDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/DUUID.h"

namespace quillfen {
namespace {

TEST(DDigest, PublishedTestVectors) {
    struct Case {
        DString (*digest)(const DString&);
        const char* text;
        const char* hex;
    } cases[] = {
        {DigestSHA1Hex, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestSHA256Hex, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestSHA512Hex, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestSHA1Hex, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestSHA256Hex, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.digest(c.text), DString(c.hex)) << c.text;
    // An unknown digest name gives null, and a result is an array the caller must free, hence the
    // unique_ptr<char[]>.
    std::unique_ptr<char[]> none(DigestHex("NO-SUCH-DIGEST", "abc", 3));
    EXPECT_EQ(none, nullptr);
    // Bytes after a zero count: the length decides, not the terminator.
    std::unique_ptr<char[]> withZero(DigestHex("SHA1", "a\0b", 3));
    ASSERT_TRUE(withZero);
    EXPECT_NE(DString(withZero.get()), DigestSHA1Hex("a"));
}

// Accepts only lowercase hex with hyphens at 8, 13, 18 and 23. Index 14 holds the version digit,
// which must be 1 for a time-based UUID, and index 19 the variant digit, limited to 8, 9, a or b.
bool HasUUIDShape(const DString& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '1' && DString("89ab").FindChar(text[19]) >= 0;
}

TEST(DUUID, ShapeAndUniquenessAcrossThreads) {
    std::set<DString> seen;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread collects its own list and takes the lock once at the end, so the lock
            // does not serialize the generation under test.
            std::vector<DString> made;
            for (int i = 0; i < 2000; ++i) made.push_back(CreateUUIDString());
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(made.begin(), made.end());
        });
    }
    for (auto& t : threads) t.join();
    // Four threads times 2000 makes 8000; a single duplicate would leave the set smaller.
    EXPECT_EQ(seen.size(), 8000u);
    for (const DString& u : seen) {
        ASSERT_TRUE(HasUUIDShape(u)) << u;
    }
    // The node marks itself random (multicast bit) and stays for the run.
    DString a = CreateUUIDString(), b = CreateUUIDString();
    EXPECT_EQ(a.substr(24), b.substr(24));
    EXPECT_EQ(std::stoi(a.substr(24, 2), nullptr, 16) & 1, 1);
}

TEST(DUUID, TextNeedsRoomForTheTerminator) {
    char small[37];
    std::memset(small, 'x', sizeof small);
    // A buffer of 37 is refused and left untouched, as the unchanged fill of x shows; 38 is the
    // size that is accepted below.
    NewUUIDText(small, sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(37, 'x'));
    char room[38];
    NewUUIDText(room, sizeof room);
    EXPECT_TRUE(HasUUIDShape(room));
    DUUID u;
    u.timeLow = 0x0b7e41a6;
    u.timeMid = 0x3c2f;
    u.timeHighAndVersion = 0x11de;
    u.clockSeqHighAndReserved = 0x81;
    u.clockSeqLow = 0xa7;
    const uint8_t node[6] = {0x4d, 0x2a, 0x9c, 0x01, 0xf3, 0xe5};
    std::memcpy(u.node, node, 6);
    // The two clock sequence bytes join into the fourth group: 0x81 and 0xa7 become "81a7".
    UUIDToText(room, sizeof room, u);
    EXPECT_STREQ(room, "0b7e41a6-3c2f-11de-81a7-4d2a9c01f3e5");
}

}  // namespace
}  // namespace quillfen
