/*
 * Checks which addresses count as browsable and how OpenURL hands one to the system's opener. The
 * tests that start an opener put a scripted xdg-open in a scratch folder and point PATH at it, so
 * the real one stays out of play. OpenURL's result tells only whether an opener was started; a
 * failure after that reaches the handler set with SetOpenURLFailureHandler, so the tests wait for
 * files or reports.
 */
#include "core/DOpenURL.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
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
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/lm_openurl_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string record = dir + "/args";
    {
        // The enclosing braces close the script before it is used: its text is then on disk, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(dir + "/xdg-open");
        // The arguments go to a ".part" file that is then renamed, so the polling loop below can't
        // read a half-written record.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record
               << ".part\nmv " << record << ".part " << record << "\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (dir + ":" + savedPath).c_str(), 1);

    // The &, $(, ) and ; would each mean something to a shell, while %20 keeps the address free of
    // spaces and so browsable.
    const DString url = "http://example.invalid/x?a=1&b=$(touch%20" + dir + "/pwned);c";
    EXPECT_TRUE(OpenURL(url));
    EXPECT_FALSE(OpenURL("file:///etc/passwd"));
    setenv("PATH", savedPath.c_str(), 1);

    std::string seen;
    // The opener runs on its own and may finish after OpenURL has returned. The loop waits up to
    // 1000 times 5 ms, about five seconds.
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

// Where no browser can be started the opener fails (xdg-open ends with status 3), or is not
// there at all: either way the program hears of it with the address, to tell the user.
TEST(OpenURL, AnOpenerThatFailsOrIsMissingIsReportedWithTheAddress) {
    char folder[] = "/tmp/lm_openurl_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    {
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";

    // The handler may run on another thread, so the mutex guards the list of reports.
    std::mutex lock;
    std::condition_variable wake;
    std::vector<DString> reported;
    SetOpenURLFailureHandler([&](const DString& url) {
        std::lock_guard<std::mutex> guard(lock);
        reported.push_back(url);
        wake.notify_all();
    });
    const DString failing = "http://example.invalid/help/more?topic=3";
    setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
    EXPECT_TRUE(OpenURL(failing)) << "started: its failure comes later";
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a report that came before the wait began, as well as spurious
        // wakeups.
        EXPECT_TRUE(
            wake.wait_for(guard, std::chrono::seconds(10), [&] { return !reported.empty(); }));
    }
    // No opener on the path at all: told at once.
    const DString missing = "https://example.invalid/drums";
    // PATH now holds the scratch folder alone; with the old PATH behind it, an installed xdg-open
    // would be found once the script is gone.
    setenv("PATH", dir.c_str(), 1);
    std::remove((dir + "/xdg-open").c_str());
    EXPECT_FALSE(OpenURL(missing));
    setenv("PATH", savedPath.c_str(), 1);
    // The handler refers to locals of this test, so it must be unset before they go out of scope.
    SetOpenURLFailureHandler(nullptr);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(reported, (std::vector<DString>{failing, missing}));
    }
    rmdir(folder);
}

}  // namespace
}  // namespace quillfen
