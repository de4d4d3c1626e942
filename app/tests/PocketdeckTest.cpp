// The riff import from the mobile four-track recorder: the device found through a stand-in for
// DNS-SD, a loopback web server speaking the device's protocol (song list, song description,
// track WAVs), the song layers riff made from what it serves; and the ways a device can fail
// (malformed WAV, bodies that end early, never end or trickle), each of which is told to the user
// and leaves the song as it was, in bounded time.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "app/DPocketdeck.h"
#include "app/tests/SongTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "net/DWebLinks.h"
#include "platform/PlatformHttp.h"
#include "platform/tests/support/LoopbackListener.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// ---------------------------------------------------------------------------------------------
// The device's web server

struct DeviceReply {
    // Only the sending differs between modes: kWhole and kEndsEarly both declare the full body
    // size, kEndless declares none, and kSlow declares the full size but trickles the bytes. A
    // reply built from a body alone is kWhole.
    enum Mode { kWhole, kEndsEarly, kEndless, kSlow };
    std::string body;
    Mode mode = kWhole;
};

// Replies are looked up by request path, and each request is logged. The acceptor's callback and
// the test's own thread share both containers, so every access takes mLock.
class DeviceServer {
public:
    DeviceServer()
        : mAcceptor([this](int client, const std::atomic<bool>& stopping) {
              Answer(client, stopping);
          }) {}
    uint16_t Port() const { return mAcceptor.Port(); }
    // Replaces an earlier reply for the same path; the others stay until replaced. The key must be
    // the path as it travels, with its leading slash and percent-encoding, since the lookup
    // compares it with the request unchanged.
    void Serve(const std::string& path, DeviceReply reply) {
        std::lock_guard<std::mutex> guard(mLock);
        mReplies[path] = std::move(reply);
    }
    // Returns a copy, so a test can walk it while further requests arrive.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }
    void ForgetRequests() {
        std::lock_guard<std::mutex> guard(mLock);
        mRequests.clear();
    }

private:
    // Answers one connection: read the path, send according to the reply's mode, close the sending
    // side, then wait for the client to finish. The loops also watch stopping, because the
    // acceptor's destruction waits for this function to return.
    void Answer(int client, const std::atomic<bool>& stopping) {
        const std::string path = LmReadRequestPath(client);
        DeviceReply reply;
        bool found = false;
        {
            // The reply is copied out under the lock and sent without it. An endless or slow
            // answer would otherwise hold up Serve and Requests for as long as it ran.
            std::lock_guard<std::mutex> guard(mLock);
            // Logged before the lookup, so paths answered with 404 show up in Requests too.
            mRequests.push_back(path);
            auto it = mReplies.find(path);
            if (it != mReplies.end()) reply = it->second, found = true;
        }
        if (!found) {
            LmSendAll(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        } else if (reply.mode == DeviceReply::kEndless) {
            // No length, and bytes for as long as anyone reads them.
            if (LmSendAll(client, "HTTP/1.0 200 OK\r\n\r\n" + reply.body)) {
                const std::string more(4096, '\x01');
                // Ends when a send fails, as it does once the client has closed, or when the
                // server is being destroyed.
                while (!stopping && LmSendAll(client, more)) {}
            }
        } else if (reply.mode == DeviceReply::kSlow) {
            // The head at once, then a byte every 50 ms: far below any useful rate.
            if (LmSendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " +
                                      std::to_string(reply.body.size()) + "\r\n\r\n" +
                                      reply.body.substr(0, 64))) {
                // One byte per 50 ms is 20 bytes a second. A one-second track WAV of 88244 bytes
                // would need over 70 minutes, so only the client's own limits can end this in
                // reasonable time.
                for (size_t i = 64; i < reply.body.size() && !stopping; ++i) {
                    if (!LmSendAll(client, reply.body.substr(i, 1))) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        } else {
            // The declared length stays the full size while half is sent: 88244 declared, 44122
            // delivered. With an empty body both are 0, so the client then sees a complete, empty
            // reply.
            const bool early = reply.mode == DeviceReply::kEndsEarly;
            const size_t declared = reply.body.size();
            LmSendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(declared) +
                                  "\r\n\r\n" +
                                  (early ? reply.body.substr(0, declared / 2) : reply.body));
        }
        ::shutdown(client, SHUT_WR);
        // The client's close ends the connection.
        char buffer[2048];
        // Anything the client still sends is thrown away. The poll waits 20 ms at most, so
        // stopping is noticed even if the client never closes.
        while (!stopping) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
        }
    }

    std::mutex mLock;
    std::map<std::string, DeviceReply> mReplies;
    std::vector<std::string> mRequests;
    // Last: its destruction waits for the answers, which use the members above.
    LmLoopbackAcceptor mAcceptor;
};

