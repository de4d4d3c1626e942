#include "core/DArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/DArchiveCache.h"
#include "core/DArchiveStream.h"
#include "core/DPath.h"
#include "core/tests/StorageTestSupport.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformZip.h"

namespace quillfen {
namespace {

using storagetest::PathExists;
using storagetest::ReadBytes;
using storagetest::WriteBytes;

class DArchiveTest : public storagetest::StorageTest {
protected:
    std::string Fixture(const char* name) {
        return std::string(LM_SOURCE_DIR) + "/core/tests/data/" + name;
    }

    // The entry names `unzip -l` lists, sorted.
    std::vector<std::string> UnzipList(const std::string& zip) {
        std::vector<std::string> names;
        std::string command = "unzip -Z1 '" + zip + "'";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return names;
        char line[1024];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            names.push_back(s);
        }
        ::pclose(p);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DArchiveTest, PackedFolderListsExactlyItsFilesAndUnpacksIdentical) {
    std::string song = mRoot + "/song";
    for (const char* d : {"", "/riffs", "/riffs/deep", "/emptyfolder"})
        ::mkdir((song + d).c_str(), 0700);
    std::string big;
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) >> 3));
    WriteBytes(song + "/song.meta", "\"name\":\"Song\"\n");
    WriteBytes(song + "/riffs/b.rif", big);
    WriteBytes(song + "/riffs/deep/c.rif", "deep riff");
    WriteBytes(song + "/empty.txt", "");

    for (bool compress : {true, false}) {
        std::string zip = mRoot + (compress ? "/song.zip" : "/stored.zip");
        ASSERT_TRUE(PackFolderToArchive(song + "/", zip, compress));
        EXPECT_EQ(UnzipList(zip), (std::vector<std::string>{"empty.txt", "riffs/b.rif",
                                                            "riffs/deep/c.rif", "song.meta"}));
        // Synced file by file or all at once at the end (a song's working copy): the same files.
        for (bool syncEachFile : {true, false}) {
            std::string out =
                mRoot + (compress ? "/out" : "/out-stored") + (syncEachFile ? "-each" : "-once");
            ::mkdir(out.c_str(), 0700);
            ASSERT_TRUE(UnpackArchiveToFolder(zip, out, syncEachFile));
            EXPECT_EQ(ReadBytes(out + "/riffs/b.rif"), big);
            EXPECT_EQ(ReadBytes(out + "/riffs/deep/c.rif"), "deep riff");
            EXPECT_EQ(ReadBytes(out + "/song.meta"), "\"name\":\"Song\"\n");
            EXPECT_TRUE(PathExists(out + "/empty.txt"));
            EXPECT_EQ(ReadBytes(out + "/empty.txt"), "");
            // No file written aside is left next to the ones renamed into place.
            DStringList all;
            DPath::ListRecursive(DString(out) + "/*", all);
            for (const DString& f : all) EXPECT_EQ(f.Find(".unpack-"), DString::npos) << f.CStr();
        }
    }
    // The temporary archive is gone once placed.
    DStringList left;
    DPath::List(DPath::TemporaryItemsPath() + "com.lutemill.caches.svd/*", left);
    EXPECT_TRUE(left.empty());
}

TEST_F(DArchiveTest, NothingToPackWritesNoArchive) {
    std::string empty = mRoot + "/empty";
    ::mkdir(empty.c_str(), 0700);
    EXPECT_FALSE(PackFolderToArchive(empty + "/", mRoot + "/e.zip", true));
    EXPECT_FALSE(PathExists(mRoot + "/e.zip"));
    WriteBytes(mRoot + "/old.zip", "previous archive");
    EXPECT_FALSE(PackFolderToArchive(empty + "/", mRoot + "/old.zip", true));
    EXPECT_EQ(ReadBytes(mRoot + "/old.zip"), "previous archive");
}

