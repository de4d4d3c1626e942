// Archives that lie about their sizes or hold one name twice: refused with a reason, and never
// more than the declared bytes written, inflated or held, whichever way the archive is read.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/DArchive.h"
#include "core/DArchiveStream.h"
#include "core/tests/HostileZip.h"
#include "core/tests/PeakResident.h"
#include "core/tests/StorageTestSupport.h"
#include "platform/PlatformZip.h"

namespace quillfen {
namespace {

using storagetest::WriteBytes;

// Bytes this process handed to write calls so far (its log included).
uint64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

using quillfen::testing::kPeakGrowth;
using quillfen::testing::PeakResidentBytes;

uint64_t FolderBytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, error))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

constexpr uint64_t kBombBytes = uint64_t(64) << 20;
constexpr uint32_t kBombDeclared = 1000;
// Small enough a declared size that deflate could store it in the bytes the bomb takes: only
// the data running past it gives the lie away.
constexpr uint64_t kQuietBombBytes = uint64_t(4) << 20;
constexpr uint32_t kQuietBombDeclared = 8192;

class HostileArchiveTest : public storagetest::StorageTest {
protected:
    std::string Write(const std::string& leaf, const hostilezip::Zip& zip) {
        const std::string path = mRoot + "/" + leaf;
        WriteBytes(path, zip.Bytes());
        return path;
    }
};

