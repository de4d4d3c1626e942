#include "net/DWebLinks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/DLog.h"

namespace quillfen {
namespace {

class WebLinksTest : public ::testing::Test {
protected:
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
    EXPECT_FALSE(WebHostName().empty());
    EXPECT_FALSE(TrackerHost().empty());
}

// Names and values go into addresses percent-encoded: nothing can add query items or paths.
TEST_F(WebLinksTest, NamesArePercentEncoded) {
    const DString community = "http://" + CommunityHost() + "/net.services.lutemill/?";
    EXPECT_EQ(UserIconURL("a b&action=x/../y"),
              community + "slug=&action=user.icon&data=a%20b%26action%3Dx%2F..%2Fy");
    EXPECT_EQ(NetServicesPageURL("collab.page", "http://h/p?q=1", "s&t"),
              community + "slug=s%26t&action=collab.page&data=http%3A%2F%2Fh%2Fp%3Fq%3D1");
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("\xC3\xA9\n"), "%C3%A9%0A");
    EXPECT_EQ(PercentDecode(PercentEncode("x y/%z\xff")), "x y/%z\xff");
    EXPECT_EQ(PercentDecode("%4"), "%4");
    SetLinkUserName("me too");
    EXPECT_EQ(UserIconURL(""), community + "slug=&action=user.icon&data=me%20too");
}

TEST_F(WebLinksTest, UserIconReferencesConvert) {
    const DString user = "Ann Lee";
    const DString url = UserIconURL(user);
    EXPECT_EQ(UserIconNodePath(url), ".net.path.usericon.Ann Lee");
    EXPECT_EQ(IconReferenceUserName(UserIconNodePath(url)), user);
    EXPECT_EQ(IconReferenceUserName(url), user);
    EXPECT_EQ(UserIconURLFrom(".net.path.usericon.Ann Lee"), url);
    EXPECT_EQ(UserIconURLFrom(url), url);
    EXPECT_EQ(UserIconURLFrom("http://h/x?user=bob"), UserIconURL("bob"));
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

    WriteConfig("\"linkport\": \"unterminated\n");
    EXPECT_EQ(TrackerPort(), 9942);
    SetDeveloperConfigOverride(config + ".missing", true);
    EXPECT_EQ(TrackerPort(), 9942);
}

}  // namespace
}  // namespace quillfen