TEST_F(DArchiveTest, PackFilesNamesEntriesFromTheRoot) {
    std::string root = mRoot + "/r";
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/layers").c_str(), 0700);
    WriteBytes(root + "/layers/1.psi", "layer");
    WriteBytes(root + "/riff.meta", "meta");
    std::string zip = mRoot + "/files.zip";
    ASSERT_TRUE(PackFilesToArchive({root + "/layers/1.psi", root + "/riff.meta"}, root + "/", zip));
    EXPECT_EQ(UnzipList(zip), (std::vector<std::string>{"layers/1.psi", "riff.meta"}));
    EXPECT_FALSE(PackFilesToArchive({root + "/missing"}, root + "/", mRoot + "/x.zip"));
    EXPECT_FALSE(PackFilesToArchive({mRoot + "/files.zip"}, root + "/",
                                    mRoot + "/x.zip"));  // outside the root
}

TEST_F(DArchiveTest, PackingNeverFollowsALinkOutOfTheFolder) {
    // A song folder holding links to a private file outside it, directly and through a linked
    // folder; a link to a file inside the folder is fine.
    std::string song = mRoot + "/song";
    ::mkdir(song.c_str(), 0700);
    ::mkdir((mRoot + "/private").c_str(), 0700);
    WriteBytes(mRoot + "/private/secret.txt", "private key");
    WriteBytes(song + "/song.meta", "meta");
    ASSERT_EQ(::symlink((mRoot + "/private/secret.txt").c_str(), (song + "/stolen.txt").c_str()),
              0);
    ASSERT_EQ(::symlink("../private/secret.txt", (song + "/relative.txt").c_str()), 0);
    ASSERT_EQ(::symlink("song.meta", (song + "/alias.meta").c_str()), 0);
    ASSERT_EQ(::symlink((mRoot + "/private").c_str(), (song + "/linked").c_str()), 0);

    std::string zip = mRoot + "/song.zip";
    ASSERT_TRUE(PackFolderToArchive(song + "/", zip, true));
    EXPECT_EQ(UnzipList(zip), (std::vector<std::string>{"alias.meta", "song.meta"}));
    std::string out = mRoot + "/out";
    ::mkdir(out.c_str(), 0700);
    ASSERT_TRUE(UnpackArchiveToFolder(zip, out));
    EXPECT_EQ(ReadBytes(out + "/alias.meta"), "meta");

    // Named one by one, such a file makes the whole pack fail and leaves the old archive alone.
    for (const char* name : {"/stolen.txt", "/relative.txt", "/linked/secret.txt"}) {
        EXPECT_FALSE(PackFilesToArchive({song + "/song.meta", song + name}, song + "/", zip))
            << name;
        EXPECT_EQ(UnzipList(zip), (std::vector<std::string>{"alias.meta", "song.meta"})) << name;
    }
}

