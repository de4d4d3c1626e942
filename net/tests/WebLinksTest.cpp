/*
 * Checks the web addresses the program builds, the conversion between the forms of a user icon
 * reference, the developer file that redirects endpoints, and the question asked before a browser
 * is launched. The fixture's tests work on settings that outlive a single test: the developer file
 * override and the link user name. Each starts with the override off and an empty file of its own,
 * and both settings are reset at its end. The dialog test needs none of this; it swaps PATH for a
 * folder of its own and reads back what the opener there recorded.
 */
#include "net/DWebLinks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/DAppUser.h"
#include "core/DLog.h"
#include "net/tests/NetTestSupport.h"

namespace quillfen {
namespace {

class WebLinksTest : public ::testing::Test {
protected:
    // mkstemp fills in the X's in place, hence the writable array and the copy into config only
    // afterwards. The descriptor is closed at once because the file is later written and read by
    // its path.
    void SetUp() override {
        char name[] = "/tmp/lm_devconfig_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        config = name;
        SetDeveloperConfigOverride(config, false);
    }
    void TearDown() override {
        ClearDeveloperConfigOverride();
        SetLinkUserName("");
        std::remove(config.c_str());
    }
    // The temporary stream truncates the old contents and closes at the end of the statement, so
    // the new text is on disk before the next endpoint is asked for.
    void WriteConfig(const std::string& text) { std::ofstream(config) << text; }

