/*
 * Checks how DPath turns messages into meta text and back, and what it makes of text it can't
 * parse. Reading from a path answers bad text with a marker message, while reading from a stream
 * throws, so the tests feed the same kind of input to both. The last two tests follow meta data in
 * use: a drum pack's display name, and folder preferences kept in the DPreferences node. Files are
 * made below the fixture's mRoot.
 */
#include <memory>

#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DMemoryStream.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/tests/StorageTestSupport.h"

namespace quillfen {
namespace {

using storagetest::WriteBytes;

class DPathMessagesTest : public storagetest::StorageTest {};

TEST_F(DPathMessagesTest, MessagesRoundTripAsMetaText) {
    auto message = DMessage::Make(0);
    message->AddString("name", "Verse riff");
    message->AddInt64("tempo", 120000);
    message->AddFloat("level", 0.75f);
    std::string path = mRoot + "/riff.meta";
    ASSERT_TRUE(DPath::MessageToPath(path, message));
    DMessagePtr back = DPath::MessageFromPath(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->What(), 0);
    DString name;
    int64_t tempo = 0;
    float level = 0;
    EXPECT_TRUE(back->FindString("name", name));
    EXPECT_EQ(name, DString("Verse riff"));
    EXPECT_TRUE(back->FindInt64("tempo", tempo));
    EXPECT_EQ(tempo, 120000);
    EXPECT_TRUE(back->FindFloat("level", level));
    EXPECT_FLOAT_EQ(level, 0.75f);

    std::string text = "\"a\":1\n\"b\":\"two\"\n";
    DMemoryStream stream(text.data(), text.size());
    // The first line, "a":1 with its newline, is 6 bytes long, so reading starts at "b" and "a"
    // must be absent.
    stream.Seek(6, DStream::kFromStart);  // from the current position on
    DMessagePtr fromStream = DPath::MessageFromStream(stream);
    EXPECT_FALSE(fromStream->HasItem("a"));
    EXPECT_TRUE(fromStream->HasItem("b"));
}

TEST_F(DPathMessagesTest, BadMetaTextIsReportedNotTrusted) {
    std::string path = mRoot + "/bad.meta";
    // The colon after "key" is left out, which makes the whole text bad even though the item after
    // it is well formed.
    WriteBytes(path, "\"key\" 12 \"other\":3\n");
    DMessagePtr bad = DPath::MessageFromPath(path);
    ASSERT_TRUE(bad);
    // A What() of 1 marks bad meta data, where a good file gives 0; the "badmetadata" item names
    // the file. Callers have to check this, since no exception is thrown.
    EXPECT_EQ(bad->What(), 1);
    DString named;
    EXPECT_TRUE(bad->FindString("badmetadata", named));
    EXPECT_EQ(named, DString(path));
    EXPECT_TRUE(Logged("DException caught"));

    std::string text = "\"key\" 12\n";
    DMemoryStream stream(text.data(), text.size());
    try {
        DPath::MessageFromStream(stream);
        ADD_FAILURE() << "no exception";
    } catch (const DException& e) {
        EXPECT_EQ(e.Text(), DString("DPath::MessageFromStream bad meta data found in memory"));
        EXPECT_EQ(e.Code(), -1);
    }
    // A missing file does throw, unlike a file with bad text.
    EXPECT_THROW(DPath::MessageFromPath(mRoot + "/missing.meta"), DException);
}

TEST_F(DPathMessagesTest, ZeroBytesAndCutFilesAreBadNotShort) {
    // A zero byte used to end the text there: the items after it were lost without a word.
    const std::string texts[] = {std::string("\"a\":1\n\0\n\"b\":2\n", 14), "\"a\":1\n\"b\":\"cut"};
    // The first text is built with its length, 6 + 1 + 1 + 6 = 14 bytes, because a plain literal
    // would end at the zero byte. The second breaks off inside a quoted string.
    for (const std::string& text : texts) {
        std::string path = mRoot + "/cut.meta";
        WriteBytes(path, text);
        DMessagePtr read = DPath::MessageFromPath(path);
        EXPECT_EQ(read->What(), 1) << text;
        EXPECT_TRUE(read->HasItem("badmetadata")) << text;
        DMemoryStream stream(text.data(), text.size());
        EXPECT_THROW(DPath::MessageFromStream(stream), DException) << text;
    }
}

TEST_F(DPathMessagesTest, DrumNameComesFromTheDescriptor) {
    std::string packs = mRoot + "/packs";
    ::mkdir(packs.c_str(), 0700);
    std::string named = mRoot + "/named";
    ::mkdir(named.c_str(), 0700);
    // The name in drum.meta wins over the archive's file name, so jazz.qfd is shown as "Brushed
    // Jazz". The pack without a descriptor falls back to its file name less the extension.
    WriteBytes(named + "/drum.meta", "\"name\":\"Brushed Jazz\"\n");
    WriteBytes(named + "/loop.rx2", "rex");
    ASSERT_TRUE(PackFolderToArchive(named + "/", packs + "/jazz.qfd", true));
    std::string plain = mRoot + "/plain";
    ::mkdir(plain.c_str(), 0700);
    WriteBytes(plain + "/loop.rx2", "rex");
    ASSERT_TRUE(PackFolderToArchive(plain + "/", packs + "/Rock Kit.qfd", true));
    EXPECT_EQ(DPath::DrumName(packs + "/jazz.qfd"), DString("Brushed Jazz"));
    EXPECT_EQ(DPath::DrumName(packs + "/Rock Kit.qfd"), DString("Rock Kit"));
    EXPECT_EQ(DPath::DrumName(packs + "/missing.qfd"), DString());
}

TEST_F(DPathMessagesTest, FolderPreferencesLiveInThePreferencesNode) {
    DPreferences* preferences = DPreferences::Create("Quillfen Labs", "LutemillQ7");
    ASSERT_TRUE(preferences);
    std::string chosen = mRoot + "/chosen";
    ::mkdir(chosen.c_str(), 0755);
    auto set = DMessage::Make(8);
    set->AddString("TempPath", chosen);
    preferences->Save(*set);
    // Asking for the path adds LutemillTempData to the chosen folder and writes the result back to
    // the preference.
    EXPECT_EQ(DPath::TemporaryItemsPath(), DString(chosen + "/LutemillTempData/"));
    DString saved;
    EXPECT_TRUE(preferences->GetMessage()->FindString("TempPath", saved));
    EXPECT_EQ(saved, DString(chosen + "/LutemillTempData/"));
    DPath::ClearTempPathPreference();
    // Clearing leaves the item in place with an empty value, so FindString still succeeds.
    EXPECT_TRUE(preferences->GetMessage()->FindString("TempPath", saved));
    EXPECT_EQ(saved, DString());
}

}  // namespace
}  // namespace quillfen
