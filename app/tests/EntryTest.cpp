/*
 * Exercises the program's entry: turning the arguments into a document path, handing that line to
 * an instance already running, writing the desktop's file types and installing drum packs. Several
 * cases call DLarkspurEntry::Run in this process with EntryOptions, then judge it by its return
 * value, the questions recorded in user.Asked() and the files under mRoot. For the hand-over cases
 * RunningInstance holds the lock and listens, and passes each text to a HandOvers, whose WaitFor
 * has to succeed before an expected text is read. The last two cases start the application itself
 * and give it the command line as a message or through its main window.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

#include "app/DDrumPackInstall.h"
#include "app/DFileTypes.h"
#include "app/DLarkspurEntry.h"
#include "app/tests/AppTestSupport.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformZip.h"
#include "platform/SingleInstance.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

// A file that cannot be opened gives an empty string and no error, so the count or search made on
// the result is what fails.
std::string EntryReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t EntryCount(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // The search resumes one character after the last match's start, so overlapping matches count
    // too: "aa" is found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// What the running instance received, with a handshake for the test.
struct HandOvers {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> texts;
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(text);
        wake.notify_all();
    }
    // Counts every text since the object was made, not since the last call, which is why a test
    // that waited for 2 asks for 3 next. The condition is checked before sleeping, so a text that
    // came earlier is not missed; after five seconds without enough texts the result is false.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return wake.wait_for(guard, std::chrono::seconds(5), [&] { return texts.size() >= count; });
    }
};

class EntryTest : public AppTest {
protected:
    DLarkspurEntry::Options EntryOptions() {
        DLarkspurEntry::Options o;
        o.user = &user;
        // Has to be the folder RunningInstance uses, or the two would not meet. Being under the
        // test's root, it also keeps the lock and socket apart from those of a program the user
        // has open.
        o.runtimeFolder = mRoot + "/run/";
        return o;
    }
    // Plays the running instance: holds the lock and listens.
    std::unique_ptr<platform::SingleInstance> RunningInstance(HandOvers& received) {
        auto instance = std::make_unique<platform::SingleInstance>(mRoot + "/run/",
                                                                   DLarkspurEntry::kInstanceName);
        EXPECT_TRUE(instance->TryLock());
        // The callback keeps a reference to 'received', so the caller declares the HandOvers
        // before the instance and it is destroyed after it. The lock and the listening last only
        // as long as the returned pointer is held.
        EXPECT_TRUE(instance->Listen([&received](const std::string& t) { received.Add(t); }));
        return instance;
    }
    // Builds a pack of two members, the descriptor and one more. The descriptor goes through
    // DPath::MessageToPath and a scratch file, so it has the form the program writes itself.
    // 'withPart' changes only the second member, a .pdp part or a text file, and that alone
    // decides whether the pack can be installed.
    std::string MakeDrumPack(const std::string& file, const std::string& drumName, bool withPart) {
        const std::string meta = mRoot + "/tmp/drum.meta";
        auto descriptor = DMessage::Make();
        descriptor->AddString("name", drumName);
        EXPECT_TRUE(DPath::MessageToPath(meta, descriptor));
        platform::ZipArchive zip;
        EXPECT_TRUE(zip.Open(file, platform::ZipArchive::Mode::Create));
        const std::string metaText = EntryReadFile(meta);
        zip.AddBytes("drum.meta", metaText.data(), metaText.size(), 0);
        if (withPart)
            zip.AddBytes("Rock/kit.pdp", "part", 4, 0);
        else
            zip.AddBytes("readme.txt", "none", 4, 0);
        EXPECT_TRUE(zip.Close());
        return file;
    }
};

TEST_F(EntryTest, CommandLineIsOneStringAndPathsBecomeAbsolute) {
    // A path with a space, left unquoted, arrives as two arguments; joining them with one space
    // restores it.
    EXPECT_EQ(DLarkspurEntry::CommandLine({"/home/me/My", "Song.lms"}), "/home/me/My Song.lms");
    // The switches begin with a slash just as absolute paths do, so they have to be recognised by
    // name and give no document.
    EXPECT_EQ(DLarkspurEntry::DocumentPath("/RegisterTypes"), "");
    EXPECT_EQ(DLarkspurEntry::DocumentPath("/newinstance"), "");
    EXPECT_EQ(DLarkspurEntry::DocumentPath("/a/b.lms"), "/a/b.lms");
    // The middle of the result depends on the working directory, so only its two ends are checked.
    const DString relative = DLarkspurEntry::DocumentPath("b.lms");
    EXPECT_TRUE(relative.StartsWith("/")) << relative;
    EXPECT_TRUE(relative.EndsWith("/b.lms")) << relative;
    // A song's link stays the address it is; any other text is a file's name.
    EXPECT_EQ(DLarkspurEntry::DocumentPath("http://127.0.0.1/lutemill/duet"),
              "http://127.0.0.1/lutemill/duet");
    EXPECT_TRUE(DLarkspurEntry::DocumentPath("http://127.0.0.1/duet").EndsWith("/127.0.0.1/duet"));
}

TEST_F(EntryTest, SecondInstanceHandsItsPathOverAndExits) {
    HandOvers received;
    auto running = RunningInstance(received);
    platform::SingleInstance second(mRoot + "/run/", DLarkspurEntry::kInstanceName);
    // The lock also excludes a second object within the same process, which lets one test play
    // both instances.
    EXPECT_FALSE(second.TryLock()) << "one lock per user";

    EXPECT_EQ(DLarkspurEntry::Run({"/music/My", "Song.lms"}, EntryOptions()), 0);
    EXPECT_EQ(DLarkspurEntry::Run({}, EntryOptions()), 0) << "an empty line is handed over too";
    // Run can return before the listener has stored the text. This is an assertion because the
    // lines after it index into 'texts'.
    ASSERT_TRUE(received.WaitFor(2));
    EXPECT_EQ(received.texts[0], "/music/My Song.lms");
    EXPECT_EQ(received.texts[1], "");
    EXPECT_TRUE(user.Asked().empty()) << "no message box for a hand-over";

    // A drum pack whose extension is in capitals is handed over, not installed here.
    EXPECT_EQ(DLarkspurEntry::Run({"/packs/Funk.QFD"}, EntryOptions()), 0);
    ASSERT_TRUE(received.WaitFor(3));
    EXPECT_EQ(received.texts[2], "/packs/Funk.QFD");
}

TEST_F(EntryTest, NewInstanceWhileOneRunsIsRefused) {
    HandOvers received;
    auto running = RunningInstance(received);
    // The refusal returns -1, where a hand-over returns 0. The switch itself must not reach the
    // running instance as if it were a document.
    EXPECT_EQ(DLarkspurEntry::Run({"/newinstance"}, EntryOptions()), -1);
    ASSERT_EQ(user.Asked().size(), 1u);
    EXPECT_EQ(user.Asked()[0].text, DLarkspurEntry::kAlreadyRunning);
    EXPECT_TRUE(received.texts.empty());
}

TEST_F(EntryTest, HandOverLimitsAndStaleSockets) {
    HandOvers received;
    {
        // The instance lives only in this block; leaving it plays the end of the running program.
        auto running = RunningInstance(received);
        // One byte over the limit, the smallest size that is refused.
        const std::string big(platform::SingleInstance::kMaxHandOverBytes + 1, 'x');
        EXPECT_FALSE(platform::SingleInstance::HandOver(running->SocketPath(), big));
        EXPECT_TRUE(platform::SingleInstance::HandOver(running->SocketPath(), "ok"));
        ASSERT_TRUE(received.WaitFor(1));
        // Comparing the whole list shows that no part of the refused text was delivered, and that
        // the listener still worked after it.
        EXPECT_EQ(received.texts, std::vector<std::string>{"ok"});
    }
    // The instance has ended: nothing listens and the lock is free again.
    EXPECT_FALSE(platform::SingleInstance::HandOver(mRoot + "/run/QFLLarkspurMutex.sock", "x"));
    // Same folder and name as the instance that ended, so whatever that one left behind must not
    // stop the next from locking or listening.
    platform::SingleInstance next(mRoot + "/run/", DLarkspurEntry::kInstanceName);
    EXPECT_TRUE(next.TryLock());
    EXPECT_TRUE(next.Listen([](const std::string&) {}));
}

TEST_F(EntryTest, RegisterTypesWritesFiveTypesAndExits) {
    ::setenv("XDG_DATA_HOME", (mRoot + "/home/data").c_str(), 1);
    EXPECT_EQ(DLarkspurEntry::Run({"/RegisterTypes"}, EntryOptions()), 0);
    ::unsetenv("XDG_DATA_HOME");
    const std::string mime = EntryReadFile(mRoot + "/home/data/mime/packages/lutemill.xml");
    const std::string desktop = EntryReadFile(mRoot + "/home/data/applications/lutemill.desktop");
    // Five types in all, and each of the five names below exactly once, leaves no room for a type
    // not listed.
    EXPECT_EQ(EntryCount(mime, "<mime-type "), 5u);
    for (const char* id : {"lutemill.collaboration.2", "lutemill.preset.2", "lutemill.riff.2",
                           "lutemill.song.2", "quillfenlabs.drummer.2"})
        EXPECT_EQ(EntryCount(mime, std::string("\"application/x-") + id + "\""), 1u) << id;
    for (const char* text : {"<comment>Lutemill Song</comment>", "<glob pattern=\"*.qfd\"/>",
                             "<comment>Quillfen Labs Drummer</comment>"})
        EXPECT_NE(mime.find(text), std::string::npos) << text;
    // Only the types with an open command are opened from the desktop.
    EXPECT_NE(desktop.find("MimeType=application/x-lutemill.collaboration.2;"
                           "application/x-lutemill.song.2;application/x-quillfenlabs.drummer.2;\n"),
              std::string::npos)
        << desktop;
    // The program runs by its own absolute path, wherever the desktop starts it from.
    EXPECT_NE(desktop.find("Exec=" + platform::ExecutablePath() + " %f\n"), std::string::npos)
        << desktop;
    EXPECT_FALSE(apptest::AppTest::mRoot.empty());
    struct stat st;
    EXPECT_NE(::stat((mRoot + "/run/QFLLarkspurMutex.lock").c_str(), &st), 0)
        << "registering takes no lock";
}

TEST_F(EntryTest, RegisterTypesOnAFreshAccountMakesTheMissingFolders) {
    // A new user's home holds no ".local" yet; the data folder is made with all its parents.
    struct Case {
        const char* what;
        const char* home;
        // Null leaves XDG_DATA_HOME unset, and the folder then comes from HOME; when it is set it
        // wins over HOME.
        const char* dataHome;
        const char* written;
    };
    for (const Case& k : {Case{"home only", "/fresh", nullptr, "/fresh/.local/share"},
                          Case{"data home", "/other", "/deep/a/b/data", "/deep/a/b/data"}}) {
        SCOPED_TRACE(k.what);
        const std::string home = mRoot + k.home;
        // Makes one level only, so each 'home' in the table has to lie directly under mRoot.
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        const char* oldHome = std::getenv("HOME");
        // Copied before setenv is called, since that may invalidate the pointer getenv returned.
        const std::string savedHome = oldHome ? oldHome : "";
        ::setenv("HOME", home.c_str(), 1);
        if (k.dataHome)
            ::setenv("XDG_DATA_HOME", (mRoot + k.dataHome).c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(DLarkspurEntry::Run({"/RegisterTypes"}, EntryOptions()), 0);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", savedHome.c_str(), 1);
        // The streamed text is evaluated only when the check fails, and then the list has a first
        // entry to show.
        EXPECT_TRUE(user.Asked().empty()) << user.Asked()[0].text;
        const std::string written = mRoot + k.written;
        EXPECT_EQ(EntryCount(EntryReadFile(written + "/mime/packages/lutemill.xml"), "<mime-type "),
                  5u);
        EXPECT_NE(EntryReadFile(written + "/applications/lutemill.desktop").find("MimeType="),
                  std::string::npos);
    }
}

// The Exec key as the desktop-entry rules read it: an argument with a reserved character in
// double quotes with '"', '`', '$' and '\\' escaped, every backslash then written twice as in
// any string value, a literal '%' doubled; a plain path bare.
TEST_F(EntryTest, DesktopEntryQuotesTheProgramPath) {
    // The backslash case, step by step: the path holds one backslash, quoting makes it two, the
    // string-value rule makes it four, and the C++ literal spells those as eight. A percent sign
    // alone is doubled but brings no quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/lute/Lutemill", "Exec=/opt/lute/Lutemill %f\n"},
        {"/opt/my \"lute\"/Lutemill", "Exec=\"/opt/my \\\\\"lute\\\\\"/Lutemill\" %f\n"},
        {"/opt/a$b/c`d/Lutemill", "Exec=\"/opt/a\\\\$b/c\\\\`d/Lutemill\" %f\n"},
        {"/opt/back\\slash/Lutemill", "Exec=\"/opt/back\\\\\\\\slash/Lutemill\" %f\n"},
        {"/opt/100%/Lutemill", "Exec=/opt/100%%/Lutemill %f\n"},
        {"/opt/My Apps/Lutemill", "Exec=\"/opt/My Apps/Lutemill\" %f\n"},
    };
    for (const auto& [path, exec] : cases) {
        const DString text = DFileTypes::DesktopEntryText(path);
        EXPECT_NE(text.find(exec), std::string::npos) << path << "\n" << text;
        EXPECT_NE(text.find("StartupWMClass=Lutemill\n"), std::string::npos);
    }
    EXPECT_FALSE(DFileTypes::Register("Lutemill")) << "a bare name depends on the user's PATH";
    // A line break in the path would end the Exec line early, so such a path is refused.
    EXPECT_FALSE(DFileTypes::Register("/opt/two\nlines/Lutemill"));
}

TEST_F(EntryTest, DrumPackInstallsInsideItsFolderUnderASafeName) {
    struct Case {
        const char* drumName;
        const char* fileName;
    };
    // Each separator or reserved character becomes an underscore and leading dots are dropped:
    // "../../escape/Kit" turns into ".._.._escape_Kit" and then "_.._escape_Kit". A name of dots
    // alone has nothing left and takes the default.
    const std::vector<Case> cases = {
        {"Funk Kit", "Funk Kit.qfd"},       {"../../escape/Kit", "_.._escape_Kit.qfd"},
        {"/etc/passwd", "_etc_passwd.qfd"}, {"...", "Drum Pack.qfd"},
        {"a?b*c\n", "a_b_c_.qfd"},
    };
    const DString folder = DPath::DrumPacksPath();
    for (const Case& c : cases) {
        // Every case reuses the same pack path, so the installed name can only come from the
        // descriptor.
        const std::string pack = MakeDrumPack(mRoot + "/tmp/pack.qfd", c.drumName, true);
        EXPECT_TRUE(DDrumPackInstall::Install(pack, user)) << c.drumName;
        EXPECT_TRUE(DPath::IsFile(folder + c.fileName)) << c.drumName;
        EXPECT_EQ(EntryReadFile(folder + c.fileName), EntryReadFile(pack)) << c.drumName;
        EXPECT_EQ(user.Asked().back().caption, "Groovecrate Installed");
    }
    DStringList installed;
    DPath::List(folder + "*", installed);
    // The five expected names differ, so a count equal to the cases means one file for each.
    EXPECT_EQ(installed.size(), cases.size()) << "nothing was written elsewhere";
}

TEST_F(EntryTest, DrumPackWithoutPartsIsRefusedWithoutAnInstance) {
    const std::string pack = MakeDrumPack(mRoot + "/tmp/empty.qfd", "Empty", false);
    // Run returns 0 for a refused pack too; the refusal shows only in the message to the user.
    EXPECT_EQ(DLarkspurEntry::Run({pack}, EntryOptions()), 0);
    ASSERT_EQ(user.Asked().size(), 1u);
    EXPECT_EQ(user.Asked()[0].text, "This Groovecrate file isn't loadable.");
    EXPECT_FALSE(DPath::IsFile(DPath::DrumPacksPath() + "Empty.qfd"));
    EXPECT_FALSE(DDrumPackInstall::Install(mRoot + "/tmp/missing.qfd", user));
}

}  // namespace

namespace {

// The running application acts on a handed-over drum pack that exists, and on nothing else.
TEST_F(EntryTest, RunningApplicationInstallsAHandedOverDrumPack) {
    const std::string pack = MakeDrumPack(mRoot + "/tmp/Hand.QFD", "Handed Kit", true);
    ProbeApp& a = Start();
    // Starting up may already have asked something, so questions are counted from here.
    const size_t before = user.Asked().size();
    // The pack comes last: a total of one new question then shows that the absent file and the
    // empty line asked nothing.
    for (const std::string& text : {mRoot + "/tmp/missing.qfd", std::string(), pack}) {
        auto message = DMessage::Make(DLarkspurApp::kHandOver);
        message->AddString("CommandLine", text);
        a.Handle(message);
    }
    EXPECT_TRUE(DPath::IsFile(DPath::DrumPacksPath() + "Handed Kit.qfd"));
    ASSERT_EQ(user.Asked().size(), before + 1);
    // This caption is spelt differently from the "Groovecrate Installed" that
    // DDrumPackInstall::Install shows, so the two checks cannot share one string.
    EXPECT_EQ(user.Asked().back().caption, "Groove Crate installed");
}

}  // namespace

namespace {

// A second instance's command line reaches the running program through its main window, as
// message 259, and a drum pack among them is installed.
TEST_F(EntryTest, SecondInstanceHandOverGoesThroughTheMainWindow) {
    const std::string pack = MakeDrumPack(mRoot + "/tmp/Second.qfd", "Second Kit", true);
    // The main window carries the hand-over, so start-up has to be finished first.
    ASSERT_NE(RunToStartUp(), nullptr);
    app->HandOverCommandLine(pack);
    EXPECT_TRUE(apptest::WaitUntil(
        [&] { return DPath::IsFile(DPath::DrumPacksPath() + "Second Kit.qfd"); }));
    // Waited for separately, because the file can be there before the message is recorded. The
    // whole list is searched since other questions may stand before or after it.
    EXPECT_TRUE(apptest::WaitUntil([&] {
        for (const auto& asked : user.Asked())
            if (asked.caption == "Groove Crate installed") return true;
        return false;
    }));
}

}  // namespace