TEST_F(HostileArchiveTest, LyingAndDuplicateArchivesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        hostilezip::Zip zip;
        bool inspects;    // whether the directory alone gives it away
        const char* why;  // in the inspection's answer
    };
    std::vector<Case> cases;
    {
        hostilezip::Zip z;
        z.Add("song.sng", "\"a\":\"b\"\n");
        z.AddZeroBomb("riffs/riff1/take1.psi", kBombBytes, kBombDeclared);
        cases.push_back({"bomb", z, false, "holds more than its declared size"});
    }
    {
        hostilezip::Zip z;
        z.Add("song.sng", "\"a\":\"b\"\n");
        z.AddZeroBomb("riffs/riff1/take1.psi", kQuietBombBytes, kQuietBombDeclared);
        cases.push_back({"quiet bomb", z, true, ""});
    }
    {
        hostilezip::Zip z;
        const std::string data(4096, 'x');
        z.Add("song.sng", "\"a\":\"b\"\n");
        z.Add({"riffs/riff1/take1.psi", data, 100, hostilezip::Crc(data.substr(0, 100)), 0, false});
        cases.push_back({"stored entry longer than declared", z, false, "declared size"});
    }
    {
        hostilezip::Zip z;
        z.Add("song.sng", "\"a\":\"b\"\n");
        z.Add("song.sng", "\"a\":\"evil\"\n");
        cases.push_back({"same name twice", z, false, "song.sng twice"});
    }
    {
        hostilezip::Zip z;
        z.Add("riffs/riff1/riff1.rif", "\"a\":\"b\"\n");
        z.Add("riffs\\riff1\\riff1.rif", "\"a\":\"evil\"\n");
        cases.push_back({"same name in either separator", z, false, "twice"});
    }
    {
        hostilezip::Zip z;
        z.Add("riffs/", "");
        z.Add("riffs", "evil");
        cases.push_back({"a folder and a file of one name", z, false, "twice"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("hostile.zip", c.zip);
        DString why;
        uint64_t declared = 0;
        EXPECT_EQ(InspectArchive(path, why, &declared), c.inspects) << why.CStr();
        if (!c.inspects) {
            EXPECT_NE(why.find(c.why), DString::npos) << why.CStr();
        }

        // Unpacked without looking first (skins and drum content are read that way): the same
        // refusal, and no more of it written than the directory declares.
        const std::string target = mRoot + "/out-" + std::to_string(&c - cases.data());
        const uint64_t writtenBefore = WrittenBytes();
        const uint64_t peakBefore = PeakResidentBytes();
        for (bool syncEachFile : {true, false}) {
            EXPECT_FALSE(UnpackArchiveToFolder(path, target, syncEachFile));
            EXPECT_LE(FolderBytes(target), declared);
            EXPECT_FALSE(storagetest::PathExists(target + "/riffs/riff1/take1.psi"));
        }
        // Two unpacks, the log's lines beside them.
        EXPECT_LE(WrittenBytes() - writtenBefore, 2 * declared + 64 * 1024);
        EXPECT_LE(PeakResidentBytes() - peakBefore, kPeakGrowth);
    }
}

// The entry readers stop at the declared size: the kit inflates the bombs only as far as that and
// one byte more, writes or hands out nothing past it, and says what is wrong.
TEST_F(HostileArchiveTest, EntryReadsAndExtractionStopAtTheDeclaredSize) {
    hostilezip::Zip z;
    z.Add("good.bin", std::string(5000, 'g'));
    z.AddZeroBomb("bomb.bin", kBombBytes, kBombDeclared);
    z.AddZeroBomb("quiet.bin", kQuietBombBytes, kQuietBombDeclared);
    const std::string path = Write("bombs.zip", z);
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.Open(path, platform::ZipArchive::Mode::ReadOnly));

    struct Read {
        const char* entry;
        uint32_t declared;
        int64_t piece;
    };
    const uint64_t peakBefore = PeakResidentBytes();
    for (const Read& r :
         {Read{"bomb.bin", kBombDeclared, 1 << 20}, Read{"bomb.bin", kBombDeclared, 7},
          Read{"quiet.bin", kQuietBombDeclared, 1 << 20},
          Read{"quiet.bin", kQuietBombDeclared, 333}}) {
        SCOPED_TRACE(std::string(r.entry) + " in pieces of " + std::to_string(r.piece));
        const int64_t index = zip.FindEntry(r.entry);
        ASSERT_GE(index, 0);
        std::vector<char> piece(size_t(r.piece));
        uint64_t position = 0;
        int64_t got = 0;
        while ((got = zip.ReadEntry(index, position, piece.data(), r.piece)) > 0) {
            position += uint64_t(got);
            ASSERT_LE(position, r.declared);
        }
        EXPECT_EQ(got, -1) << "an entry that runs on reads as damaged, not as a short file";
        EXPECT_NE(zip.LastError().find("more than its declared"), std::string::npos)
            << zip.LastError();
        // Reading from a place past the lie fails too, rather than handing out the rest.
        EXPECT_EQ(zip.ReadEntry(index, r.declared, piece.data(), r.piece), -1);

        const std::string folder = mRoot + "/extract";
        std::string why;
        const uint64_t writtenBefore = WrittenBytes();
        EXPECT_FALSE(zip.ExtractEntry(index, folder, &why));
        EXPECT_NE(why.find("more than its declared"), std::string::npos) << why;
        EXPECT_LE(WrittenBytes() - writtenBefore, r.declared);
        EXPECT_EQ(FolderBytes(folder), 0u) << "the file written aside is removed";
    }
    EXPECT_LE(PeakResidentBytes() - peakBefore, kPeakGrowth);

    // An honest entry next to the bombs reads whole, to its end and no further.
    const int64_t good = zip.FindEntry("good.bin");
    std::vector<char> all(8000);
    EXPECT_EQ(zip.ReadEntry(good, 0, all.data(), int64_t(all.size())), 5000);
    EXPECT_EQ(zip.ReadEntry(good, 5000, all.data(), int64_t(all.size())), 0);
    EXPECT_TRUE(zip.ExtractEntry(good, mRoot + "/extract"));
    EXPECT_EQ(storagetest::ReadBytes(mRoot + "/extract/good.bin"), std::string(5000, 'g'));

    // The entry streams of the archive cache, which drum content and skins read through.
    auto stream = DArchiveStream::OpenEntry(DString(path) + "?quiet.bin");
    ASSERT_NE(stream, nullptr);
    std::vector<char> buffer(1 << 16);
    int64_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const int64_t n = stream->Read(buffer.data(), int64_t(buffer.size()));
        if (n <= 0) break;
        total += n;
    }
    EXPECT_LE(total, int64_t(kQuietBombDeclared));
}

}  // namespace
}  // namespace quillfen
