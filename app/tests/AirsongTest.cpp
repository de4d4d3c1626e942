// The broadcast upload against a loopback broadcast server written from the wire rules (the
// station data, the logins, the description, the riff bundle and the Ogg file streamed while it
// renders, read back by outside readers), its refusals, and where the passwords must never go;
// and the launch page notice against a loopback web site.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/tests/CommandTestSupport.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "core/DHttpStream.h"
#include "core/tests/LoopbackHttpServer.h"
#include "net/DWebLinks.h"
#include "net/tests/TestPeer.h"
#include "ui/dialogs/DAirsongDialog.h"
#include "ui/dialogs/DDialogTemplate.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// The three strings differ, so a hit names the password that leaked. The wrong and the right one
// share a fragment that the check of the description's fields searches for; the guest's lacks it.
constexpr const char* kGuestSecret = "guest-secret-77";
constexpr const char* kWrongPassword = "wrong-pw-5150";
constexpr const char* kRightPassword = "right-pw-8086";

// Sets the application against a scripted server and scripted dialogs. SetUp directs it to the
// server through a developer configuration file, a test queues the user's input with FillDialog
// before giving the command, and Calls and SentFiles then read back what the server received.
class AirsongTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        options.dialogs = &dialogs;
        // The account logs in with the right password only; the station data lists two
        // stations and one licence.
        server.SetHook([](peer::Connection& connection, const peer::Frame& frame) {
            // The hook returns true for each frame it does not answer and false once it has sent
            // its own reply.
            if (frame.What() != 1152 || frame.Str("_procedure_name_") != "login") return true;
            peer::Frame reply = peer::Make(1152);
            // Every password but the wrong one is let in, which is how the guest's login passes
            // too.
            const bool in = frame.Str("password") != kWrongPassword;
            reply.Set("authorized", in ? 1 : 0).Set("sessionid", "s-1").Set("premium", 1);
            connection.Send(reply);
            return false;
        });
        // The number at the end of each key is the entry's index, so the second station is entry
        // 1, the one FillDialog chooses.
        server.SetReply("airsong_msg", peer::Frame()
                                           .Set("license_name_0", "Attribution")
                                           .Set("license_url_0", "http://licences.test/by")
                                           .Set("license_verify_0", "http://verify.test/by")
                                           .Set("destination_0", "Station A")
                                           .Set("destination_1", "Station B"));
        const std::string config = mRoot + "/devconfig.nfo";
        // The server's port is known only at run time, so the file is written anew for each test.
        WriteAppFile(config, "\"gigmeadow\":\"127.0.0.1\"\n\"airsongerport\":" +
                                 std::to_string(server.Port()) + "\n");
        SetDeveloperConfigOverride(config, true);
    }
    void TearDown() override {
        CommandTest::TearDown();
        // The override is not part of the fixture and would otherwise still be set for the next
        // test.
        ClearDeveloperConfigOverride();
    }
    // One run of the broadcast dialog as the user fills it in.
    void FillDialog(const char* password, int press = kButtonOk) {
        dialogs.SetText(DAirsongDialog::kUserName, "ada");
        dialogs.SetText(DAirsongDialog::kPassword, password);
        dialogs.SetText(DAirsongDialog::kTitle, "Night Train");
        dialogs.SetText(DAirsongDialog::kGenre, "Rock");
        dialogs.Tick(DAirsongDialog::kCertify);
        dialogs.Choose(DAirsongDialog::kStation, 1);
        // The press comes last because it ends this run of the dialog; whatever is queued after it
        // belongs to the next run.
        dialogs.Press(press);
    }
    // The calls keep the order of their arrival, which the checks by index on the logins rely on.
    std::vector<peer::Frame> Calls(const std::string& procedure) {
        std::vector<peer::Frame> calls;
        for (const peer::Frame& f : server.Received())
            if (f.What() == 1152 && f.Str("_procedure_name_") == procedure) calls.push_back(f);
        return calls;
    }
    // The files streamed to the server, by the names they were sent under.
    std::map<std::string, std::string> SentFiles() {
        std::map<std::string, std::string> files;
        // A file may arrive in many frames. Their bytes are appended in order of arrival under the
        // name they carry, so each entry ends up as the whole file.
        for (const peer::Frame& f : server.Received())
            if (f.What() == 1142) files[f.Str("bytesname")] += f.tail;
        return files;
    }
    // No file below the test's folders and no log line holds a password.
    // (The guest's password is a setting of its own, kept in the preferences.)
    void ExpectNoPasswordKept() {
        for (const char* secret : {kGuestSecret, kWrongPassword, kRightPassword}) {
            // The guest's password is left out of the file search only; the log is searched for
            // all three.
            if (secret != kGuestSecret) {
                // With -l grep prints just the names of matching files, so empty output means that
                // none matched, and a failure shows where the password lies.
                EXPECT_EQ(quillfen::testing::Shell("grep -rl '" + std::string(secret) + "' '" +
                                                   mRoot + "' 2>/dev/null"),
                          "")
                    << secret;
            }
            // The log is read under its lock, since the program may still be adding to it.
            std::lock_guard<std::mutex> guard(mLogLock);
            for (const std::string& entry : mLog)
                EXPECT_EQ(entry.find(secret), std::string::npos) << entry;
        }
    }
    // The log line alone is not enough: the busy state has to be over as well before a test may
    // look at the results.
    bool Ended() { return Logged("RemoteAirsong ended") && !Busy(); }

    peer::Server server;
    DScriptedDialogs dialogs;
};

