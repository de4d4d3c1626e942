/*
 * Runs the file stream against real files in the fixture's folder: opening modes, seeking,
 * reading, writing, truncation and early write-back. Failures of the system are expected as
 * exceptions carrying the path and an error code, whereas an operation the mode does not permit
 * just returns 0 or false. Device files stand in for a full disk and for a target that is not a
 * regular file, and those checks are skipped where the devices do not exist.
 */
#include "core/DFileStream.h"

#include <functional>
#include <memory>
#include <string>

#include "core/DException.h"
#include "core/DMemoryStream.h"
#include "core/tests/StorageTestSupport.h"

namespace quillfen {
namespace {

using storagetest::ReadBytes;
using storagetest::WriteBytes;

class DFileStreamTest : public storagetest::StorageTest {};

// Besides returning the text, it checks the code and source file that each stream error must
// carry. If nothing is thrown, the fixed "no exception" makes the caller's comparison fail.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const DException& e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.SourceFile(), DString(".\\DFileStream"));
        return e.Text();
    }
    return "no exception";
}

TEST_F(DFileStreamTest, OpenAndCreateFailuresCarryTheirTextsAndCodes) {
    std::string missing = mRoot + "/missing.bin";
    EXPECT_EQ(ErrorText([&] { DFileStream::OpenExisting(missing, 0); }),
              "Error opening file: " + missing + " - error code: 2");
    std::string noFolder = mRoot + "/nofolder/x.bin";
    // A missing folder gives 3 where a missing file in an existing folder gives 2, so the two
    // causes stay distinguishable.
    EXPECT_EQ(ErrorText([&] { DFileStream::OpenExisting(noFolder, 0); }),
              "Error opening file: " + noFolder + " - error code: 3");
    std::string existing = mRoot + "/existing.bin";
    WriteBytes(existing, "keep");
    EXPECT_EQ(ErrorText([&] { DFileStream::CreateNew(existing, 1); }),
              "Error creating file: " + existing + " - error code: 80");
    // The refused CreateNew must not have emptied the file on its way to the error.
    EXPECT_EQ(ReadBytes(existing), "keep");
}

TEST_F(DFileStreamTest, CreateEmptiesAndOpenOrCreateKeeps) {
    std::string path = mRoot + "/f.bin";
    WriteBytes(path, "0123456789");
    DFileStream::OpenOrCreate(path, 2);
    EXPECT_EQ(ReadBytes(path), "0123456789");
    std::unique_ptr<DFileStream> s(DFileStream::Create(path, 2));
    EXPECT_EQ(s->Size64(), 0);
    EXPECT_EQ(s->Name(), DString(path));
}

TEST_F(DFileStreamTest, SeekFromTheEndAddsTheOffset) {
    std::string path = mRoot + "/k.bin";
    WriteBytes(path, std::string(1000, 'x'));
    std::unique_ptr<DFileStream> s(DFileStream::OpenExisting(path, 0));
    EXPECT_EQ(s->Seek(0, DStream::kFromEnd), 1000);
    // Offsets from the end are added, not subtracted: 1000 + (-10) = 990.
    EXPECT_EQ(s->Seek(-10, DStream::kFromEnd), 990);
    EXPECT_EQ(s->SeekEnd(), 1000);
    char buffer[16];
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 0);  // at the end: nothing, no exception
    EXPECT_EQ(s->Rewind(), 0);
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 16);
    // The read moved the position to 16, so 5 further on is 21.
    EXPECT_EQ(s->Seek(5, DStream::kFromCurrent), 21);
    EXPECT_THROW(s->Seek(-1, DStream::kFromStart), DException);
}

