/*
 * Checks DPath from plain text handling up to listing, deleting, writing and searching on a real
 * disk. Paths may lead into an archive: the text before "?" names the archive file and the text
 * after it an entry. The disk tests work below the fixture's mRoot, with mHome as the user's home,
 * and check refusals by looking at what is left on disk as well as at the result. Folder
 * preferences, remembered folders and search paths are state shared inside the library, so the
 * order of calls matters in the later tests.
 */
#include "core/DPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DMemoryStream.h"
#include "core/DSearchPath.h"
#include "core/tests/StorageTestSupport.h"

namespace quillfen {
namespace {

using storagetest::PathExists;
using storagetest::ReadBytes;
using storagetest::WriteBytes;

class DPathTest : public storagetest::StorageTest {};

// These functions work on text alone, so the test needs no fixture and no files.
TEST(DPathText, FunctionTable) {
    // Each row carries the function's name beside its pointer, so that a failure can say which
    // function and input went wrong.
    struct Case {
        const char* function;
        DString (*f)(const DString&);
        const char* in;
        const char* out;
    } cases[] = {
        {"LeafName", DPath::LeafName, "a/b/", ""},
        {"LeafName", DPath::LeafName, "", ""},
        {"LeafName", DPath::LeafName, "a//b", "b"},
        {"LeafName", DPath::LeafName, "x.zip?dir/y.png", "y.png"},
        {"LeafName", DPath::LeafName, "a/b.zip?c.png", "c.png"},
        {"LeafName", DPath::LeafName, "a/b.zip?", "b.zip?"},
        {"BaseName", DPath::BaseName, "a/b/song.lms", "song"},
        {"BaseName", DPath::BaseName, "a.b.c", "a.b"},
        {"BaseName", DPath::BaseName, ".hidden", ".hidden"},
        {"BaseName", DPath::BaseName, "a..b", "a"},
        {"Extension", DPath::Extension, "song.lms", "lms"},
        {"Extension", DPath::Extension, "a.b.c", "c"},
        {"Extension", DPath::Extension, "noext", ""},
        {"Extension", DPath::Extension, "a.", ""},
        {"Extension", DPath::Extension, ".hidden", ""},
        {"ParentFolder", DPath::ParentFolder, "a/b.zip?dir/y.png", "a/b.zip?dir/"},
        {"ParentFolder", DPath::ParentFolder, "a/b.zip?y.png", "a/b.zip?"},
        {"ParentFolder", DPath::ParentFolder, "a/s.zip?x.png", "a/s.zip?"},
        {"ParentFolder", DPath::ParentFolder, "a/b/", "a/b/"},
        {"ParentFolder", DPath::ParentFolder, "a/b/c.txt", "a/b/"},
        {"ParentFolder", DPath::ParentFolder, "/x/c.txt", "/x/"},
        {"ParentFolder", DPath::ParentFolder, "c.txt", ""},
        {"ParentFolder", DPath::ParentFolder, "a/b.zip?", "a/b.zip?"},
        {"WithTrailingSlash", DPath::WithTrailingSlash, "a/b", "a/b/"},
        {"WithTrailingSlash", DPath::WithTrailingSlash, "a/b/", "a/b/"},
        {"WithTrailingSlash", DPath::WithTrailingSlash, "", "/"},
        {"ToNative", DPath::ToNative, "/a/b/", "/a/b/"},
        {"FromNative", DPath::FromNative, "/a/b/", "/a/b/"},
    };
    // Both "/" and "?" end a folder part: the leaf of "a/b.zip?c.png" is "c.png" and its parent
    // "a/b.zip?". A "?" with nothing after it stays with the archive's name, giving the leaf
    // "b.zip?". A leading dot starts no extension, so ".hidden" is a whole base name, and "a..b"
    // loses both dots.
    for (const Case& c : cases)
        EXPECT_EQ(c.f(c.in), DString(c.out)) << c.function << "(" << c.in << ")";

    // The colon decides for http, not the slashes: "http:y" passes and "https//x" does not. A node
    // path such as ".net.path.peer" counts as a URL too.
    for (const char* url : {"http://x/y", "http:y", ".net.path.peer"})
        EXPECT_TRUE(DPath::IsURL(url)) << url;
    for (const char* notUrl : {"https//x", "/http://x", "ht"})
        EXPECT_FALSE(DPath::IsURL(notUrl)) << notUrl;
}

TEST_F(DPathTest, AbsoluteAndItemName) {
    EXPECT_EQ(DPath::Absolute("/x/y"), DString("/x/y"));
    // A relative path is taken from the fixture's application folder, mRoot/app, and not from the
    // process's working directory.
    EXPECT_EQ(DPath::Absolute("res/a.png"), DString(mRoot + "/app/res/a.png"));
    ::mkdir((mRoot + "/songs").c_str(), 0700);
    WriteBytes(mRoot + "/songs/s.lms", "x");
    // For a folder, with or without its slash, the item is the folder itself. For a file it is the
    // folder that holds it, so s.lms gives "songs" as well. Text without a folder part gives an
    // empty name.
    EXPECT_EQ(DPath::ItemName(mRoot + "/songs/"), DString("songs"));
    EXPECT_EQ(DPath::ItemName(mRoot + "/songs"), DString("songs"));
    EXPECT_EQ(DPath::ItemName(mRoot + "/songs/s.lms"), DString("songs"));
    EXPECT_EQ(DPath::ItemName(""), DString(""));
    EXPECT_EQ(DPath::ItemName("c.txt"), DString(""));
}

TEST_F(DPathTest, TestsSeeIntoArchives) {
    std::string zip = mRoot + "/pack.zip";
    // The test works on a copy of the sample archive below mRoot, so the one in the source tree is
    // left alone.
    storagetest::WriteBytes(
        zip, storagetest::ReadBytes(std::string(LM_SOURCE_DIR) + "/core/tests/data/song.zip"));
    ::mkdir((mRoot + "/folder").c_str(), 0700);
    WriteBytes(mRoot + "/file.txt", "12345");
    struct Case {
        std::string path;
        bool exists, file, folder;
    } cases[] = {
        {mRoot + "/file.txt", true, true, false},
        {mRoot + "/folder", true, false, true},
        {mRoot + "/missing", false, false, false},
        {zip + "?a.rif", true, true, false},
        {zip + "?riffs/deep/c.rif", true, true, false},
        {zip + "?missing.png", false, false, true},  // the archive exists, the entry is no file
        {zip + "?riffs/", false, false, true},
        {zip + "?", true, true, true},  // the archive root: the text before "?" is a file
        {zip + "?a?b", false, false, false},
        {"", false, false, false},
    };
    // The three answers are checked separately because inside an archive they don't exclude one
    // another. The archive root is both file and folder, and a missing entry is a folder although
    // Exists says no. Code that wants to know whether an entry is there must ask Exists or IsFile,
    // not IsFolder. A second "?" makes all three false.
    for (const Case& c : cases) {
        EXPECT_EQ(DPath::Exists(c.path), c.exists) << c.path;
        EXPECT_EQ(DPath::IsFile(c.path), c.file) << c.path;
        EXPECT_EQ(DPath::IsFolder(c.path), c.folder) << c.path;
    }
    EXPECT_TRUE(DPath::IsArchiveRoot(zip + "?"));
    // The "?" at the end is not enough: the archive itself has to exist.
    EXPECT_FALSE(DPath::IsArchiveRoot(mRoot + "/missing.zip?"));
    EXPECT_EQ(DPath::FileSize(mRoot + "/file.txt"), 5);
    // A folder has size 0 and raises no error, so a size of 0 doesn't prove an empty file.
    EXPECT_EQ(DPath::FileSize(mRoot + "/folder"), 0);
    // The size is that of the entry, 7 bytes, and not that of the archive around it.
    EXPECT_EQ(DPath::FileSize(zip + "?riffs/B.RIF"), 7);
    EXPECT_GT(DPath::FreeDiskSpace(mRoot), 0u);
    // A missing folder throws here, so it can't be mistaken for a full disk.
    EXPECT_THROW(DPath::FreeDiskSpace(mRoot + "/missing/"), DException);
    EXPECT_GT(DPath::LastAccessTime(mRoot + "/file.txt"), 0);
    EXPECT_TRUE(DPath::IsWritableFolder(mRoot));
    EXPECT_FALSE(DPath::IsWritableFolder(mRoot + "/missing"));
}

TEST_F(DPathTest, ListingPlainFoldersAndArchives) {
    std::string x = mRoot + "/x";
    ::mkdir(x.c_str(), 0700);
    ::mkdir((x + "/sub").c_str(), 0700);
    ::mkdir((x + "/sub/deeper").c_str(), 0700);
    // The names cover a hidden file, another extension, two levels of folders and an extension in
    // capitals.
    for (const char* f : {"/a.rif", "/b.txt", "/.hidden.rif", "/sub/c.rif", "/sub/deeper/d.RIF"})
        WriteBytes(x + f, "r");
    // A link back up must not make the recursive listing loop.
    ASSERT_EQ(::symlink(x.c_str(), (x + "/sub/loop").c_str()), 0);

    DStringList all;
    DPath::List(x + "/*", all);
    // The file system returns folder entries in no fixed order, so the result is sorted before it
    // is compared.
    std::sort(all.begin(), all.end());
    // One level only: "sub" is listed as an entry but not entered, and hidden files are included.
    EXPECT_EQ(all, (DStringList{x + "/.hidden.rif", x + "/a.rif", x + "/b.txt", x + "/sub"}));

    DStringList itself;
    DPath::List(x + "/sub/", itself);  // a folder without a wildcard lists the folder itself
    EXPECT_EQ(itself, (DStringList{x + "/sub"}));

    DStringList riffs;
    // The pattern is applied to the names at each level and ignores case, so d.RIF matches
    // "*.rif". Folders themselves are not listed, and nothing appears a second time by way of
    // sub/loop.
    DPath::ListRecursive(x + "/*.rif", riffs);
    std::sort(riffs.begin(), riffs.end());
    EXPECT_EQ(riffs, (DStringList{x + "/.hidden.rif", x + "/a.rif", x + "/sub/c.rif",
                                  x + "/sub/deeper/d.RIF"}));

    std::string zip = mRoot + "/song.zip";
    WriteBytes(zip, ReadBytes(std::string(LM_SOURCE_DIR) + "/core/tests/data/song.zip"));
    // The list starts with an entry of its own to show that List adds to what the caller passes
    // and doesn't clear it.
    DStringList entries{"zzz-earlier"};
    // In an archive even the plain List reaches deeper levels: "?*.rif" also finds
    // riffs/deep/c.rif. The result is compared unsorted, so its order is part of the check:
    // capitals sort first, which puts riffs/B.RIF before riffs/deep.
    DPath::List(zip + "?*.rif", entries);
    EXPECT_EQ(entries, (DStringList{zip + "?a.rif", zip + "?empty.rif", zip + "?riffs/B.RIF",
                                    zip + "?riffs/deep/c.rif", "zzz-earlier"}));
    DStringList deep;
    // The text before the wildcard limits the listing to entries below riffs/, so a.rif and
    // empty.rif at the top are left out.
    DPath::ListRecursive(zip + "?riffs/*", deep);
    EXPECT_EQ(deep, (DStringList{zip + "?riffs/B.RIF", zip + "?riffs/deep/c.rif",
                                 zip + "?riffs/deep/notes.txt"}));
    DStringList none;
    // A path with two "?" names no entry, and the answer is an empty list, not an exception.
    DPath::List(zip + "?a?b", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(DPathTest, DeleteOnlyBelowTheTemporaryAndCacheFolders) {
    std::string outside = mRoot + "/precious.txt";
    WriteBytes(outside, "keep me");
    EXPECT_FALSE(DPath::Delete(outside));
    // A refusal is logged with the path as well as returned, so a caller that ignores the result
    // still leaves a trace.
    EXPECT_TRUE(Logged("WARNING!!! - unsafe delete attempted at path: " + outside));
    EXPECT_TRUE(PathExists(outside));

    DString temporary = DPath::TemporaryItemsPath();
    // Climbing out of the temporary folder with "..".
    std::string climb = temporary + "../../../../precious.txt";
    // Four steps up lead from TemporaryItems through Quillfen Labs, Documents and the home to
    // mRoot. The file must be reachable this way, or the refusal below would prove nothing.
    ASSERT_TRUE(PathExists(climb));
    EXPECT_FALSE(DPath::Delete(climb));
    EXPECT_TRUE(PathExists(outside));

    // A link inside the temporary folder to a folder outside: the files behind it stay.
    std::string linkToOutside = temporary + "outside-link";
    ASSERT_EQ(::symlink(mRoot.c_str(), linkToOutside.c_str()), 0);
    // The path's text lies inside the temporary folder, so only following the link shows that the
    // file lies outside.
    EXPECT_FALSE(DPath::Delete(linkToOutside + "/precious.txt"));
    EXPECT_TRUE(PathExists(outside));
    EXPECT_TRUE(DPath::Delete(linkToOutside));  // the link itself goes, never what it points to
    EXPECT_FALSE(PathExists(linkToOutside));
    EXPECT_TRUE(PathExists(outside));

    // A folder elsewhere named like the temporary folder's path is not inside it.
    std::string lookalike = std::string(temporary).substr(0, temporary.size() - 1) + "X/";
    ::mkdir(lookalike.c_str(), 0700);
    WriteBytes(lookalike + "f", "x");
    // The folder is named TemporaryItemsX. A comparison by prefix that leaves out the closing
    // slash would take it for the temporary folder.
    EXPECT_FALSE(DPath::Delete(lookalike + "f"));

    // Inside the temporary folder, and inside a cache folder anywhere, files go.
    DString tempFile = DPath::NewTemporaryFile();
    EXPECT_TRUE(DPath::Delete(tempFile));
    EXPECT_FALSE(PathExists(tempFile));
    std::string cache = mRoot + "/com.lutemill.caches.rcs";
    ::mkdir(cache.c_str(), 0700);
    ::mkdir((cache + "/d").c_str(), 0700);
    WriteBytes(cache + "/d/f", "x");
    // The folder still holds a file, so Delete has to empty it before it can remove it.
    EXPECT_TRUE(DPath::Delete(cache + "/d"));
    EXPECT_FALSE(PathExists(cache + "/d"));
    // A path with nothing there counts as deleted, even outside the temporary and cache folders.
    EXPECT_TRUE(DPath::Delete(mRoot + "/never-was"));
    // A folder outside loses none of its files, so it stays.
    ::mkdir((mRoot + "/keep").c_str(), 0700);
    WriteBytes(mRoot + "/keep/f", "x");
    EXPECT_FALSE(DPath::Delete(mRoot + "/keep/"));
    EXPECT_TRUE(PathExists(mRoot + "/keep/f"));
}

TEST_F(DPathTest, CopyMoveAndShortcut) {
    std::string a = mRoot + "/a.txt";
    WriteBytes(a, "content");
    EXPECT_TRUE(DPath::Copy(a, mRoot + "/b.txt"));
    EXPECT_EQ(ReadBytes(mRoot + "/b.txt"), "content");
    // The source has to be opened before the target is touched, or a failed copy would leave b.txt
    // empty.
    EXPECT_FALSE(DPath::Copy(mRoot + "/missing", mRoot + "/b.txt"));
    EXPECT_EQ(ReadBytes(mRoot + "/b.txt"), "content");
    DString temp = DPath::NewTemporaryFile();
    WriteBytes(temp, "moved");
    // The target is a plain path outside the temporary folder: the limits on Delete don't apply to
    // Move.
    EXPECT_TRUE(DPath::Move(temp, mRoot + "/c.txt"));
    EXPECT_FALSE(PathExists(temp));
    EXPECT_EQ(ReadBytes(mRoot + "/c.txt"), "moved");
    // The slash at the end of the target is dropped, so the link points to mRoot/x.
    EXPECT_TRUE(DPath::CreateShortcut(mRoot + "/x/", mRoot, "to-x"));
    char target[512] = {};
    // readlink adds no closing zero. The zeroed array, read into with one byte less than its size,
    // supplies it.
    ASSERT_GT(::readlink((mRoot + "/to-x").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), mRoot + "/x");
    EXPECT_TRUE(DPath::CreateEmptyFile(mRoot + "/e"));
    EXPECT_EQ(ReadBytes(mRoot + "/e"), "");
    EXPECT_TRUE(DPath::CreateFolder(mRoot + "/newfolder/"));
    // CreateFolder makes one level only; it fails when the parent folders are missing.
    EXPECT_FALSE(DPath::CreateFolder(mRoot + "/no/such/levels/"));
}

TEST_F(DPathTest, WholeContents) {
    std::string path = mRoot + "/text.meta";
    EXPECT_TRUE(DPath::WriteTextToPath(path, "\"name\":\"x\"\n"));
    EXPECT_EQ(DPath::ReadTextFile(path), DString("\"name\":\"x\"\n"));
    // Replacing goes through a file beside it: nothing else is left in the folder.
    EXPECT_TRUE(DPath::WriteTextToPath(path, "second"));
    DStringList left;
    DPath::List(mRoot + "/*", left);
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(),
                      [](const DString& p) { return p.Find("partial") != std::string::npos; }),
        0);
    EXPECT_EQ(DPath::ReadTextFile(path), DString("second"));

    // The length of 7 keeps the zero byte in the file; without it the string would be just "abc"
    // and the next check would pass for the wrong reason.
    WriteBytes(path, std::string("abc\0def", 7));
    EXPECT_EQ(DPath::ReadTextFile(path), DString("abc"));
    DMemoryStream empty;
    // An empty stream still creates the file, so an empty result can be told from a write that
    // never happened.
    EXPECT_TRUE(DPath::WriteStreamToPath(mRoot + "/empty.bin", empty));
    EXPECT_TRUE(PathExists(mRoot + "/empty.bin"));
    EXPECT_EQ(ReadBytes(mRoot + "/empty.bin"), "");
    EXPECT_THROW(DPath::ReadTextFile(mRoot + "/missing.txt"), DException);
    DString unchanged = "as before";
    // ReadText leaves the caller's text as it was when there is nothing to read, where
    // ReadTextFile throws. Callers can set a default beforehand.
    DPath::ReadText(mRoot + "/song.zip?missing", unchanged);
    EXPECT_EQ(unchanged, DString("as before"));

    // Into an archive entry, and back.
    std::string zip = mRoot + "/s.zip";
    ASSERT_TRUE(CreateArchive(zip));
    DMemoryStream riff("riff bytes", 10);
    // The same call serves plain files and archive entries; the "?" in the path decides. The
    // riffs/ part needs no entry made for it first.
    EXPECT_TRUE(DPath::WriteStreamToPath(zip + "?riffs/r.rif", riff));
    EXPECT_EQ(DPath::ReadTextFile(zip + "?riffs/r.rif"), DString("riff bytes"));
    EXPECT_FALSE(DPath::WriteStreamToPath(zip + "?a?b", riff));

    // A failing write keeps the old file whole and leaves no partial file.
    if (PathExists("/dev/full")) {
        // This source holds three bytes but throws on the first Read, so the write breaks off on
        // the input side with the target already present.
        struct Failing : DMemoryStream {
            Failing() : DMemoryStream("new", 3) {}
            int64_t Read(void*, int64_t) override {
                DTHROW("Error reading file: source - error code: 5");
            }
        } failing;
        WriteBytes(path, "old and good");
        // The exception passes through to the caller; it is not turned into a result of false.
        EXPECT_THROW(DPath::WriteStreamToPath(path, failing), DException);
        EXPECT_EQ(ReadBytes(path), "old and good");
    }
}

// Files written together (a save's riff files): each whole in place, no partial file left over,
// and a batch that cannot be placed keeps the files it did not reach as they were.
TEST_F(DPathTest, FilesWrittenTogether) {
    for (const char* folder : {"/a", "/b"}) ::mkdir((mRoot + folder).c_str(), 0700);
    // The first file is new and the second replaces an old one, in different folders, so both
    // cases go through one batch.
    const std::string first = mRoot + "/a/one.rif", second = mRoot + "/b/two.rif";
    WriteBytes(second, "old two");
    // Counts leftovers in both target folders and in mRoot. The list is new on each call, because
    // List adds to what it is given.
    auto partials = [&] {
        DStringList left;
        for (const char* folder : {"/a/*", "/b/*", "/*"}) DPath::List(mRoot + folder, left);
        return std::count_if(left.begin(), left.end(), [](const DString& p) {
            return p.Find(".partial-") != std::string::npos;
        });
    };
    // The second text is 4 bytes with a zero in it. Texts are written by their length, so the zero
    // and what follows must arrive.
    EXPECT_TRUE(DPath::WriteTextsToPaths({{first, "one"}, {second, std::string("t\0wo", 4)}}));
    EXPECT_EQ(ReadBytes(first), "one");
    EXPECT_EQ(ReadBytes(second), std::string("t\0wo", 4));
    EXPECT_EQ(partials(), 0);
    EXPECT_TRUE(DPath::WriteTextsToPaths({}));

    // Not a plain path: nothing is written.
    const std::string zip = mRoot + "/s.zip";
    ASSERT_TRUE(CreateArchive(zip));
    // The plain file comes first in the batch and still keeps "one", so the paths are checked
    // before any file is put in place.
    EXPECT_FALSE(DPath::WriteTextsToPaths({{first, "new one"}, {zip + "?riffs/r.rif", "r"}}));
    EXPECT_EQ(ReadBytes(first), "one");
    EXPECT_EQ(partials(), 0);

    // A target that cannot be replaced (a folder with something in it) stops the batch there.
    const std::string blocked = mRoot + "/a/blocked.rif";
    ::mkdir(blocked.c_str(), 0700);
    WriteBytes(blocked + "/inside", "x");
    // A file can't be renamed over a folder, so placing the first target fails. The second target
    // comes after it, and its old content shows that the batch went no further. This failure
    // throws, where an unsuitable path only returns false.
    EXPECT_THROW(DPath::WriteTextsToPaths({{blocked, "b"}, {second, "new two"}}), DException);
    EXPECT_EQ(ReadBytes(second), std::string("t\0wo", 4));
    EXPECT_EQ(ReadBytes(blocked + "/inside"), "x");
    EXPECT_EQ(partials(), 0);
}

TEST_F(DPathTest, UserFoldersLieUnderTheHome) {
    std::string documents = mHome + "/Documents/";
    EXPECT_EQ(DPath::DocumentsPath(), DString(documents));
    EXPECT_EQ(DPath::MakerDocumentsPath(), DString(documents + "Quillfen Labs/"));
    EXPECT_EQ(DPath::SongsPath(), DString(documents + "Quillfen Labs/Lutemill/Songs/"));
    EXPECT_EQ(DPath::RiffsPath(), DString(documents + "Quillfen Labs/Lutemill/Riffs/"));
    EXPECT_EQ(DPath::BackupPresetsPath(),
              DString(documents + "Quillfen Labs/Lutemill/BackupPresets/"));
    EXPECT_EQ(DPath::ExportPath(), DString(documents + "Quillfen Labs/EffectPresets/Export/"));
    EXPECT_EQ(DPath::LogsPath(), DString(documents + "Quillfen Labs/Logs/"));
    EXPECT_EQ(DPath::VSTPluginSettingsPath(),
              DString(documents + "Quillfen Labs/VSTPluginSettings/"));
    for (const char* folder :
         {"Lutemill/Songs", "EffectPresets/Export", "Logs", "VSTPluginSettings"}) {
        // Nothing here creates these folders by hand: asking DPath for a path makes its folder.
        EXPECT_TRUE(PathExists(documents + "Quillfen Labs/" + folder)) << folder;
    }
    EXPECT_EQ(DPath::PersonalizedMakerPath(), DString(mHome + "/.config/Quillfen Labs/"));
    std::string drums = mHome + "/.local/share/Quillfen Labs/Groovecrates/";
    EXPECT_EQ(DPath::DrumPacksPath(), DString(drums));
    // The new maker folder carries a link to the drum-pack folder, named after it.
    char target[512] = {};
    ASSERT_GT(
        ::readlink((documents + "Quillfen Labs/Groovecrates").c_str(), target, sizeof target - 1),
        0);
    // The stored link target has no closing slash, while the paths DPath returns have one.
    EXPECT_EQ(std::string(target) + "/", drums);
    EXPECT_EQ(DPath::ResourcesPath(), DString(mRoot + "/app/resources/"));
    EXPECT_EQ(DPath::BuiltInDrummersPath(), DString(mRoot + "/app/resources/drummers/"));

    ::setenv("ALLUSERSPROFILE", (mRoot + "/allusers").c_str(), 1);
    ::mkdir((mRoot + "/allusers").c_str(), 0700);
    // The shared folder is taken from the ALLUSERSPROFILE variable set just above, with the
    // maker's name added.
    EXPECT_EQ(DPath::SharedMakerPath(), DString(mRoot + "/allusers/Quillfen Labs/"));

    std::string log = DPath::NewLogFile("session");
    // The extension is added by NewLogFile, and the file exists as soon as the path is returned.
    EXPECT_EQ(log, documents + "Quillfen Labs/Logs/session.log");
    EXPECT_TRUE(PathExists(log));
    EXPECT_EQ(DPath::NewExportFile("p.preset", "Amp"),
              DString(documents + "Quillfen Labs/EffectPresets/Export/Amp/p.preset"));
    // Neither the file name nor the folder name may climb out of the export folder. The refusal is
    // an empty path, so callers must check for it before they open anything.
    EXPECT_EQ(DPath::NewExportFile("../../x", "Amp"), DString());
    EXPECT_EQ(DPath::NewExportFile("x", "../.."), DString());
}

TEST_F(DPathTest, TemporaryFolderIsPrivateAndFilesAreUnique) {
    DString temporary = DPath::TemporaryItemsPath();
    EXPECT_EQ(temporary, DString(mHome + "/Documents/Quillfen Labs/TemporaryItems/"));
    EXPECT_TRUE(Logged("CurrentSessionTemporyItemsPath = " + temporary));
    struct stat st;
    ASSERT_EQ(::stat(temporary.CStr(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits: 0700 lets the
    // owner alone read, write and enter.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    DString a = DPath::NewTemporaryFilePath();
    DString b = DPath::NewTemporaryFilePath();
    // Two calls in a row must differ even though no file has been created at the first path yet.
    EXPECT_NE(a, b);
    EXPECT_EQ(DPath::ParentFolder(a), DPath::ParentFolder(b));
    EXPECT_TRUE(a.StartsWith(temporary + "com.lutemill.caches.svd/.com.lutemill.temporary."));

    // The fallback in the system temporary folder carries the user's id and is private; a link
    // planted there by someone else is refused.
    DString fallback = DPath::TempDataPath();
    EXPECT_TRUE(fallback.StartsWith(mRoot + "/tmp/LutemillTempData-"));
    ASSERT_EQ(::stat(fallback.CStr(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::rmdir(fallback.CStr());
    ::mkdir((mRoot + "/elsewhere").c_str(), 0777);
    // The link has to be made at the name without its slash, since a path ending in one would name
    // a folder behind the link. The fallback folder was removed first to free the name.
    std::string fallbackNoSlash(fallback.substr(0, fallback.size() - 1));
    ASSERT_EQ(::symlink((mRoot + "/elsewhere").c_str(), fallbackNoSlash.c_str()), 0);
    // The refusal comes back as a text in place of a path, without an exception, so callers have
    // to compare the result before using it.
    EXPECT_EQ(DPath::TempDataPath(), DString("error.NotSuchPath"));
}

// The store's functions capture nothing and reach the test's own map through this pointer. It has
// to be set before DPath asks for a preference and is valid only while that test runs.
std::map<DString, DString>* gPreferences = nullptr;

TEST_F(DPathTest, FolderPreferences) {
    std::map<DString, DString> preferences;
    gPreferences = &preferences;
    DPath::PreferenceStore store;
    store.get = [](const DString& key, DString& value) {
        auto it = gPreferences->find(key);
        // A missing key returns false and leaves the value alone, which is different from a key
        // stored with an empty text.
        if (it == gPreferences->end()) return false;
        value = it->second;
        return true;
    };
    store.set = [](const DString& key, const DString& value) { (*gPreferences)[key] = value; };
    DPath::SetPreferenceStore(store);

    std::string chosen = mRoot + "/chosen";
    ::mkdir(chosen.c_str(), 0755);
    preferences["TempPath"] = chosen;
    DString temporary = DPath::TemporaryItemsPath();
    EXPECT_EQ(temporary, DString(chosen + "/LutemillTempData/"));
    EXPECT_TRUE(PathExists(chosen + "/LutemillTempData"));
    EXPECT_EQ(preferences["TempPath"], temporary);
    // The preference now ends in LutemillTempData already. Asking again must not add it a second
    // time.
    EXPECT_EQ(DPath::TemporaryItemsPath(), temporary);
    int logged = 0;
    for (const std::string& e : mLog)
        logged += e.find("CurrentSessionTemporyItemsPath") != std::string::npos;
    // Both calls gave the same folder, and it is logged only once.
    EXPECT_EQ(logged, 1);

    bool cleared = false;
    // Choosing the maker's own documents folder is refused as a choice, but it empties the
    // preference and reports that through the second argument.
    EXPECT_FALSE(DPath::SelectTempPath(DPath::MakerDocumentsPath(), cleared));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(preferences["TempPath"], DString());
    preferences["TempPath"] = "unchanged";
    // Here the refusal changes nothing. The flag is still true from the call before, so finding it
    // false shows that SelectTempPath sets it on this path too.
    EXPECT_FALSE(DPath::SelectTempPath(mRoot + "/x/LutemillTempData/", cleared));
    EXPECT_FALSE(cleared);
    EXPECT_EQ(preferences["TempPath"], DString("unchanged"));
    std::string other = mRoot + "/other";
    ::mkdir(other.c_str(), 0755);
    EXPECT_TRUE(DPath::SelectTempPath(other, cleared));
    // An accepted folder is stored with LutemillTempData added, as when the preference is read.
    EXPECT_EQ(preferences["TempPath"], DString(other + "/LutemillTempData/"));

    // A drum-pack preference without "Groovecrates" is ignored.
    preferences["IDPath"] = chosen;
    EXPECT_EQ(DPath::DrumPacksPath(), DString(mHome + "/.local/share/Quillfen Labs/Groovecrates/"));
    // DPath keeps the drum-pack folder it has found. It must be made to forget it, or the new
    // preference would not be looked at.
    DPath::ForgetRememberedFolders();
    std::string packs = mRoot + "/MyGroovecrates";
    ::mkdir(packs.c_str(), 0755);
    preferences["IDPath"] = packs;
    // The word may be part of a longer name: MyGroovecrates is accepted, and used as it is with a
    // slash added.
    EXPECT_EQ(DPath::DrumPacksPath(), DString(packs + "/"));
    gPreferences = nullptr;
}

TEST_F(DPathTest, SearchPathsFindInFoldersAndArchives) {
    std::string resources = mRoot + "/app/resources";
    ::mkdir(resources.c_str(), 0700);
    ::mkdir((resources + "/drummers").c_str(), 0700);
    std::string clicks = mRoot + "/clicks";
    ::mkdir(clicks.c_str(), 0700);
    WriteBytes(clicks + "/click.pdp", "c");
    WriteBytes(clicks + "/bell.pdp", "b");
    // The metronome sounds are packed into one archive, so the search has to look inside
    // metronomes.dat, while drum packs are found as plain files in a folder.
    ASSERT_TRUE(PackFolderToArchive(clicks + "/", resources + "/metronomes.dat", true));
    WriteBytes(resources + "/drummers/rock.qfd", "drums");

    // The search paths are set up after the resources are in place and before the first search.
    DPath::InitSearchPaths();
    DString path;
    EXPECT_TRUE(DPath::FindMetronome("click", path));
    // The result is a full path into the archive, with the extension added to the name that was
    // asked for.
    EXPECT_EQ(path, DString(resources + "/metronomes.dat?click.pdp"));
    EXPECT_FALSE(DPath::FindMetronome("missing", path));
    DStringList names;
    EXPECT_TRUE(DPath::ListMetronomes(names));
    // Listed names carry neither folder nor extension and come in alphabetical order, although
    // click was written first.
    EXPECT_EQ(names, (DStringList{"bell", "click"}));
    EXPECT_TRUE(DPath::FindDrumPack("rock", path));
    EXPECT_EQ(path, DString(resources + "/drummers/rock.qfd"));

    std::string extra = mRoot + "/extra";
    ::mkdir(extra.c_str(), 0700);
    WriteBytes(extra + "/jazz.qfd", "j");
    DPath::AddGroovecrateFolder(extra + "/");
    DPath::AddGroovecrateFolder(mRoot + "/missing/");
    // The missing folder was added last, yet the last entry is still extra/: folders that don't
    // exist are left out.
    EXPECT_EQ(DSearchPath::Get("Groovecrates").Folders().back(), DString(extra + "/"));
    EXPECT_TRUE(DPath::FindDrumPack("jazz", path));
    // Both folders hold a match for the wildcard. The resources folder was there first, so
    // rock.qfd wins over jazz.qfd: the order of the folders is the order of the search.
    EXPECT_EQ(DSearchPath::Get("Groovecrates").Find("*.qfd"),
              DString(resources + "/drummers/rock.qfd"));
    // Search paths are shared by name and would outlast this test. After DeleteAll, Get gives an
    // empty one under the same name.
    DSearchPath::DeleteAll();
    EXPECT_TRUE(DSearchPath::Get("Groovecrates").Folders().empty());
}

}  // namespace
}  // namespace quillfen