TEST_F(AirsongTest, ASongIsDescribedBundledAndStreamedAsOggWhileItRenders) {
    const std::string song = MakePlayedSong(Songs() + "/nighttrain.lms", {SongTake(88200, 440)}, 1);
    // The guest account is a setting.
    SetPreference(DLarkspurApp::kAirsongGuestPasswordSetting, DString(kGuestSecret));
    ProbeApp& a = StartWith(song);
    // This mark is what later puts "Pocketdeck" at 1 and the extra word into the described genre;
    // the tag inside the Ogg file stays plain "Rock".
    a.SetFromPocketdeck(true);
    // Two runs of the dialog are queued before the command. The second changes only the password,
    // so the title, genre and station expected below were entered in the first.
    FillDialog(kWrongPassword);
    dialogs.SetText(DAirsongDialog::kPassword, kRightPassword);
    dialogs.Press(kButtonOk);
    Command("airsong");
    ASSERT_TRUE(WaitUntil([&] { return Logged("FinishAirsongUpload sent"); }, 120));
    EXPECT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_EQ(Captions(), std::vector<std::string>{"Cannot connect to server"})
        << "the wrong password is told once";
    EXPECT_EQ(user.Asked().back().text, "Authentication failed. Please try again.");

    // The guest, then the account twice; the application's name as the client.
    const auto logins = Calls("login");
    // An assertion and not an expectation, because the lines below index the three logins.
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[0].Str("username"), "airsonger");
    EXPECT_EQ(logins[0].Str("password"), kGuestSecret);
    EXPECT_EQ(logins[1].Str("password"), kWrongPassword);
    EXPECT_EQ(logins[2].Str("username"), "ada");
    EXPECT_EQ(logins[2].Str("password"), kRightPassword);
    EXPECT_EQ(logins[2].Str("clientname"), DLarkspurApp::kName);
    EXPECT_EQ(Calls("airsong_msg").size(), 2u);
    const auto meta = Calls("file_meta");
    ASSERT_EQ(meta.size(), 1u);
    const peer::Frame& d = meta[0];
    EXPECT_EQ(d.Str("Title"), "Night Train");
    EXPECT_EQ(d.Str("Genre"), "rock pocketdeck");
    EXPECT_EQ(d.Str("Pocketdeck"), "1");
    EXPECT_EQ(d.Str("Collaboration"), "0");
    EXPECT_FALSE(d.Has("Jamtether"));
    // The dialog was given the index 1; the description must carry the station's name.
    EXPECT_EQ(d.Str("Station"), "Station B");
    EXPECT_EQ(d.Str("License"), "Attribution");
    EXPECT_EQ(d.Str("LicenseURL"), "http://licences.test/by");
    // Every field is searched, not just the known ones, so a password under an unexpected key is
    // caught too.
    for (const auto& [key, value] : d.items)
        EXPECT_EQ(value.text.find("pw-"), std::string::npos) << key;

    // The bundle (riff files and song meta) first, then the Ogg file. The program is done once
    // it has handed the last bytes to the connection; the server reads them on its own time.
    EXPECT_TRUE(server.WaitFor([](const std::vector<peer::Frame>& frames) {
        // One such frame ends each file. Waiting for two of them makes sure that SentFiles returns
        // both complete.
        return std::count_if(frames.begin(), frames.end(),
                             [](const peer::Frame& f) { return f.What() == 1143; }) >= 2;
    })) << "the server saw both files end";
    const auto files = SentFiles();
    ASSERT_EQ(files.size(), 2u);
    std::string bundle, ogg;
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(name.find('/'), std::string::npos) << "sent without its folder: " << name;
        // The length test comes first because size() - 4 would wrap round on a shorter name and
        // make compare throw.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lmm") == 0) bundle = bytes;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ogg") == 0) ogg = bytes;
    }
    const std::string bundleFile = mRoot + "/sent.lmm", oggFile = mRoot + "/sent.ogg";
    // The outside tools read from disk, so the received bytes are written out. The copies lie
    // below the test's root, where the password search at the end covers them as well.
    WriteAppFile(bundleFile, bundle);
    WriteAppFile(oggFile, ogg);
    const auto entries = ListedEntries(bundleFile);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "riffs/riff1/riff1.rif"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "song.sng"), entries.end());
    // The tool's own output is thrown away and its exit status printed instead, so "0\n" means
    // that it accepted the file.
    EXPECT_EQ(quillfen::testing::Shell("ogginfo '" + oggFile + "' >/dev/null 2>&1; echo $?"),
              "0\n");
    const std::string comments = quillfen::testing::Shell("vorbiscomment -l '" + oggFile + "'");
    EXPECT_NE(comments.find("GENRE=Rock"), std::string::npos) << comments;
    EXPECT_NE(comments.find("TITLE=Night Train"), std::string::npos) << comments;
    EXPECT_NE(comments.find("LICENSE=Licensed to the public under http://licences.test/by "
                            "verify at http://verify.test/by"),
              std::string::npos)
        << comments;
    // The whole song was rendered into it: 4 s of 440 Hz.
    const std::string wav = mRoot + "/sent.wav";
    quillfen::testing::Shell("oggdec -Q -o '" + wav + "' '" + oggFile + "'");
    // If a tool fails or prints nothing, atol gives 0 and the lower bound below fails.
    const long frames = std::atol(quillfen::testing::Shell("soxi -s '" + wav + "'").c_str());
    // Four seconds at 44100 are 176400 frames. Up to two more seconds are accepted, while a render
    // that stopped early is not.
    EXPECT_GE(frames, 176400);
    EXPECT_LE(frames, 176400 + 2 * 44100);

    // The temporary files are gone, the graph is the device's again, no password was kept.
    EXPECT_EQ(quillfen::testing::Shell("find '" + mRoot + "/tmp' -name '*.ogg' -o -name '*.lmm'"),
              "");
    EXPECT_FALSE(a.IsMixing());
    EXPECT_TRUE(a.WaveOut()->IsSuspended());
    ExpectNoPasswordKept();
}