// Copies the value's bytes in memory order, which gives the little-endian fields RIFF needs when
// the tests run on a little-endian machine.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// A track as the device records it: 16-bit mono 44.1 kHz, a sine; 'extra' chunks before the data.
std::string TrackSamples(int frames, double pitch) {
    std::string bytes(size_t(frames) * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        // The peak of 9000 stays well inside the 16-bit range, and the fraction is cut off. At
        // pitch 441 the wave repeats every 100 frames.
        const auto s = int16_t(9000.0 * std::sin(2.0 * M_PI * pitch * i / 44100.0));
        std::memcpy(&bytes[size_t(i) * 2], &s, 2);
    }
    return bytes;
}

std::string TrackWav(const std::string& samples, const std::string& extra = std::string(),
                     uint16_t channels = 1) {
    // Only the header follows the channel count: with 2 it declares 4 bytes per frame and 176400
    // bytes a second, while the samples stay as given. Without extra chunks the header is 44
    // bytes, with "data" at offset 36 and its size at offset 40.
    const std::string format = "fmt " + Le32(16) + Le16(1) + Le16(channels) + Le32(44100) +
                               Le32(44100u * 2 * channels) + Le16(uint16_t(2 * channels)) +
                               Le16(16);
    const std::string chunks = format + extra + "data" + Le32(uint32_t(samples.size())) + samples;
    // The RIFF size leaves out the first 8 bytes but counts "WAVE", hence the 4. For 44100 mono
    // frames the chunks take 88232 bytes, the size field says 88236 and the file is 88244 bytes
    // long.
    return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// What the layer file must hold: each sample on both channels.
std::string AsLayer(const std::string& samples) {
    std::string layer;
    // Works on pairs of bytes, so the result is headerless and twice as long: 22050 mono frames,
    // 44100 bytes, become 88200. An odd last byte would be dropped.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        layer += samples.substr(i, 2);
        layer += samples.substr(i, 2);
    }
    return layer;
}

std::string SessionsPlist(const std::vector<std::string>& names) {
    // Names are inserted without XML escaping, so callers must pass names free of & and <.
    std::string plist = "<plist version=\"1.0\">\n<array>\n";
    for (const std::string& name : names)
        plist += "\t<dict>\n\t\t<key>name</key>\n\t\t<string>" + name +
                 "</string>\n\t\t<key>length</key>\n\t\t<real>12.5</real>\n\t</dict>\n";
    return plist + "</array>\n</plist>\n";
}

// A description in the device's layout: four tracks with their flags and mixer values.
std::string SongPlist(const std::vector<int>& flags, bool gains = true) {
    std::string plist =
        "<plist version=\"1.0\">\n<dict>\n\t<key>tempo</key>\n\t<integer>98000"
        "</integer>\n\t<key>timesignum</key>\n\t<integer>3</integer>\n"
        "\t<key>timesigdenom</key>\n\t<integer>4</integer>\n\t<key>tracks</key>\n"
        "\t<array>\n";
    // The values differ by track so that a mix-up shows: pan runs 0, 0.25, 0.5, 0.75 and gain 0.5,
    // 0.75, 1.0, 1.25. A nonzero flag under "data" marks a recorded track.
    for (size_t k = 0; k < flags.size(); ++k) {
        plist +=
            "\t<dict>\n\t<key>armed</key>\n\t<integer>0</integer>\n\t<key>data</key>\n"
            "\t<integer>" +
            std::to_string(flags[k]) + "</integer>\n\t<key>pan</key>\n\t<real>" +
            std::to_string(0.25 * double(k)) + "</real>\n";
        // Without gains only the level is left, which makes the importer derive the gain from the
        // fader position.
        if (gains)
            plist += "\t<key>gain</key>\n\t<real>" + std::to_string(0.5 + 0.25 * double(k)) +
                     "</real>\n";
        plist += "\t<key>level</key>\n\t<real>0.66</real>\n\t</dict>\n";
    }
    return plist + "\t</array>\n</dict>\n</plist>\n";
}

// ---------------------------------------------------------------------------------------------
// DNS-SD as the test tells it: each reply waits behind a byte on the reference's socket.

struct DiscoveryScript {
    std::mutex lock;
    std::vector<DServiceDiscovery::Service> services;
    DString host = "127.0.0.1";
    uint16_t port = 0;
    // When false, Browse returns null and makes no reference.
    bool daemon = true;
    std::vector<DString> browsedTypes, resolvedNames;
    // Counted in Make and Release; equal numbers at the end mean that no reference leaked.
    int made = 0, released = 0;
};

