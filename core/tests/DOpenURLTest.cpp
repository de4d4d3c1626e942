#include "core/DOpenURL.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillfen {
namespace {

TEST(OpenURL, OnlyPlainWebAddressesAreBrowsable) {
    struct Case {
        const char* url;
        bool browsable;
    } cases[] = {
        {"http://example.invalid/guide/index.php", true},
        {"HTTPS://example.invalid/?slug=&action=user.icon&data=a%20b", true},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"example.invalid", false},
        {"http://example.invalid/a b", false},
        {"http://example.invalid/\n--new-window", false},
        {"http://example.invalid/\x7f", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBrowsableURL(c.url), c.browsable) << c.url;
}

// A stand-in opener on PATH records the arguments it was given: the address must arrive as one
// argument, unchanged, with no shell in between.
TEST(OpenURL, HandsTheAddressToTheOpenerAsOneArgument) {
    char folder[] = "/tmp/lm_openurl_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string record = dir + "/args";
    {
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record
               << ".part\nmv " << record << ".part " << record << "\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (dir + ":" + savedPath).c_str(), 1);

    const DString url = "http://example.invalid/x?a=1&b=$(touch%20" + dir + "/pwned);c";
    EXPECT_TRUE(OpenURL(url));
    EXPECT_FALSE(OpenURL("file:///etc/passwd"));
    setenv("PATH", savedPath.c_str(), 1);

    std::string seen;
    for (int i = 0; i < 1000 && seen.empty(); ++i) {
        std::ifstream in(record);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            seen = text.str();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(seen, std::string(url) + "\n");
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    std::remove(record.c_str());
    std::remove((dir + "/xdg-open").c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace quillfen