// Every way out before the render ends the busy state; nothing is described or sent.
TEST_F(AirsongTest, RefusedAndCancelledBroadcastsSendNothing) {
    const std::string song = MakePlayedSong(Songs() + "/nighttrain.lms", {SongTake(88200, 440)}, 1);
    // A song with no takes, used at the end for the refusal that happens before a connection is
    // made.
    const std::string empty = MakePlayedSong(Songs() + "/empty.lms", {}, 0);
    ProbeApp& a = StartWith(song);
    // The script queues the dialog input of one case, and the captions are those this case alone
    // should add.
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<std::string> captions;
    };
    const std::vector<Case> cases = {
        {"cancelled", [&] { FillDialog(kRightPassword, kButtonCancel); }, {}},
        {"a wrong password, then cancelled",
         [&] {
             FillDialog(kWrongPassword);
             dialogs.Press(kButtonCancel);
         },
         {"Cannot connect to server"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captions and log lines pile up over the cases, so each case notes the counts first and
        // looks only at what was added since.
        const size_t asked = Captions().size();
        const size_t ends = LogCount("RemoteAirsong ended");
        c.script();
        Command("airsong");
        // On a timeout the whole log is reported and the test stops, because a later case would
        // otherwise run into the unfinished one.
        if (!WaitUntil([&] { return LogCount("RemoteAirsong ended") == ends + 1; })) {
            std::lock_guard<std::mutex> guard(mLogLock);
            for (const std::string& e : mLog) ADD_FAILURE() << e;
            return;
        }
        EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));
        const auto captions = Captions();
        EXPECT_EQ(std::vector<std::string>(captions.begin() + long(asked), captions.end()),
                  c.captions);
    }
    // Checked after the loop, so one look covers both cases.
    EXPECT_TRUE(Calls("file_meta").empty());
    EXPECT_TRUE(SentFiles().empty());
    EXPECT_FALSE(a.IsMixing());
    // A song without length is not broadcast at all.
    auto open = DMessage::Make(kCommandMessage);
    open->AddString("path", empty);
    Command("open", open);
    // The song must be loaded and the program idle before the next command, or the broadcast could
    // still meet the earlier song.
    ASSERT_TRUE(WaitUntil([&] { return Logged("LoadSong " + empty + " loaded"); }));
    ASSERT_TRUE(WaitUntil([&] { return !Busy(); }));
    // Counted before the command: an unchanged count afterwards shows that the refusal came
    // without contacting the server.
    const size_t connections = server.PeerAddresses().size();
    Command("airsong");
    // Read without waiting, so the refusal has to be shown by the time Command returns.
    EXPECT_EQ(Captions().back(), "Nothing To Mix");
    EXPECT_EQ(server.PeerAddresses().size(), connections);
    EXPECT_FALSE(Busy());
    ExpectNoPasswordKept();
}

