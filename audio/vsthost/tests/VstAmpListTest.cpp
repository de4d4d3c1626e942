/*
 * Checks how a folder of plug-in files becomes the amp menu: which files are found, what they are
 * called and which folder is looked in. The tests build a throwaway folder tree or pass plain
 * paths, call a static function of VstAmpList and compare what comes back. Scan fills two lists
 * side by side, so names[i] belongs to files[i] up to the naming limit, and the fixed menu entries
 * follow the last plug-in name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/vsthost/DVstAmpList.h"
#include "core/DPath.h"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

struct AmpFolder {
    AmpFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(testing::TempDir()) / ("vstamps_" + std::string(info->name()));
        // A run that was cut short may have left files here, and a stray .so would change the
        // expected lists.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~AmpFolder() { fs::remove_all(path); }
    void Touch(const std::string& relative) {
        fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative) << "x";
    }
    DString Folder() const { return path.string(); }
    fs::path path;
};

// These go into names alone, so names is three longer than files while no file is left unnamed.
const DStringList kSpecialEntries = {"*Get More Amps*", "*Refresh List*", "*Set Plugin Path*"};

}  // namespace

TEST(VstAmpList, ListedNamesThenOtherNamesInPathOrderThenTheSpecialEntries) {
    AmpFolder folder;
    folder.Touch("Emberamp.so");
    folder.Touch("more/Zeta-vst.so");
    folder.Touch("more/alpha.plugin.so");
    folder.Touch("readme.txt");
    DMessage ampList;
    ampList.AddString("Emberamp.so", "Ember Amp");
    // Keyed by the leaf with its extension: a base name alone matches nothing.
    ampList.AddString("Zeta-vst", "Not this");

    DStringList files, names;
    VstAmpList::Scan(folder.Folder(), &ampList, files, names);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(DPath::LeafName(files[0]), "Emberamp.so");
    // Path order is byte order: upper case sorts before lower case.
    EXPECT_EQ(DPath::LeafName(files[1]), "Zeta-vst.so");
    EXPECT_EQ(DPath::LeafName(files[2]), "alpha.plugin.so");
    // Without a match in the amp list a name is "other." plus the leaf less its last extension
    // only, so alpha.plugin.so gives other.alpha.plugin.
    DStringList expected = {"Ember Amp", "other.Zeta-vst", "other.alpha.plugin"};
    expected.insert(expected.end(), kSpecialEntries.begin(), kSpecialEntries.end());
    EXPECT_EQ(names, expected);

    // No amp list: every file is an "other." name.
    VstAmpList::Scan(folder.Folder(), nullptr, files, names);
    EXPECT_EQ(names[0], "other.Emberamp");
}

TEST(VstAmpList, FoldersNearTheRootAreRefusedAndScanNothing) {
    const std::pair<const char*, bool> cases[] = {
        {"/", false},        {"", false},          {"/usr", false},        {"//usr//", false},
        {"/usr/lib", false}, {"/usr/lib/", false}, {"/usr/lib/vst", true}, {"/home/me/.vst", true},
        {"/opt/lib", true},
    };
    for (const auto& [folder, sane] : cases)
        EXPECT_EQ(VstAmpList::FolderIsSane(folder), sane) << folder;

    // Filled beforehand to show that a refused folder still replaces both lists.
    DStringList files = {"stale"}, names = {"stale"};
    VstAmpList::Scan("/usr", nullptr, files, names);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(names, kSpecialEntries);
}

TEST(VstAmpList, OnlyTheFirst400FilesGetNames) {
    AmpFolder folder;
    // Starting at 1000 keeps the numbers at four digits, so byte order equals numeric order: file
    // 399 is amp1399, and amp1400 is found but gets no name.
    for (int i = 0; i < 401; ++i) folder.Touch("amp" + std::to_string(1000 + i) + ".so");
    DStringList files, names;
    VstAmpList::Scan(folder.Folder(), nullptr, files, names);
    EXPECT_EQ(files.size(), 401u);
    ASSERT_EQ(names.size(), 403u);
    EXPECT_EQ(names[399], "other.amp1399");
    EXPECT_EQ(names[400], "*Get More Amps*");
}

TEST(VstAmpList, TheFolderIsThePreferenceElseTheUsersElseTheSystemsOne) {
    AmpFolder home;
    const DString stored = "/somewhere/else";
    EXPECT_EQ(VstAmpList::PluginFolder(&stored, home.Folder()), stored);
    EXPECT_EQ(VstAmpList::PluginFolder(nullptr, home.Folder()), "/usr/lib/vst");
    fs::create_directories(home.path / ".vst");
    EXPECT_EQ(VstAmpList::PluginFolder(nullptr, home.Folder()), home.Folder() + "/.vst");
}