TEST_F(DFileStreamTest, CapabilitiesFollowTheMode) {
    std::string path = mRoot + "/c.bin";
    WriteBytes(path, "abc");
    struct Case {
        int32_t mode;
        bool reads, writes;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
    for (const Case& c : cases) {
        std::unique_ptr<DFileStream> s(DFileStream::OpenExisting(path, c.mode));
        EXPECT_TRUE(s->Supports(0));
        EXPECT_TRUE(s->Supports(3));
        EXPECT_EQ(s->Supports(1), c.reads) << c.mode;
        EXPECT_EQ(s->Supports(4), c.reads) << c.mode;
        EXPECT_EQ(s->Supports(2), c.writes) << c.mode;
        EXPECT_EQ(s->Supports(5), c.writes) << c.mode;
        EXPECT_FALSE(s->Supports(6));
    }
}

TEST_F(DFileStreamTest, WritesAreCheckedAndTruncateCuts) {
    std::string path = mRoot + "/w.bin";
    {
        std::unique_ptr<DFileStream> s(DFileStream::Create(path, 2));
        EXPECT_EQ(s->Write("hello world", 11), 11);
        EXPECT_EQ(s->Seek(5, DStream::kFromStart), 5);
        // Truncate cuts at the current position, so the seek to 5 decides that "hello" remains.
        EXPECT_TRUE(s->Truncate());
        EXPECT_EQ(s->Size64(), 5);
        s->Close();
    }
    EXPECT_EQ(ReadBytes(path), "hello");
    std::unique_ptr<DFileStream> reader(DFileStream::OpenExisting(path, 0));
    EXPECT_EQ(reader->Write("x", 1), 0);  // a read stream takes nothing and says so
    EXPECT_FALSE(reader->Truncate());
    EXPECT_EQ(ReadBytes(path), "hello");
}

// A stream that starts the disk on its data as it goes (a mix-down's) writes the same bytes,
// a header rewritten at the start included, and a file that cannot be written back early (not a
// regular one) takes its writes as before.
TEST_F(DFileStreamTest, WriteBehindKeepsEveryByteAndNeverRaises) {
    std::string path = mRoot + "/behind.bin";
    std::string expected;
    {
        std::unique_ptr<DFileStream> s(DFileStream::Create(path, 1));
        // Fifty chunks of 37 bytes make 1850 bytes, and no chunk among them ends on a multiple of
        // 100, so chunk ends and the setting do not line up by chance.
        s->SetWriteBehind(100);
        for (int i = 0; i < 50; ++i) {
            // The letter changes from chunk to chunk, so a lost or misplaced chunk shows up in the
            // comparison.
            const std::string chunk(37, char('a' + i % 26));
            EXPECT_EQ(s->Write(chunk.data(), int64_t(chunk.size())), 37);
            expected += chunk;
        }
        EXPECT_EQ(s->Seek(0, DStream::kFromStart), 0);
        // Overwrites four bytes in place after the rest has been written; the length must stay
        // 1850.
        EXPECT_EQ(s->Write("HEAD", 4), 4);
        expected.replace(0, 4, "HEAD");
        s->Sync();
        s->Close();
    }
    EXPECT_EQ(ReadBytes(path), expected);
    if (!storagetest::PathExists("/dev/null")) GTEST_SKIP() << "no /dev/null";
    std::unique_ptr<DFileStream> null(DFileStream::OpenExisting("/dev/null", 1));
    null->SetWriteBehind(1);
    EXPECT_EQ(null->Write("xyz", 3), 3);
    // The repeated write shows that the stream remains usable after its first write to a target
    // that cannot be written back early.
    EXPECT_EQ(null->Write("xyz", 3), 3);
}

TEST_F(DFileStreamTest, AFullDiskRaisesInsteadOfReportingSuccess) {
    if (!storagetest::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::unique_ptr<DFileStream> s(DFileStream::OpenExisting("/dev/full", 1));
    char block[4096] = {};
    // /dev/full answers writes with "no space left", and the error has to surface from Write
    // itself, not later at Close.
    EXPECT_EQ(ErrorText([&] { s->Write(block, sizeof block); }),
              "Error writing file: /dev/full - error code: 112");
}

TEST_F(DFileStreamTest, BaseStreamDefaults) {
    DMemoryStream m("abcdef", 6);
    EXPECT_EQ(m.Seek(3, DStream::kFromStart), 3);
    EXPECT_EQ(m.Rewind(), 0);
    EXPECT_EQ(m.SeekEnd(), 6);
    // A stream without a truncation of its own answers false.
    struct Plain : DMemoryStream {
        // Names the base version explicitly, so the call goes past DMemoryStream and reaches the
        // default in DStream.
        bool Truncate() override { return DStream::Truncate(); }
    } plain;
    EXPECT_FALSE(plain.Truncate());
}

TEST_F(DFileStreamTest, SelfTestLeavesNothingBehind) {
    DFileStream::UnitTest();
    EXPECT_FALSE(storagetest::PathExists(mRoot + "/app/filetest"));
}

}  // namespace
}  // namespace quillfen