TEST_F(DArchiveTest, UnpackingRefusesEntriesThatLeaveTheTarget) {
    std::string target = mRoot + "/deep/target";
    ::mkdir((mRoot + "/deep").c_str(), 0700);
    ::mkdir(target.c_str(), 0700);
    std::string outsideLink = mRoot + "/outside";
    ::mkdir(outsideLink.c_str(), 0700);
    // A link already in the target must not lead an entry out of it.
    ASSERT_EQ(::symlink(outsideLink.c_str(), (target + "/link").c_str()), 0);
    ::unlink("/tmp/lutemill-absolute-escape.txt");

    // The same refusals whether the files are synced one by one or together at the end.
    for (bool syncEachFile : {true, false}) {
        EXPECT_FALSE(UnpackArchiveToFolder(Fixture("evil.zip"), target, syncEachFile));
        EXPECT_EQ(ReadBytes(target + "/good.txt"), "good\n");
        EXPECT_EQ(ReadBytes(target + "/sub/ok.txt"), "ok\n");
        for (const std::string& escaped :
             {mRoot + "/deep/escape.txt", mRoot + "/escape2.txt", mRoot + "/deep/escape2.txt",
              std::string("/tmp/lutemill-absolute-escape.txt"), outsideLink + "/through.txt",
              mRoot + "/deep/backslash-escape.txt"}) {
            EXPECT_FALSE(PathExists(escaped)) << escaped;
        }
    }
    struct stat st;
    ASSERT_EQ(::lstat((target + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the planted link is still a link, nothing went through it
    EXPECT_TRUE(UnpackArchiveToFolder(Fixture("song.zip"), mRoot + "/fresh"));
    EXPECT_FALSE(UnpackArchiveToFolder(mRoot + "/missing.zip", target));
    EXPECT_TRUE(CreateArchive(mRoot + "/none.zip"));
    EXPECT_FALSE(UnpackArchiveToFolder(mRoot + "/none.zip", target));
}

TEST_F(DArchiveTest, EntryNameRules) {
    for (const char* good : {"a.txt", "riffs/b.rif", "dir/", "a..b", "...x"})
        EXPECT_TRUE(platform::IsSafeEntryName(good)) << good;
    for (const char* bad :
         {"", "/etc/x", "../x", "a/../../x", "a/./b", "a\\b", "C:/x", "a//b", ".."}) {
        EXPECT_FALSE(platform::IsSafeEntryName(bad)) << bad;
    }
}

TEST_F(DArchiveTest, EntryStreamsReadSeekAndShareTheCachedArchive) {
    std::string zip = mRoot + "/e.zip";
    platform::ZipArchive writer;
    ASSERT_TRUE(writer.Open(zip, platform::ZipArchive::Mode::Create));
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
    ASSERT_TRUE(writer.AddBytes("dir/hundred.bin", hundred.data(), hundred.size(), 6));
    ASSERT_TRUE(writer.Close());

    std::unique_ptr<DArchiveStream> s(DArchiveStream::OpenEntry(zip + "?dir/hundred.bin"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name(), DString("dir/hundred.bin"));
    EXPECT_EQ(s->Size64(), 100);
    EXPECT_TRUE(s->Supports(0));
    EXPECT_TRUE(s->Supports(1));
    EXPECT_FALSE(s->Supports(2));
    EXPECT_FALSE(s->Supports(3));
    EXPECT_EQ(s->Seek(10, DStream::kFromEnd), 90);
    char buffer[20] = {};
    EXPECT_EQ(s->Read(buffer, 20), 10);
    EXPECT_EQ(std::string(buffer, 10), hundred.substr(90));
    EXPECT_EQ(s->Rewind(), 0);
    // Read in pieces, forward and back.
    std::string pieces;
    for (int i = 0; i < 10; ++i) {
        char piece[10];
        ASSERT_EQ(s->Read(piece, 10), 10);
        pieces.append(piece, 10);
    }
    EXPECT_EQ(pieces, hundred);
    s->Seek(5, DStream::kFromStart);
    EXPECT_EQ(s->Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), hundred.substr(5, 3));
    EXPECT_EQ(s->Write("x", 1), 0);

    EXPECT_EQ(DArchiveCache::References(zip), 1);
    EXPECT_EQ(DArchiveStream::OpenEntry(zip + "?missing"), nullptr);
    EXPECT_EQ(DArchiveCache::References(zip), 1);

    // Two opens (either separator form) share one object; after the last close the file can be
    // replaced and the next open sees the new content.
    auto* a = DArchiveCache::Open(zip);
    std::string backslashed = zip;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    auto* b = DArchiveCache::Open(backslashed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(DArchiveCache::References(zip), 3);
    DArchiveCache::Close(a);
    DArchiveCache::Close(b);
    s.reset();
    EXPECT_EQ(DArchiveCache::References(zip), 0);
    platform::ZipArchive replacement;
    ASSERT_TRUE(replacement.Open(zip, platform::ZipArchive::Mode::Create));
    ASSERT_TRUE(replacement.AddBytes("dir/hundred.bin", "new", 3, 0));
    ASSERT_TRUE(replacement.Close());
    EXPECT_EQ(DPath::ReadTextFile(zip + "?dir/hundred.bin"), DString("new"));
}

// The archive written through large blocks is the one the kit writes on its own, byte for byte:
// stored and deflated entries, a file larger than a block, an empty one and a read-only one.
TEST_F(DArchiveTest, PackedArchivesAreByteForByteWhatTheKitWritesItself) {
    const std::string song = mRoot + "/kit";
    for (const char* d : {"", "/riffs", "/riffs/riff1"}) ::mkdir((song + d).c_str(), 0700);
    std::string big;
    for (uint32_t i = 0; i < (9u << 20) + 12345; ++i)
        big.push_back(static_cast<char>((i * 7919) >> 5));
    WriteBytes(song + "/song.sng", "\"name\":\"Song\"\n");
    WriteBytes(song + "/riffs/riff1/take1.psi", big);
    WriteBytes(song + "/riffs/riff1/empty.psi", "");
    WriteBytes(song + "/riffs/riff1/riff1.rif", "riff");
    ::chmod((song + "/riffs/riff1/riff1.rif").c_str(), 0444);
    const std::vector<std::string> names = {"song.sng", "riffs/riff1/take1.psi",
                                            "riffs/riff1/empty.psi", "riffs/riff1/riff1.rif"};
    DStringList files;
    for (const std::string& name : names) files.push_back(song + "/" + name);

    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        const std::string ours = mRoot + "/ours.zip", kits = mRoot + "/kits.zip";
        ASSERT_TRUE(PackFilesToArchive(files, song, ours, compress));
        int code = 0;
        zip_t* z = zip_open(kits.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(z, nullptr);
        for (const std::string& name : names) {
            zip_source_t* source = zip_source_file(z, (song + "/" + name).c_str(), 0, -1);
            ASSERT_NE(source, nullptr);
            const zip_int64_t index =
                zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0);
            ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(index),
                                               compress ? ZIP_CM_DEFAULT : ZIP_CM_STORE, 0),
                      0);
        }
        ASSERT_EQ(zip_close(z), 0);
        const std::string expected = ReadBytes(kits);
        ASSERT_GT(expected.size(), compress ? 1000u : big.size());
        EXPECT_TRUE(ReadBytes(ours) == expected) << "the archives differ";
        struct stat mine {
        }, theirs{};
        ASSERT_EQ(::stat(ours.c_str(), &mine), 0);
        ASSERT_EQ(::stat(kits.c_str(), &theirs), 0);
        EXPECT_EQ(mine.st_mode, theirs.st_mode) << "the same permissions";
    }
}

// A save replaces the archive only once the new one is whole: while it is written, and after
// it failed, the old one is there as it was, and nothing of the new one is left beside it.
TEST_F(DArchiveTest, AFailedPackLeavesTheOldArchiveAndNothingBesideIt) {
    const std::string folder = mRoot + "/saves";
    ::mkdir(folder.c_str(), 0700);
    const std::string target = folder + "/song.lms", source = mRoot + "/take.psi";
    WriteBytes(target, "the song saved before");
    WriteBytes(source, std::string(5 << 20, 't'));
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    };

    // The file to pack goes before the archive is closed: the kit reads it only then.
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.Open(target, platform::ZipArchive::Mode::Create));
    ASSERT_TRUE(zip.AddFile(source, "riffs/riff1/take1.psi", 0));
    ::unlink(source.c_str());
    EXPECT_FALSE(zip.Close());
    EXPECT_EQ(ReadBytes(target), "the song saved before");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"song.lms"});

    // A discarded archive writes nothing at all.
    WriteBytes(source, "x");
    ASSERT_TRUE(zip.Open(target, platform::ZipArchive::Mode::Create));
    ASSERT_TRUE(zip.AddFile(source, "x", 0));
    zip.Discard();
    EXPECT_EQ(ReadBytes(target), "the song saved before");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"song.lms"});

    // A listed file outside the root folder refuses the whole pack.
    EXPECT_FALSE(PackFilesToArchive({DString(source)}, folder, target, false));
    EXPECT_EQ(ReadBytes(target), "the song saved before");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"song.lms"});

    // And one that succeeds replaces it whole.
    WriteBytes(folder + "/song.sng", "meta");
    ASSERT_TRUE(PackFilesToArchive({DString(folder + "/song.sng")}, folder, target, false));
    EXPECT_EQ(DPath::ReadTextFile(target + "?song.sng"), DString("meta"));
    std::vector<std::string> names = leftovers();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song.lms", "song.sng"}));
}