// ---------------------------------------------------------------------------------------------
// Launch page

class LaunchPageTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Stands in for the browser: the link is recorded under a lock and reported as opened, and
        // no page is really shown.
        options.openURL = [this](const DString& url) {
            std::lock_guard<std::mutex> guard(mOpenedLock);
            mOpened.push_back(url);
            return true;
        };
        const std::string config = mRoot + "/devconfig.nfo";
        WriteAppFile(config, "\"hostname\":\"" + site.URL("").substr(7) + "\"\n");
        SetDeveloperConfigOverride(config, true);
        // Forgotten before and after each test, so nothing DHTTPStream remembers about a URL
        // carries over to another one.
        DHTTPStream::ForgetURLs();
    }
    void TearDown() override {
        CommandTest::TearDown();
        ClearDeveloperConfigOverride();
        // The first test sets a user name, which must not turn up in the requests of the next.
        SetLoggedInUserName(DString());
        DHTTPStream::ForgetURLs();
    }
    std::vector<DString> Opened() {
        // The list is copied while the lock is held, so callers can examine it without holding the
        // lock themselves.
        std::lock_guard<std::mutex> guard(mOpenedLock);
        return mOpened;
    }
    void SetAnswer(const std::string& status, const std::string& body) {
        std::lock_guard<std::mutex> guard(mAnswerLock);
        mAnswer = {status, body};
    }

    // Declared before the site on purpose. Members are destroyed in reverse order, so the server
    // is gone before the lock and the answer its handler uses.
    std::mutex mAnswerLock;
    test::HttpAnswer mAnswer;
    test::LoopbackHttpServer site{[this](const std::string& path) {
        std::lock_guard<std::mutex> guard(mAnswerLock);
        // Every other path gets a 404, so only a request for the exact launch path can receive the
        // prepared answer.
        return path == "/LutemillLaunch/" ? mAnswer : test::HttpAnswer{"404 Not Found", ""};
    }};
    std::mutex mOpenedLock;
    std::vector<DString> mOpened;
};

TEST_F(LaunchPageTest, TheRequestCarriesEncodedValuesAndOnlyAQuickConnectionAsks) {
    // The name and the device contain characters that would end or split a query value. Encoded,
    // "b&x=1" becomes "b%26x%3D1", and a space becomes %20 and not a plus sign.
    SetLoggedInUserName("ann b&x=1");
    SetPreference("DeviceName", DString("USB & Co?#"));
    SetPreference("OwnsPocketdeck", int64_t(1));
    ProbeApp& a = Start();
    const std::string url = a.LaunchPageRequestURL().CStr();
    EXPECT_EQ(url, site.URL("/LutemillLaunch/") +
                       "?username=ann%20b%26x%3D1&version=3383&title=LutemillQ7&os=win32"
                       "&device=USB%20%26%20Co%3F%23&pocketdeck=true");
    // The limits on both sides are excluded: 0 does not ask and 1 does, 6999999 microseconds still
    // asks and exactly 7 seconds does not.
    for (const auto& [microseconds, asks] : std::vector<std::pair<int64_t, bool>>{
             {0, false}, {1, true}, {6'999'999, true}, {7'000'000, false}})
        EXPECT_EQ(DLarkspurApp::ShouldCheckLaunchPage(microseconds), asks) << microseconds;
}

