// The identity texts and the version block the program file carries.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/DApplication.h"
#include "ui/dialogs/DIdentity.h"

using namespace quillfen;

namespace {

class NamedApplication : public DApplication {
public:
    NamedApplication() : DApplication("named") {}
    DString ApplicationName() const override { return "LutemillQ7"; }
    DString Version() const override { return "2.6.5.3383"; }
    DString BuildNumber() const override { return "3383"; }
};

}  // namespace

TEST(Identity, TextsOfTheApplicationAndWithoutOne) {
    EXPECT_EQ(DIdentity::CompanyName(), "Quillfen Labs");
    EXPECT_EQ(DIdentity::UserAgentText(nullptr), "0_0_0");
    NamedApplication application;
    EXPECT_EQ(DIdentity::UserAgentText(&application), "LutemillQ7_2.6.5.3383_3383");
    EXPECT_EQ(DIdentity::ApplicationBuild(&application), "3383");
}

TEST(Identity, TheVersionBlockOfAProgramFileAndOfOtherFiles) {
    // This test program links the block in, as the program does.
    const auto own = DIdentity::ReadVersionBlock("/proc/self/exe");
    EXPECT_EQ(own.productName, "Lutemill");
    EXPECT_EQ(own.productVersion, "2.6.5");
    EXPECT_EQ(own.fileVersion, "2.6.5.3383");
    EXPECT_EQ(own.privateBuild, "3383");
    EXPECT_EQ(own.major, 2);
    EXPECT_EQ(own.minor, 6);
    EXPECT_EQ(own.build, 5);
    EXPECT_EQ(own.revision, 3383);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-identity-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // A block that starts near the end of a read slice, with a short file version.
    std::string marker = ":KCOLBNOISREVML";
    marker.assign(marker.rbegin(), marker.rend());
    std::string bytes(65536 - 7, 'x');
    bytes += marker + std::string(1, '\0') + "FileVersion=1.2" + std::string(2, '\0');
    std::ofstream(folder / "short.bin", std::ios::binary) << bytes;
    const auto shortVersion = DIdentity::ReadVersionBlock((folder / "short.bin").string());
    EXPECT_EQ(shortVersion.fileVersion, "1.2");
    EXPECT_EQ(shortVersion.major, 1);
    EXPECT_EQ(shortVersion.minor, 2);
    EXPECT_EQ(shortVersion.build, 0);
    EXPECT_EQ(shortVersion.revision, 0);
    EXPECT_TRUE(shortVersion.productName.empty());

    // Without a block, missing, a folder or a FIFO: the empty record (a FIFO is never opened,
    // which would wait for a writer).
    std::ofstream(folder / "plain.txt") << "no block here";
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const char* name : {"plain.txt", "missing", "", "fifo"}) {
        SCOPED_TRACE(name);
        const auto record = DIdentity::ReadVersionBlock((folder / name).string());
        EXPECT_TRUE(record.fileVersion.empty());
        EXPECT_EQ(record.major, 0);
    }
    std::filesystem::remove_all(folder);
}