    std::string config;
};

TEST_F(WebLinksTest, AddressesFromTheDefaultEndpoints) {
    const DString web = "http://" + WebHostName();
    const DString community = "http://" + CommunityHost();
    struct Case {
        DString got;
        DString expected;
    } cases[] = {
        {WebSiteURL(), web},
        {GuideURL(), web + "/guide/index.php"},
        {LaunchPageURL(), web + "/LutemillLaunch/"},
        {DrummersURL(), web + "/store/drummers"},
        {AmpsURL(), web + "/store/amps"},
        {CreatorURL(), web + "/store/creator"},
        {PasswordResetURL(), web + "/store/index.php?main_page=password_forgotten"},
        {HelpTopicURL(8), web + "/guide/index.php/Lutemill/SongLayers"},
        {HelpTopicURL(1), web + "/guide/index.php/Lutemill"},
        {HelpTopicURL(11), web + "/guide/index.php/Lutemill/About"},
        {HelpTopicURL(12), web + "/guide/index.php"},
        {HelpTopicURL(0), web + "/guide/index.php"},
        {AirsongPageURL(), CommunityHost() + "/airsonger"},
        {UserIconURL("ann"), community + "/net.services.lutemill/?slug=&action=user.icon&data=ann"},
        {UserProfileURL("ann", ""),
         community + "/net.services.lutemill/?slug=&action=user.profile&data=ann"},
        {UserProfileURL("ann", "s1"),
         community + "/net.services.lutemill/?slug=s1&action=user.profile&data=ann"},
        {DrumSearchURL(), "http://" + TrackerHost() + "/drumserver/search"},
        {DrumGetURL(), "http://" + TrackerHost() + "/drumserver/get"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(TrackerPort(), 9942);
    EXPECT_EQ(AirsongerPort(), 55001);
    // The expected addresses above are built from these same host names, so an empty host would
    // match itself there; only these checks catch it.
    EXPECT_FALSE(WebHostName().empty());
    EXPECT_FALSE(TrackerHost().empty());
}

// Names and values go into addresses percent-encoded: nothing can add query items or paths.
TEST_F(WebLinksTest, NamesArePercentEncoded) {
    const DString community = "http://" + CommunityHost() + "/net.services.lutemill/?";
    // The "&", "=" and "/" in the name become %26, %3D and %2F, so "&action=x" stays part of the
    // data value instead of becoming a second action item. Dots pass unchanged.
    EXPECT_EQ(UserIconURL("a b&action=x/../y"),
              community + "slug=&action=user.icon&data=a%20b%26action%3Dx%2F..%2Fy");
    EXPECT_EQ(NetServicesPageURL("collab.page", "http://h/p?q=1", "s&t"),
              community + "slug=s%26t&action=collab.page&data=http%3A%2F%2Fh%2Fp%3Fq%3D1");
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("\xC3\xA9\n"), "%C3%A9%0A");
    EXPECT_EQ(PercentDecode(PercentEncode("x y/%z\xff")), "x y/%z\xff");
    // An escape cut short is kept as it stands, neither dropped nor read past the end.
    EXPECT_EQ(PercentDecode("%4"), "%4");
    // An empty name stands for the link user name, so the address carries "me too", encoded like
    // any other name.
    SetLinkUserName("me too");
    EXPECT_EQ(UserIconURL(""), community + "slug=&action=user.icon&data=me%20too");
}

TEST_F(WebLinksTest, UserIconReferencesConvert) {
    const DString user = "Ann Lee";
    const DString url = UserIconURL(user);
    // The node path holds the name decoded, with its space, while the address holds it as
    // Ann%20Lee.
    EXPECT_EQ(UserIconNodePath(url), ".net.path.usericon.Ann Lee");
    EXPECT_EQ(IconReferenceUserName(UserIconNodePath(url)), user);
    EXPECT_EQ(IconReferenceUserName(url), user);
    EXPECT_EQ(UserIconURLFrom(".net.path.usericon.Ann Lee"), url);
    EXPECT_EQ(UserIconURLFrom(url), url);
    // An address on another host with a "user" item is rewritten to the program's own icon address
    // for that user.
    EXPECT_EQ(UserIconURLFrom("http://h/x?user=bob"), UserIconURL("bob"));
    // A bare word is neither a node path nor an address: its user name reads as "none", yet
    // UserIconURLFrom hands it back unchanged.
    EXPECT_EQ(IconReferenceUserName("bob"), "none");
    EXPECT_EQ(UserIconURLFrom("bob"), "bob");
    EXPECT_EQ(UserIconNodePath("bob"), ".net.path.usericon.none");
    EXPECT_EQ(UserIconURLFrom("http://h/x"), "http://h/x");
    EXPECT_EQ(UserIconURLFrom("http://h/x?other=1"), "http://h/x?other=1");
}

// The developer file redirects the endpoints only while its setting is on, and says so in the
// log; a broken file gives the defaults.
TEST_F(WebLinksTest, DeveloperConfigurationOnlyWhenEnabled) {
    WriteConfig(
        "\"linkport\":10000\n\"tracker\":\"127.0.0.1\"\n\"hostname\":\"dev.invalid\"\n"
        "\"airsongerport\":4000\n");
    EXPECT_EQ(TrackerPort(), 9942);
    EXPECT_NE(TrackerHost(), "127.0.0.1");

    std::vector<std::string> log;
    // The sink gets its state through the void pointer, here the local vector, so it must be unset
    // before the vector goes out of scope.
    SetLogSink([](const char* entry,
                  void* self) { static_cast<std::vector<std::string>*>(self)->push_back(entry); },
               &log);
    SetDeveloperConfigOverride(config, true);
    EXPECT_EQ(TrackerPort(), 10000);
    EXPECT_EQ(TrackerHost(), "127.0.0.1");
    EXPECT_EQ(WebSiteURL(), "http://dev.invalid");
    EXPECT_EQ(AirsongerPort(), 4000);
    SetLogSink(nullptr, nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find(config), std::string::npos);

    // The override is not set again, so the getter has to notice the rewritten file: the port
    // falls from 10000 back to the default.
    WriteConfig("\"linkport\": \"unterminated\n");
    EXPECT_EQ(TrackerPort(), 9942);
    SetDeveloperConfigOverride(config + ".missing", true);
    EXPECT_EQ(TrackerPort(), 9942);
}

// The launch question: "Launch Browser" with the caller's text; Yes hands the address to the
// browser (a stand-in opener on PATH records it), No opens nothing, a browser that cannot be
// started leaves the user the address to open by hand, and an address that is no web page is
// never offered.
TEST(LaunchBrowserDialog, AsksThenOpensOnlyOnYes) {
    char folder[] = "/tmp/lm_launchbrowser_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder, record = dir + "/opened", empty = dir + "/none";
    {
        std::ofstream script(dir + "/xdg-open");
        // Writes each argument on a line of its own, so an address split in two or an extra
        // argument would show as a further line.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << record << "\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);
    // With this empty folder as the whole PATH, no opener is found even on a machine that has one.
    mkdir(empty.c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    // Copied, since the setenv calls below may invalidate the pointer getenv returned.
    const std::string savedPath = oldPath ? oldPath : "";
    auto openedPages = [&] {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    const DString page = "https://news.test/a?b=1&c=d e";
    const DString plain = "https://news.test/a?b=1";
    const DString manual = "If the browser didn't open, please manually open ";
    const struct Case {
        const char* name;
        DString url;
        int answer;
        bool browser;  // an opener on the search path
        bool asked;    // the Yes/No question was shown
        bool opened;   // what the function answers, and whether the page reached the opener
        bool toldToOpenByHand;
    } cases[] = {
        {"yes", plain, kAnswerYes, true, true, true, false},
        {"no", plain, kAnswerNo, true, true, false, false},
        {"yes, no browser", plain, kAnswerYes, false, true, false, true},
        {"a file", "file:///etc/passwd", kAnswerYes, true, false, false, false},
        {"a space", page, kAnswerYes, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(record.c_str());
        DRecordingUser user;
        user.QueueAnswer(c.answer);
        setenv("PATH", (c.browser ? dir : empty).c_str(), 1);
        const bool opened = ShowLaunchBrowserDialog("A new version is out.", c.url, &user);
        // Restored before any check, so an assertion that leaves the test early cannot leave PATH
        // changed.
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(opened, c.opened);
        const auto asked = user.Asked();
        // The flags add up to the number of dialogs: "yes, no browser" expects 1 + 1 = 2, "a file"
        // expects 0. Stopping here on a mismatch keeps the indexing below within range.
        ASSERT_EQ(asked.size(), size_t(c.asked) + size_t(c.toldToOpenByHand));
        if (c.asked) {
            EXPECT_EQ(asked[0].kind, kDialogYesNo);
            EXPECT_EQ(asked[0].caption, "Launch Browser");
            EXPECT_EQ(asked[0].text, "A new version is out.");
        }
        if (c.toldToOpenByHand) {
            EXPECT_EQ(asked[1].kind, kDialogInformation);
            EXPECT_EQ(asked[1].text, manual + c.url);
        }
        if (c.opened) {
            EXPECT_TRUE(nettest::Eventually([&] { return !openedPages().empty(); }));
            EXPECT_EQ(openedPages(), std::vector<std::string>{std::string(c.url)});
        } else {
            // The opener runs in a process of its own: give a wrong one time to write.
            usleep(100000);
            EXPECT_TRUE(openedPages().empty());
        }
    }

    // Without a user given, the program's user is asked; without one, nobody is and nothing opens.
    DRecordingUser programUser;
    // PATH is the real one again, so a Yes here could start an actual browser.
    programUser.QueueAnswer(kAnswerNo);
    SetCurrentAppUser(&programUser);
    EXPECT_FALSE(ShowLaunchBrowserDialog("text", plain));
    EXPECT_EQ(programUser.Asked().size(), 1u);
    SetCurrentAppUser(nullptr);
    EXPECT_FALSE(ShowLaunchBrowserDialog("text", plain));

    // rmdir removes only empty folders, so the files and the inner folder go first.
    std::remove(record.c_str());
    std::remove((dir + "/xdg-open").c_str());
    rmdir(empty.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace quillfen