// Browse and Resolve only queue their replies. A reply runs when the caller, having seen the
// reference's socket become readable, calls ProcessResult. The script is shared, so a test can
// change it or read its counters while the program owns the discovery object.
class ScriptedDiscovery : public DServiceDiscovery {
public:
    explicit ScriptedDiscovery(std::shared_ptr<DiscoveryScript> script)
        : mScript(std::move(script)) {}
    Reference Browse(const std::string& type, BrowseReply reply) override {
        std::lock_guard<std::mutex> guard(mScript->lock);
        mScript->browsedTypes.push_back(type);
        if (!mScript->daemon) return nullptr;
        auto* reference = Make();
        // Each closure holds its own copy of the service, so later changes to the script don't
        // reach replies already queued.
        for (const Service& service : mScript->services)
            Queue(reference, [reply, service] { reply(service); });
        return reference;
    }
    Reference Resolve(const Service& service, ResolveReply reply) override {
        std::lock_guard<std::mutex> guard(mScript->lock);
        mScript->resolvedNames.push_back(service.name);
        auto* reference = Make();
        const DString host = mScript->host;
        // The port is handed over in network byte order, and the finder has to turn it back: the
        // record is expected to hold 24601 again.
        const uint16_t network = htons(mScript->port);
        Queue(reference, [reply, host, network] { reply(host, network); });
        return reference;
    }
    int SocketOf(Reference reference) override { return static_cast<Ref*>(reference)->fds[0]; }
    // Delivers one reply per call. The read blocks when no byte is waiting, so the socket should
    // be polled first. A nonzero result means that the read failed or nothing was queued.
    int ProcessResult(Reference reference) override {
        auto* ref = static_cast<Ref*>(reference);
        char byte = 0;
        if (::read(ref->fds[0], &byte, 1) != 1 || ref->replies.empty()) return -65537;
        auto reply = ref->replies.front();
        // The reply leaves the queue before it runs, and ref isn't touched afterwards. No lock is
        // held either, so a browse reply may call Resolve, which takes the script's lock.
        ref->replies.pop_front();
        reply();
        return 0;
    }
    // Replies not yet delivered are dropped with the reference. The reference must not be used
    // again, since its descriptors are closed and its memory is freed.
    void Release(Reference reference) override {
        auto* ref = static_cast<Ref*>(reference);
        ::close(ref->fds[0]);
        ::close(ref->fds[1]);
        delete ref;
        std::lock_guard<std::mutex> guard(mScript->lock);
        ++mScript->released;
    }

private:
    struct Ref {
        // A pipe: fds[0] is the end the caller polls and reads, fds[1] the end Queue writes to. It
        // holds one byte for each waiting reply.
        int fds[2];
        std::deque<std::function<void()>> replies;
    };
    // Needs the script's lock to be held by the caller, because it changes the made counter.
    // Locking here would deadlock, as the mutex isn't recursive.
    Ref* Make() {
        auto* ref = new Ref;
        EXPECT_EQ(::pipe(ref->fds), 0);
        ++mScript->made;
        return ref;
    }
    static void Queue(Ref* ref, std::function<void()> reply) {
        // The closure goes in before its byte, so a readable socket always has a reply behind it.
        ref->replies.push_back(std::move(reply));
        EXPECT_EQ(::write(ref->fds[1], "r", 1), 1);
    }
    std::shared_ptr<DiscoveryScript> mScript;
};