// The archive a save replaces gives its disk space back once the save is done, whether the
// save took its place or failed to: nothing of the process keeps holding it.
TEST_F(DArchiveTest, AReplacedArchiveIsLetGo) {
    const std::string folder = mRoot + "/held";
    ::mkdir(folder.c_str(), 0700);
    const std::string target = folder + "/song.lms";
    WriteBytes(folder + "/song.sng", "meta");
    // The paths the process's open files name below the folder.
    auto held = [&] {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string path = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && path.rfind(folder, 0) == 0) paths.push_back(path);
        }
        return paths;
    };
    auto letGo = [&] {
        for (int i = 0; i < 500 && !held().empty(); ++i) ::usleep(10000);
        return held();
    };

    for (int save = 0; save < 3; ++save) {
        WriteBytes(folder + "/take.psi", std::string(size_t(1 + save) << 20, char('a' + save)));
        ASSERT_TRUE(PackFolderToArchive(folder + "/", target, false));
        EXPECT_EQ(DPath::ReadTextFile(target + "?take.psi").size(), size_t(1 + save) << 20);
        EXPECT_EQ(letGo(), std::vector<std::string>{}) << "save " << save;
    }

    // A folder where the archive goes cannot be replaced by it.
    ::unlink(target.c_str());
    ::mkdir(target.c_str(), 0700);
    WriteBytes(target + "/inside", "x");
    EXPECT_FALSE(PackFilesToArchive({DString(folder + "/song.sng")}, folder, target, false));
    EXPECT_EQ(ReadBytes(target + "/inside"), "x");
    EXPECT_EQ(letGo(), std::vector<std::string>{});
}