TEST_F(LaunchPageTest, TheAnswerIsOfferedAndOnlyWebPagesOpen) {
    ProbeApp& a = Start();
    struct Case {
        const char* name;
        std::string status, body;
        int answer;           // the user's answer, when asked
        const char* caption;  // the question's caption, or null when none is asked
        const char* opened;   // the page opened, or null
    };
    // A question is expected only for an http or https link without a space. The other cases queue
    // a yes as well, so a link wrongly accepted would show up as an opened page.
    const std::vector<Case> cases = {
        {"title and link, yes", "200 OK",
         "\"url\":\"https://news.test/a?b=1\"\n\"title\":\"News\"\n\"message\":\"Read it\"\n",
         kAnswerYes, "News", "https://news.test/a?b=1"},
        {"no title: the link is the caption", "200 OK",
         "\"url\":\"http://news.test/\"\n\"message\":\"Hello\"\n", kAnswerYes, "http://news.test/",
         "http://news.test/"},
        {"no", "200 OK", "\"url\":\"http://news.test/\"\n\"title\":\"News\"\n", kAnswerNo, "News",
         nullptr},
        {"no link", "200 OK", "\"title\":\"News\"\n\"message\":\"Hello\"\n", kAnswerYes, nullptr,
         nullptr},
        {"a file link", "200 OK", "\"url\":\"file:///etc/passwd\"\n\"title\":\"x\"\n", kAnswerYes,
         nullptr, nullptr},
        {"an option-like link", "200 OK", "\"url\":\"--help\"\n", kAnswerYes, nullptr, nullptr},
        {"a link with a space", "200 OK", "\"url\":\"http://a.test/ x\"\n", kAnswerYes, nullptr,
         nullptr},
        {"bad meta text", "200 OK", "\"url\":\"http://a.test/\n\x01\x02{{{", kAnswerYes, nullptr,
         nullptr},
        {"missing page", "404 Not Found", "", kAnswerYes, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one address, so what is remembered of it is dropped to make each case
        // send its own request.
        DHTTPStream::ForgetURLs();
        SetAnswer(c.status, c.body);
        const size_t asked = user.Asked().size(), opened = Opened().size();
        const int requests = site.Requests("/LutemillLaunch/");
        // Queued before the check, because the question is asked and answered inside
        // CheckLaunchPage.
        user.QueueAnswer(c.answer);
        a.CheckLaunchPage();
        // The page is fetched exactly once in every case, even where the answer leads to no
        // question.
        EXPECT_EQ(site.Requests("/LutemillLaunch/"), requests + 1);
        // This must stop the test on a mismatch, since back() below would otherwise look at an
        // older question or at none.
        ASSERT_EQ(user.Asked().size(), asked + (c.caption ? 1 : 0));
        if (c.caption) {
            EXPECT_EQ(user.Asked().back().kind, kDialogYesNo);
            EXPECT_EQ(user.Asked().back().caption, c.caption);
        } else {
            // The queued answer was not taken: take it back.
            user.Ask(kDialogYesNo, "drain", "");
        }
        // A page opens only after a yes to a question; the "no" case is asked and still opens
        // nothing.
        ASSERT_EQ(Opened().size(), opened + (c.opened ? 1 : 0));
        if (c.opened) {
            EXPECT_EQ(Opened().back(), c.opened);
        }
    }
}

// The start-up times a connection to the web site; its quick answer asks the launch page.
TEST_F(LaunchPageTest, AQuickStartUpConnectionAsksTheLaunchPage) {
    SetAnswer("200 OK", "\"url\":\"http://news.test/\"\n\"title\":\"Welcome\"\n");
    // Here the check is reached through the start-up and not called directly as in the test above.
    options.pingWebSite = true;
    ASSERT_NE(RunToStartUp(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return site.Requests("/LutemillLaunch/") == 1; }));
    EXPECT_TRUE(WaitUntil([&] {
        // All questions are searched and not just the last, so another one asked during start-up
        // does not disturb the test.
        for (const auto& q : user.Asked())
            if (q.caption == "Welcome") return true;
        return false;
    }));
}

}  // namespace