DServiceDiscovery::Service HttpService(const char* name) {
    DServiceDiscovery::Service service;
    // An arbitrary value that only has to come back unchanged in the record. The type carries a
    // trailing dot, unlike the "_http._tcp" that is browsed for.
    service.interfaceIndex = 3;
    service.name = name;
    service.type = "_http._tcp.";
    service.domain = "local.";
    return service;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parts that need no device

TEST(Pocketdeck, DiscoveryResolvesOnlyTheLastServiceWhoseNameEndsWithTheAppsName) {
    struct Case {
        const char* name;
        std::vector<const char*> services;
        const char* resolved;  // null: none
    };
    // The match is on the end of the name and minds case. In the third row one name has text after
    // the word, one is in lower case and one has an extra letter, so none is resolved.
    const Case cases[] = {
        {"one of two", {"Living room printer", "Anna's Pocketdeck"}, "Anna's Pocketdeck"},
        {"the last match wins", {"Pocketdeck", "Studio Pocketdeck", "NAS"}, "Studio Pocketdeck"},
        {"the name elsewhere", {"Pocketdeck web", "pocketdeck", "Pocketdecks"}, nullptr},
        {"nothing on the network", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<DiscoveryScript>();
        for (const char* service : c.services) script->services.push_back(HttpService(service));
        script->host = "phone.local.";
        script->port = 24601;
        ScriptedDiscovery discovery(script);
        DPocketdeckRecord record;
        FindPocketdeck(discovery, record, 50);
        EXPECT_EQ(script->browsedTypes, (std::vector<DString>{"_http._tcp"}));
        EXPECT_EQ(script->made, script->released) << "every reference is released";
        if (!c.resolved) {
            // Without a match Resolve must not be called at all, and an empty hostTarget is how
            // the record says that no device was found.
            EXPECT_TRUE(script->resolvedNames.empty());
            EXPECT_TRUE(record.hostTarget.empty());
            continue;
        }
        EXPECT_EQ(script->resolvedNames, (std::vector<DString>{c.resolved}));
        EXPECT_EQ(record.interfaceIndex, 3u);
        EXPECT_EQ(record.serviceType, "_http._tcp.");
        EXPECT_EQ(record.replyDomain, "local.");
        EXPECT_EQ(record.port, 24601);
        EXPECT_EQ(PocketdeckBaseURL(record), "http://phone.local.:24601/");
    }
    // No daemon to ask: nothing found, nothing to release.
    auto script = std::make_shared<DiscoveryScript>();
    script->daemon = false;
    ScriptedDiscovery discovery(script);
    DPocketdeckRecord record;
    FindPocketdeck(discovery, record, 50);
    EXPECT_TRUE(record.hostTarget.empty());
    EXPECT_EQ(script->made, 0);
}

TEST(Pocketdeck, SongListsComeFromTheSessionListOrTheDevicePage) {
    EXPECT_EQ(ParsePocketdeckSessions(SessionsPlist({"Demo", "Chorus idea"})),
              (DStringList{"Demo", "Chorus idea"}));
    // A "name" key with nothing after it adds nothing.
    EXPECT_EQ(ParsePocketdeckSessions("\t<key>name</key>\n"), DStringList{});
    const std::string page =
        "<html><body><a class=\"downloadButton\" href=\"Demo/track_1.wav\">1</a>"
        "<a class=\"downloadButton\" href=\"Demo/track_2.wav\">1</a>"
        "<a class=\"downloadButton\" href=\"Late%20night%2Fjam/track_1.wav\">1</a></body></html>";
    // The two links into Demo give one song. The escaped %2F decodes to a slash inside the second
    // name rather than splitting it into two folders.
    EXPECT_EQ(ParsePocketdeckPage(page), (DStringList{"Demo", "Late night/jam"}));
    // Names travel as one path segment each.
    EXPECT_EQ(PercentEncode("Late night/../jam?x=1#a%"), "Late%20night%2F..%2Fjam%3Fx%3D1%23a%25");
    // An escape cut short, with one digit instead of two, is kept as plain text.
    EXPECT_EQ(PercentDecode("a%2"), "a%2");
}

TEST(Pocketdeck, FaderLevelsMapToGainsAtTheAppsReferencePoints) {
    // The rows are the ends and midpoints of three exponential sections that meet at 0.34 and
    // 0.66. In the middle one the gain is 1.875^((level - 0.34) / 0.32) - 0.875: 0.125 at its
    // start, about 0.494 halfway and 1.0 at its end.
    const struct {
        float level;
        double gain;
    } table[] = {{0.0f, 0.0},    {0.17f, std::sqrt(1.125) - 1.0},
                 {0.34f, 0.125}, {0.5f, std::pow(1.875, 0.5) - 0.875},
                 {0.66f, 1.0},   {0.83f, std::sqrt(8.0)},
                 {1.0f, 8.0}};
    for (const auto& row : table) EXPECT_NEAR(LevelToGain(row.level), row.gain, 1e-5) << row.level;
    // Rising all the way, with no step where one law meets the next.
    double previous = LevelToGain(0.0f);
    // The bound of 0.05 is tight. The top section, 8^((level - 0.66) / 0.34), is steepest at level
    // 1, where a step of 0.001 adds about 0.049; a jump at a joint would have to be smaller than
    // that to pass unseen.
    for (int i = 1; i <= 1000; ++i) {
        const double gain = LevelToGain(float(i) / 1000.0f);
        EXPECT_GE(gain, previous) << i;
        EXPECT_LT(gain - previous, 0.05) << i;
        previous = gain;
    }
}

TEST(Pocketdeck, TheDescriptionBecomesTheSongLayersRiffFile) {
    // Gains as they stand when there are any; pans from 0..1 to -1..1; layers follow the tracks.
    DPocketdeckSong song = ParsePocketdeckSong(SongPlist({1, 0, 1, 0}));
    EXPECT_EQ(song.flags, (std::vector<int64_t>{1, 0, 1, 0}));
    EXPECT_EQ(song.tempo, 98000);
    DMessagePtr riff = MakePocketdeckRiff(song, "/x/TAPERIFF.rif");
    float value = 0;
    // Track 0 has pan 0 and track 2 has pan 0.5; doubling and subtracting 1 gives -1 and 0.
    ASSERT_TRUE(riff->FindFloat(".TAPERIFF.layer0.Panner.pan.pan", value));
    EXPECT_FLOAT_EQ(value, -1.0f);
    ASSERT_TRUE(riff->FindFloat(".TAPERIFF.layer2.Panner.pan.pan", value));
    EXPECT_FLOAT_EQ(value, 0.0f);
    ASSERT_TRUE(riff->FindFloat(".TAPERIFF.layer2.gain.gain", value));
    EXPECT_FLOAT_EQ(value, 1.0f);
    // Track 1 isn't recorded, so it gets no layer, and layer2 keeps its number instead of moving
    // up.
    EXPECT_FALSE(riff->HasItem(".TAPERIFF.layer1.gain.gain"));
    DString text;
    ASSERT_TRUE(riff->FindString(".TAPERIFF.recorder.layer2.fullpath", text));
    // Layers count from 0 and track files from 1, so layer2 plays track_3.
    EXPECT_EQ(text, "riffs/TAPERIFF/track_3.psi");
    int64_t number = 0;
    ASSERT_TRUE(riff->FindInt64(".TAPERIFF.transport.timesignumerator", number));
    EXPECT_EQ(number, 3);

    // Levels only: the fader law; no tempo and a zero numerator: the defaults.
    const std::string levels =
        "\t<key>timesignum</key>\n\t<integer>0</integer>\n" + SongPlist({1, 1, 0, 0}, false);
    // With "x" in place of its digits the tempo is no longer a number, and the riff must fall back
    // to 120000.
    song = ParsePocketdeckSong(DString(levels).Replace("98000", "x"));
    riff = MakePocketdeckRiff(song, "/x/TAPERIFF.rif");
    ASSERT_TRUE(riff->FindFloat(".TAPERIFF.layer1.gain.gain", value));
    EXPECT_NEAR(value, 1.0, 1e-5);
    ASSERT_TRUE(riff->FindInt64(".TAPERIFF.transport.tempo", number));
    EXPECT_EQ(number, 120000);

    // A string holding the word is taken as a key; non-numbers read as 0.
    song = ParsePocketdeckSong(
        "\t<string>metadata</string>\n\t<integer>1</integer>\n"
        "\t<key>pan</key>\n\t<real>nan</real>\n");
    EXPECT_EQ(song.flags, (std::vector<int64_t>{1}));
    EXPECT_EQ(song.pans, (std::vector<double>{0.0}));
}

// ---------------------------------------------------------------------------------------------
// The import in the running program

namespace {

using PocketdeckSongApp = TemplateStartApp;

// SetUp puts the template song, the scripted discovery and the short HTTP limits in place but
// doesn't start the program. Each test does that through StartWithTemplate, so the program sees
// all three from its first moment.
class PocketdeckImportTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        const std::string folder = mRoot + "/template";
        WriteSongFolder(folder, "Riff 1", {});
        ASSERT_TRUE(PackFolderToArchive(folder + "/", mRoot + "/app/resources/default.lms", true));
        mScript = std::make_shared<DiscoveryScript>();
        mScript->services.push_back(HttpService("Test Pocketdeck"));
        mScript->port = mServer.Port();
        // Each discovery gets a new object on the same script, so clearing or adding services in a
        // test affects the next search.
        DLarkspurApp::SetServiceDiscovery(
            [script = mScript] { return std::make_unique<ScriptedDiscovery>(script); }, 50);
        // The limits are shared by the whole process. This copy is taken before they are changed,
        // and TearDown puts it back for later tests.
        mLimits = platform::DefaultHttpLimits();
        platform::DefaultHttpLimits().transferTimeoutMs = 2000;
        // With these two values the slow reply's 20 bytes a second falls far short within a second
        // or so, and its case ends long before the test's bound of 10 seconds.
        platform::DefaultHttpLimits().lowSpeedBytes = 4096;
        platform::DefaultHttpLimits().lowSpeedSeconds = 1;
    }
    void TearDown() override {
        // The program is closed on its own thread, and only if it is still running. The discovery
        // and the limits are reset after the wait for that thread, since it may use them until it
        // ends.
        if (app && app->IsRunning() && !app->IsQuitting()) {
            EXPECT_TRUE(AppThreadCall([&] { app->TearDown(false); }).RunOn(*app));
        }
        if (app) app->WaitForThread(20000000);
        AppTest::TearDown();
        DLarkspurApp::SetServiceDiscovery(nullptr, 1000);
        platform::DefaultHttpLimits() = mLimits;
    }
    void StartWithTemplate() {
        app = std::make_unique<PocketdeckSongApp>(DString(), options);
        app->Run();
        ASSERT_TRUE(WaitForStartUp());
        ASSERT_TRUE(WaitUntil(
            [&] { return Logged("LoadSong " + mRoot + "/app/resources/default.lms loaded"); }));
        // The log line alone isn't enough: the tests keep the song layers riff's address to
        // compare with later, so it has to exist first.
        ASSERT_TRUE(WaitUntil([&] { return Tape() != nullptr; }));
    }
    void OnGraph(const std::function<void()>& f) {
        // The callers' lambdas write to locals by reference, so this relies on RunOn returning
        // only after f has run on the graph's thread.
        EXPECT_TRUE(AppThreadCall(f).RunOn(*app->Root()->GraphLooper()));
    }
    // Used mainly for identity: another address means the song layers were replaced, the same
    // address that they were left alone. It can be null, so the waits check for that before using
    // it.
    DRiffBay* Tape() {
        DRiffBay* riff = nullptr;
        OnGraph([&] { riff = app->SongPlayer()->TapeRiff(); });
        return riff;
    }
    int32_t Layers(DRiffBay* riff) {
        int32_t n = 0;
        OnGraph([&] { n = riff->RecorderBay()->UsedLayerCount(); });
        return n;
    }
    int Count(const std::string& text) {
        // Program threads add to the log while a test counts. A count, unlike a plain search, can
        // tell a second run's entry from the first's.
        std::lock_guard<std::mutex> guard(mLogLock);
        return int(std::count_if(mLog.begin(), mLog.end(), [&](const std::string& e) {
            return e.find(text) != std::string::npos;
        }));
    }
    // The riff import as the command runs it, the user agreeing to the replacement and (when
    // the device lists songs) importing; answers the seconds it took.
    double Import(bool listed = true) {
        // Answers must be queued before the job starts, because the call below returns only when
        // the job is over. When the device fails before its songs are listed, pass false, or the
        // unused answer stays queued for a later question.
        user.QueueAnswer(kAnswerYes);
        if (listed) user.QueueAnswer(kAnswerOk);
        const auto start = std::chrono::steady_clock::now();
        app->RunSongJobAndWait(&DLarkspurApp::OpenRiff, DMessage::Make());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::string TapeFolder() { return std::string(app->RiffListPath()) + "TAPERIFF/"; }
    void ServeSong(const std::string& song, const std::vector<int>& flags) {
        // The wanted song is second, after a song that has no description on the server, so an
        // import that ignored the choice would fail. Each call also queues one choice and belongs
        // with one Import.
        mServer.Serve("/sessions.plist", {SessionsPlist({"Other", song})});
        mServer.Serve("/" + std::string(PercentEncode(song)) + "/song.plist", {SongPlist(flags)});
        user.QueueSongChoice(1);
    }

    DeviceServer mServer;
    std::shared_ptr<DiscoveryScript> mScript;
    platform::HttpLimits mLimits;
};

}  // namespace

TEST_F(PocketdeckImportTest, TheChosenSongsRecordedTracksBecomeTheSongLayers) {
    StartWithTemplate();
    DRiffBay* before = Tape();
    const std::string song = "Late night/jam #2";
    // Written out by hand, so the paths the tracks are served under and checked against don't
    // depend on PercentEncode.
    const std::string encoded = "/Late%20night%2Fjam%20%232";
    ServeSong(song, {1, 0, 1, 0});
    const std::string one = TrackSamples(22050, 441.0), three = TrackSamples(11025, 882.0);
    // Track 1 carries a list chunk of odd size (padded) between its format and its samples.
    const std::string list = "LIST" + Le32(13) + "INFOISFT" + Le32(1) + "x" + std::string(1, '\0');
    mServer.Serve(encoded + "/track_1.wav", {TrackWav(one, list)});
    mServer.Serve(encoded + "/track_3.wav", {TrackWav(three)});

    Import();
    ASSERT_TRUE(WaitUntil([&] { return Tape() != before && Tape() && Layers(Tape()) == 2; }));
    EXPECT_EQ(Tape()->Title(), "SongLayers");
    EXPECT_EQ(ReadAppFile(TapeFolder() + "track_1.psi"), AsLayer(one));
    EXPECT_EQ(ReadAppFile(TapeFolder() + "track_3.psi"), AsLayer(three));
    EXPECT_FALSE(std::filesystem::exists(TapeFolder() + "track_2.psi"));
    DMessagePtr riff = DPath::MessageFromPath(TapeFolder() + "TAPERIFF.rif");
    float gain = 0;
    // Track 3's gain is 0.5 + 0.25 * 2 = 1.0, so the value belongs to the right track even though
    // track 2 was skipped.
    ASSERT_TRUE(riff->FindFloat(".TAPERIFF.layer2.gain.gain", gain));
    EXPECT_FLOAT_EQ(gain, 1.0f);

    // Only what was chosen and recorded was asked for, under its encoded name.
    const std::vector<std::string> asked = mServer.Requests();
    // Compared as a set, so neither the order of the requests nor a repeated one matters.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"/sessions.plist", encoded + "/song.plist",
                                     encoded + "/track_1.wav", encoded + "/track_3.wav"}));
    const auto questions = user.Asked();
    ASSERT_GE(questions.size(), 2u);
    EXPECT_EQ(questions[questions.size() - 2].caption, "Pocketdeck Import Will Replace SongLayers");
    EXPECT_EQ(questions.back().kind, kDialogDeviceSongs);
    EXPECT_EQ(questions.back().text, "Other\n" + song);
    // The preference is stored as a number, so reading it as a string gives nothing while the
    // integer lookup finds 1.
    EXPECT_EQ(StringPreference("OwnsPocketdeck"), "");
    int64_t owns = 0;
    EXPECT_TRUE(DPreferences::Get()->GetMessage()->FindInt64("OwnsPocketdeck", owns));
    EXPECT_EQ(owns, 1);
    EXPECT_TRUE(app->ImportedFromPocketdeck());
    EXPECT_TRUE(WaitUntil([&] { return Count("PocketdeckImport ended") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(std::string(DPath::TemporaryItemsPath()) + "Imports"));

    // A device without a session list still lists its songs on its page; the second import
    // downloads only the new song's tracks.
    mServer.Serve("/sessions.plist", {"", DeviceReply::kEndsEarly});
    // The link names track_1, but only its folder counts, as the song's name. Which tracks to
    // fetch comes from the description, where only track 2 is recorded.
    mServer.Serve("/", {"<a class=\"downloadButton\" href=\"Take%202/track_1.wav\">1</a>"});
    mServer.Serve("/Take%202/song.plist", {SongPlist({0, 1, 0, 0})});
    const std::string two = TrackSamples(4410, 300.0);
    mServer.Serve("/Take%202/track_2.wav", {TrackWav(two)});
    mServer.ForgetRequests();
    user.QueueSongChoice(0);
    DRiffBay* first = Tape();
    Import();
    ASSERT_TRUE(WaitUntil([&] { return Tape() != first && Tape() && Layers(Tape()) == 1; }));
    EXPECT_EQ(ReadAppFile(TapeFolder() + "track_2.psi"), AsLayer(two));
    // The first import's files must be gone, or the folder would mix tracks of two songs.
    EXPECT_FALSE(std::filesystem::exists(TapeFolder() + "track_1.psi"));
    for (const std::string& path : mServer.Requests())
        EXPECT_EQ(path.find("/Late"), std::string::npos) << path;

    // Another song's layers are not the device's.
    EXPECT_TRUE(app->ImportedFromPocketdeck());
    app->RunSongJobAndWait(&DLarkspurApp::RemoteNewSong, DMessage::Make());
    EXPECT_FALSE(app->ImportedFromPocketdeck());
}

TEST_F(PocketdeckImportTest, ADeviceThatFailsIsToldAndLeavesTheSongAsItWas) {
    StartWithTemplate();
    DRiffBay* tape = Tape();
    const std::string keep = SongTake(4410, 441.0);
    // A marker in the riff's folder: if a failed import replaced or emptied the folder, this file
    // would be lost or changed.
    WriteAppFile(TapeFolder() + "keep.psi", keep);
    const std::string samples = TrackSamples(44100, 441.0);
    struct Case {
        const char* name;
        DeviceReply track;
        const char* text;
    };
    const char* network = kPocketdeckNetworkText;
    // In the third row the first 40 bytes reach just past "data", and the size that follows claims
    // 2147483632 bytes where 88200 are present. The stereo row differs from a good track in its
    // header alone.
    const Case cases[] = {
        {"stereo WAV", {TrackWav(samples, "", 2)}, network},
        {"not a WAV", {std::string(4096, 'x')}, network},
        {"data past the end",
         {TrackWav(samples).substr(0, 40) + Le32(0x7ffffff0u) + samples},
         network},
        {"ends early", {TrackWav(samples), DeviceReply::kEndsEarly}, network},
        {"endless", {TrackWav(samples), DeviceReply::kEndless}, network},
        {"slow", {TrackWav(samples), DeviceReply::kSlow}, network},
        {"no such track", {"", DeviceReply::kWhole}, network},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServeSong("Demo", {1, 1, 0, 0});
        // Track 1 is good in each case and the failure comes with track 2. This shows that a track
        // already fetched isn't left behind in the song, which the check for track_1.psi below
        // confirms.
        mServer.Serve("/Demo/track_1.wav", {TrackWav(samples)});
        if (std::string(c.name) == "no such track")
            mServer.Serve("/Demo/track_2.wav", {"", DeviceReply::kEndsEarly});
        else
            mServer.Serve("/Demo/track_2.wav", c.track);
        // Taken before the import, because the log keeps the entries of earlier cases.
        const int endedBefore = Count("PocketdeckImport ended");
        EXPECT_LT(Import(), 10.0);
        EXPECT_EQ(user.Asked().back().caption, kPocketdeckFailureTitle);
        EXPECT_EQ(user.Asked().back().text, c.text);
        EXPECT_TRUE(WaitUntil([&] { return Count("PocketdeckImport ended") == endedBefore + 1; }));
        EXPECT_EQ(Tape(), tape);
        EXPECT_EQ(ReadAppFile(TapeFolder() + "keep.psi"), keep);
        EXPECT_FALSE(std::filesystem::exists(TapeFolder() + "track_1.psi"));
        EXPECT_FALSE(app->ImportedFromPocketdeck());
        // Status messages shown during the import must have been taken down on the failure path
        // too.
        EXPECT_EQ(app->StatusDepth(), 0u);
    }

    // Lists and descriptions that never end, and a song with nothing recorded.
    const struct {
        const char* name;
        std::function<void()> serve;
        const char* text;
        bool listed;
    } others[] = {
        {"endless list",
         [&] {
             // The page is endless as well, since the import turns to it when the session list
             // fails. No songs are ever offered, so this case queues no answer for the song
             // dialog.
             mServer.Serve("/sessions.plist", {"\t<key>name</key>\n", DeviceReply::kEndless});
             mServer.Serve("/", {"", DeviceReply::kEndless});
         },
         network, false},
        {"endless description",
         [&] {
             ServeSong("Demo", {1, 0, 0, 0});
             // Has to follow ServeSong, which serves a proper description under the same path.
             mServer.Serve("/Demo/song.plist", {"", DeviceReply::kEndless});
         },
         network, true},
        {"two tracks described",
         [&] {
             ServeSong("Demo", {1, 1});
         },
         network, true},
        {"nothing recorded",
         [&] {
             // The description itself is fine, so the user gets a message about the song rather
             // than the network.
             ServeSong("Demo", {0, 0, 0, 0});
         },
         "This Pocketdeck Song has nothing recorded.  Please try import again using a different "
         "song.",
         true},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        c.serve();
        EXPECT_LT(Import(c.listed), 10.0);
        EXPECT_EQ(user.Asked().back().caption, kPocketdeckFailureTitle);
        EXPECT_EQ(user.Asked().back().text, c.text);
        EXPECT_EQ(Tape(), tape);
        EXPECT_EQ(ReadAppFile(TapeFolder() + "keep.psi"), keep);
    }
}

TEST_F(PocketdeckImportTest, TheImportCommandFallsBackToAFileWithoutADevice) {
    StartWithTemplate();
    // Taken away after start-up, so the search made by the command finds nothing.
    mScript->services.clear();
    // As the main window's import button sends it; the user cancels the file dialog.
    auto command = DMessage::Make(kCommandMessage);
    command->AddString("CommandValue", "openriff");
    app->PostMessage(app.get(), command);
    // Posting returns at once, so the end of the command is awaited through the log.
    ASSERT_TRUE(WaitUntil([&] { return Count("OpenRiff ended") == 1; }));
    const auto questions = user.Asked();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back().kind, kDialogOpenFile);
    EXPECT_EQ(questions.back().caption, "Import Riff");
    EXPECT_EQ(mServer.Requests(), std::vector<std::string>{});
    // A search that finds nothing must release its references as well.
    EXPECT_EQ(mScript->made, mScript->released);

    // With a device present, a named file is imported from the file.
    mScript->services.push_back(HttpService("Test Pocketdeck"));
    auto named = DMessage::Make();
    named->AddString("filepath", mRoot + "/missing.lmf");
    app->RunSongJobAndWait(&DLarkspurApp::OpenRiff, named);
    // The search did run and recorded the device, yet the server saw no request: the named file
    // takes precedence. That file was never created, and the command still has to end.
    EXPECT_EQ(app->PocketdeckRecord().port, mServer.Port());
    EXPECT_EQ(mServer.Requests(), std::vector<std::string>{});
    EXPECT_TRUE(WaitUntil([&] { return Count("OpenRiff ended") == 2; }));
}