TEST_F(DArchiveTest, CorruptArchivesGiveNothing) {
    std::string bad = mRoot + "/bad.zip";
    WriteBytes(bad, "PK\x03\x04 this is no archive");
    EXPECT_EQ(DArchiveCache::Open(bad), nullptr);
    EXPECT_EQ(DArchiveStream::OpenEntry(bad + "?x"), nullptr);
    EXPECT_FALSE(DPath::Exists(bad + "?x"));
    // Flip bytes inside a stored entry: the checksum catches it, the read gives nothing.
    std::string zip = mRoot + "/stored.zip";
    platform::ZipArchive writer;
    ASSERT_TRUE(writer.Open(zip, platform::ZipArchive::Mode::Create));
    std::string data(1000, 'z');
    ASSERT_TRUE(writer.AddBytes("data.bin", data.data(), data.size(), 0));
    ASSERT_TRUE(writer.Close());
    std::string bytes = ReadBytes(zip);
    size_t at = bytes.find(std::string(100, 'z'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'y';
    WriteBytes(zip, bytes);
    std::string out = mRoot + "/out";
    EXPECT_FALSE(UnpackArchiveToFolder(zip, out));
    EXPECT_FALSE(PathExists(out + "/data.bin"));
}

}  // namespace
}  // namespace quillfen

namespace quillfen {
namespace {

TEST(Wildcards, OnlyStarAndQuestionMarkAreSpecial) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "a/b/c", true},
        {"*.rif", "riffs/deep/c.RIF", true},
        {"*.rif", "a.rif.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"Song [live].lms", "song [LIVE].lms", true},
        {"[ab]", "a", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxxc", false},
        {"riffs/*", "riffs/", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.text), c.match)
            << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace quillfen
