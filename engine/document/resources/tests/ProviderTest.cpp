/*
 * Runs archives, providers and caches against real files. Word, Entry and GoodArchive assemble
 * archive bytes by hand, so a damaged variant is wrong in a known place; the fixture writes them
 * into a folder named after the running test and removes it afterwards. The last test also reads
 * data kept in the source tree.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/document/resources/Provider.h"
#include "engine/editor/graphics/Bitmap.h"

namespace Vosk::Application::Res {
namespace {

namespace fs = std::filesystem;

// The inverse of ReadWord: 60 becomes 3C 00 00 00. The braces build the string from single chars,
// so its zero bytes are kept.
std::string Word(std::uint32_t v) {
  return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)};
}

std::string Entry(const std::string& name, std::uint32_t offset, std::uint32_t size) {
  return name + std::string(1, '\0') + Word(offset) + Word(size);
}

class ResourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("edkit_res_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // Lets the name include a folder, as in ui.PAK/Main.xml.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a reader opens the file.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

// Header, an index of Main.xml (60, 10) and Knob.tga (70, 10), and data up to byte 80.
std::string GoodArchive() {
  std::string a = "VOSPAK" + Word(1) + Word(2) + Entry("Main.xml", 60, 10);
  a += Entry("Knob.tga", 70, 10);
  // Each entry takes 8 + 1 + 4 + 4 = 17 bytes, so the index ends at 14 + 34 = 48; padding up to 60
  // makes the stored offsets true.
  a.resize(60, '.');
  return a + "0123456789" + "abcdefghij";
}

TEST_F(ResourceFiles, ArchivesReadTheirIndexAndRefuseDamagedOnes) {
  Archive good(Write("good.pak", GoodArchive()));
  ASSERT_TRUE(good.IsValid());
  std::istream* stream = nullptr;
  unsigned size = 0;
  ASSERT_TRUE(good.Seek("Main.xml", stream, size));
  EXPECT_EQ(stream->tellg(), 60);
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(good.Seek("main.xml", stream, size));

  // The header and two 10-byte entries make 34 bytes; padded to 40, the file has room for (40 -
  // 14) / 10 = 2 entries, just enough.
  std::string later = "VOSPAK" + Word(1) + Word(2) + Entry("A", 30, 1) + Entry("A", 31, 2);
  later.resize(40, 'x');
  Archive duplicate(Write("dup.pak", later));
  ASSERT_TRUE(duplicate.Seek("A", stream, size));
  EXPECT_EQ(stream->tellg(), 31);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string version2 = GoodArchive();
  version2[6] = 2;
  std::string magic = GoodArchive();
  magic[0] = 'W';
  // The file is 24 bytes, room for one smallest entry, so this count is refused before the loop.
  std::string countTooLarge = "VOSPAK" + Word(1) + Word(0x7FFFFFFF) + Entry("A", 0, 1);
  std::string pastEnd = "VOSPAK" + Word(1) + Word(1) + Entry("A", 20, 0xFFFFFFF0u);
  // In 32 bits this end would wrap to 0x10, inside the 24-byte file; the 64-bit sum exposes it.
  std::string wrapping = "VOSPAK" + Word(1) + Word(1) + Entry("A", 0xFFFFFFF0u, 0x20);
  // This case and the empty name both stop at the count bound: 30 bytes leave room for one
  // smallest entry where two are claimed, and 23 bytes for none where one is.
  std::string cut = GoodArchive().substr(0, 30);
  std::string emptyName = "VOSPAK" + Word(1) + Word(1) + Entry("", 0, 1);
  for (const Case& c :
       {Case{"version 2", version2}, Case{"magic", magic}, Case{"count", countTooLarge},
        Case{"past the end", pastEnd}, Case{"wrapping", wrapping}, Case{"short index", cut},
        Case{"empty name", emptyName}}) {
    Archive bad(Write("bad.pak", c.bytes));
    EXPECT_FALSE(bad.IsValid()) << c.what;
    EXPECT_TRUE(bad.Names().empty()) << c.what;
    EXPECT_FALSE(bad.Seek("Main.xml", stream, size)) << c.what;
  }
  EXPECT_FALSE(Archive((dir_ / "missing.pak").string()).IsValid());
}

TEST_F(ResourceFiles, SourcesAnswerByExtensionAndFoldersOnlyPlainNames) {
  const std::string pak = Write("ui.pak", GoodArchive());
  Provider archived;
  archived.AddArchive(pak);
  archived.AddArchive(pak);
  std::string path = "unchanged";
  Archive* archive = nullptr;
  // Find succeeds although the archive has no such entry, because only Seek consults the index.
  EXPECT_TRUE(archived.Find("Anything.tga", path, archive));
  EXPECT_NE(archive, nullptr);
  EXPECT_EQ(path, "unchanged");

  Write("ui.PAK/Main.xml", "<Layout/>");
  // Lies beside the folder source, so ../secret.txt names a real file and only the name check
  // turns it down.
  Write("secret.txt", "no");
  Provider folder;
  folder.AddArchive((dir_ / "ui.PAK").string());
  EXPECT_TRUE(folder.Find("Main.xml", path, archive));
  EXPECT_EQ(archive, nullptr);
  EXPECT_EQ(path, (dir_ / "ui.PAK").string() + "/Main.xml");
  for (const char* refused : {"../secret.txt", "/etc/passwd", "sub/Main.xml", "..", "Missing.xml"})
    EXPECT_FALSE(folder.Find(refused, path, archive)) << refused;

  EXPECT_EQ(Provider::FileExtension("a/b.c.pak"), "pak");
  EXPECT_EQ(Provider::FileExtension("noext"), "");
}

TEST_F(ResourceFiles, CachesCountReferencesAndLoadFromBothSources) {
  Write("res/Main.xml", "<Layout><Group/></Layout>");
  Write("res/Broken.xml", "<Layout><Group>");
  CachedProvider provider;
  provider.AddArchive((dir_ / "res").string());
  XmlDocumentCache& docs = provider.Documents();
  TiXmlDocument* first = docs.Acquire("Main.xml");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->RootElement(), nullptr);
  // Raises the count to two, so the first Release of this object keeps it and the second deletes
  // it; first must not be used after that.
  EXPECT_EQ(docs.Acquire("Main.xml"), first);
  TiXmlDocument other;
  docs.Release(&other);  // not cached: nothing happens
  docs.Release(first);
  EXPECT_EQ(docs.Size(), 1u);
  docs.Release(first);
  EXPECT_EQ(docs.Size(), 0u);
  ASSERT_NE(docs.Acquire("Main.xml"), nullptr);
  EXPECT_EQ(docs.Size(), 1u);
  // A file that does not parse is an empty document, cached all the same.
  TiXmlDocument* broken = docs.Acquire("Broken.xml");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->RootElement(), nullptr);
  EXPECT_EQ(docs.Acquire("Nothing.xml"), nullptr);

  // Images and fonts from an archive (the data tools/editor draws) and from a folder.
  CachedProvider packed;
  packed.AddArchive(std::string(LM_SOURCE_DIR) + "/engine/editor/widgets/tests/data/ui.pak");
  Graphics::Bitmap* knob = packed.Images().Acquire("Knob.tga");
  ASSERT_NE(knob, nullptr);
  EXPECT_EQ(knob->Size(), Graphics::BasicPoint<int>(20, 640));
  // Find hands over the archive for any name; Seek then fails and Acquire returns null without
  // caching anything.
  EXPECT_EQ(packed.Images().Acquire("Missing.tga"), nullptr);
  TiXmlDocument* layout = packed.Documents().Acquire("Main.xml");
  ASSERT_NE(layout, nullptr);
  EXPECT_STREQ(layout->RootElement()->Value(), "Layout");

  CachedProvider data;
  data.AddArchive(std::string(LM_SOURCE_DIR) + "/engine/editor/widgets/tests/data");
  Graphics::BitmapFont* font = data.Fonts().Acquire("Font.tgz");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->MeasureText("ab", 0), Graphics::BasicPoint<int>(12, 8));
  // Caches still holding objects free them with the provider.
}

}  // namespace
}  // namespace Vosk::Application::Res
