// The riff bridge against the test peer playing the collaboration server: two bridges sharing a
// song, the synchronisation after joining, the upload progress, layer reservations, the
// preparation of riff folders for upload, and a peer that sends what it should not.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "audio/graph/DControlFloatNode.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DIntNode.h"
#include "core/DPath.h"
#include "core/DStringNode.h"
#include "core/DWavPackStream.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"
#include "audio/riffs/tests/SongRig.h"

using namespace quillfen;
using nettest::Eventually;
using nettest::Recorder;

namespace {

[[maybe_unused]] ::testing::Environment* const kLoopbackOnly =
    ::testing::AddGlobalTestEnvironment(new nettest::LoopbackOnly);

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A stereo 16-bit layer: a 440 Hz sine on the left, 660 Hz on the right.
std::string SineLayer(int frames) {
    std::string bytes(size_t(frames) * 4, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto l = int16_t(std::lrint(12000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
        const auto r = int16_t(std::lrint(12000 * std::sin(2 * M_PI * 660 * i / 44100.0)));
        std::memcpy(&bytes[size_t(4 * i)], &l, 2);
        std::memcpy(&bytes[size_t(4 * i + 2)], &r, 2);
    }
    return bytes;
}

// The left samples of a WavPack file.
std::vector<int16_t> DecodeLeft(const std::string& path) {
    DWavPackStream in(path, DWavPackStream::kRead, 0, false);
    std::vector<int16_t> out;
    if (!in.IsOpen()) return out;
    std::vector<int16_t> frames(4096 * 2);
    for (;;) {
        const int64_t got = in.Read(frames.data(), int64_t(frames.size() * 2));
        if (got <= 0) break;
        for (int64_t i = 0; i < got / 4; ++i) out.push_back(frames[size_t(2 * i)]);
    }
    return out;
}

class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/lm_bridge_XXXXXX";
        path = mkdtemp(name);
    }
    ~Scratch() { fs::remove_all(path); }
    std::string path;
};

// The texts of the status messages the application node was given.
std::vector<std::string> Statuses(Recorder& app) {
    std::vector<std::string> texts;
    for (const auto& m : app.Messages()) {
        DString text;
        if (m->What() == DCollaborationBridge::kPushStatus && m->FindString("status", text))
            texts.push_back(text);
    }
    return texts;
}

bool HasStatus(Recorder& app, const std::string& text) {
    for (const auto& s : Statuses(app))
        if (s == text) return true;
    return false;
}

// One musician's side: an application node with a riff value below it, the bridge below the
// application, its cache folder, and a chat listener.
struct Side {
    explicit Side(uint16_t port, const std::string& name) {
        cache = scratch.path + "/com.lutemill.caches.rcs/song/";
        fs::create_directories(cache);
        app.AddChild(&lb);
        lb.AddChild(&riff);
        riff.AddChild(&gain);
        bridge = new DCollaborationBridge("bridge");
        app.AddChild(bridge);
        bridge->SetApplicationNode(&app);
        bridge->SetBasePath(cache);
        bridge->Chat()->AddTarget(&chat);
        bridge->Run();
        EXPECT_EQ(bridge->Connect("127.0.0.1", port), 0) << name;
    }
    ~Side() {
        delete bridge;
        riff.RemoveChild(&gain);
        lb.RemoveChild(&riff);
        app.RemoveChild(&lb);
    }
    // The server's client information and the end of an empty synchronisation.
    void Join(peer::Connection* connection, int64_t clientId) {
        bridge->Activate();
        connection->Send(peer::Make(1140).Set("clientid", clientId).Set("clientcount", 2));
        connection->Send(peer::Make(1151));
        ASSERT_TRUE(Eventually([&] { return bridge->ClientId() == clientId; }));
        ASSERT_TRUE(Eventually([&] { return !bridge->IsSynchronising(); }));
    }

    Scratch scratch;
    std::string cache;
    Recorder app{"app"};
    DNode lb{"lb"};
    DNode riff{"riff1"};
    DControlFloatNode gain{"gain", 0.0f, 1.0f, 0.5f, "level"};
    Recorder chat{"chatview"};
    DCollaborationBridge* bridge = nullptr;
};

// Two musicians who have joined the same collaboration, as clients 1 and 2.
struct TwoMusicians {
    explicit TwoMusicians(peer::Server& server) : a(server.Port(), "a"), b(server.Port(), "b") {
        a.Join(server.At(0), 1);
        b.Join(server.At(1), 2);
    }
    Side a;
    Side b;
};

// The peer relays what one client sends to every other one, as the collaboration server does.
void Relay(peer::Server& server) {
    server.SetHook([&server](peer::Connection& from, const peer::Frame& frame) {
        static const std::set<int64_t> relayed = {9,    1141, 1142, 1143, 1160, 2308,
                                                  2309, 2310, 2311, 2560, 2564, 2569};
        if (relayed.count(frame.What()) != 0)
            for (peer::Connection* other : server.Others(&from)) other->Send(frame);
        return true;
    });
}

TEST(RiffBridgeNames, OnlyRelativeLeafPathsBelowTheCacheFolder) {
    const DString base = "/tmp/song/";
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"take1.wv", true},     {"riffs/riff1/take1.wv", true},
        {"../take1.wv", false}, {"riffs/../../x.wv", false},
        {"/etc/passwd", false}, {"riffs//take.wv", false},
        {"riffs/", false},      {"", false},
        {".", false},           {"a\\..\\b.wv", false},
        {"a/./b.wv", false},    {"a\nb.wv", false},
    };
    for (const auto& c : cases) {
        DString out;
        EXPECT_EQ(CachePathFor(base, c.name, out), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(out, base + c.name);
        }
    }
    DString out;
    EXPECT_FALSE(CachePathFor("", "take1.wv", out)) << "no cache folder, no file";
    EXPECT_FALSE(CachePathFor("relative/", "take1.wv", out));
}

TEST(RiffBridgeFilters, WhatTravelsAndWhatIsAppliedFromOthers) {
    EXPECT_TRUE(DCollaborationBridge::NoticePathShared(".app.lb.riff1.title"));
    EXPECT_FALSE(DCollaborationBridge::NoticePathShared(".app.lb.riff1.layer0.meterLeft"));
    EXPECT_FALSE(DCollaborationBridge::NoticePathShared(".app.lb.riff1.backuppresets"));
    EXPECT_TRUE(DCollaborationBridge::ValueKeyShared(".app.lb.TAPERIFF.gain"));
    EXPECT_FALSE(DCollaborationBridge::ValueKeyShared(".app.lb.mastergain.value"));
    EXPECT_FALSE(DCollaborationBridge::ValueKeyShared(".app.lb.riff1.rewire.on"));
    EXPECT_TRUE(DCollaborationBridge::RemotePathAccepted(".app.lb.TAPERIFF.layer0.gain"));
    EXPECT_FALSE(DCollaborationBridge::RemotePathAccepted(".app.lb.riff1.effectpresets"));
    EXPECT_FALSE(DCollaborationBridge::RemotePathAccepted(".app.setup.device"));
}

// Two musicians: a value change, a chat line and a layer file go from one to the other. The layer
// is prepared for upload (lossy WavPack) on the sender and arrives byte for byte; its audio
// matches the recorded take within the lossy conversion's error.
TEST(RiffBridgeShare, ValueChatAndLayerReachTheOtherMusician) {
    peer::Server server;
    Relay(server);
    TwoMusicians both(server);
    Side& a = both.a;
    Side& b = both.b;

    // A value of one of the riffs' own nodes, noticed on a's side.
    auto notice = DMessage::Make(DCollaborationBridge::kValueChange);
    notice->AddString("path", ".app.lb.riff1.gain");
    notice->AddFloat(".app.lb.riff1.gain", 0.25f);
    a.bridge->PostMessage(a.bridge->Endpoint(), notice);
    ASSERT_TRUE(Eventually([&] { return std::fabs(b.gain.Value() - 0.25f) < 1e-6f; }));
    EXPECT_FLOAT_EQ(a.gain.Value(), 0.5f) << "the sender's own node is not touched";

    // A meter never travels.
    auto meter = DMessage::Make(DCollaborationBridge::kValueChange);
    meter->AddString("path", ".app.lb.riff1.meterLeft");
    meter->AddFloat(".app.lb.riff1.meterLeft", 0.9f);
    a.bridge->PostMessage(a.bridge->Endpoint(), meter);

    SendChatMessage("hello from a", a.bridge);
    ASSERT_TRUE(b.chat.WaitForWhat(DCollaborationBridge::kChat));
    DString text, creator;
    EXPECT_TRUE(b.chat.First(DCollaborationBridge::kChat)->FindString("message", text));
    EXPECT_EQ(text, "hello from a");
    EXPECT_TRUE(b.chat.First(DCollaborationBridge::kChat)->FindString("creator", creator));
    EXPECT_EQ(creator, TheTrackerClient()->UserName());
    EXPECT_TRUE(Eventually([&] { return HasStatus(b.app, creator + ":hello from a"); }));
    for (const auto& f : server.Received()) EXPECT_NE(f.Str("path"), ".app.lb.riff1.meterLeft");

    // The take, prepared for upload and streamed with its layer message.
    const std::string folder = a.cache + "riffs/riff1/";
    const std::string take = SineLayer(44100);
    WriteFile(folder + "take1.psi", take);
    a.bridge->PrepareRiffForNet(folder);
    ASSERT_TRUE(fs::exists(folder + "take1.wv"));
    EXPECT_FALSE(fs::exists(folder + "take1.psi")) << "the source goes once the copy is checked";
    auto started = DMessage::Make(DCollaborationBridge::kLayerStarted);
    started->AddString("fullpath", "riffs/riff1/take1.wv");
    started->AddString("riffpath", ".app.lb.riff1");
    started->AddInt64("layerid", 3);
    a.bridge->PostNetMessage(started);
    auto added = DMessage::Make(DCollaborationBridge::kLayerAdded);
    added->AddString("fullpath", "riffs/riff1/take1.wv");
    added->AddString("riffpath", ".app.lb.riff1");
    a.bridge->PostFile(folder + "take1.wv", added);
    const std::string received = b.cache + "riffs/riff1/take1.wv";
    ASSERT_TRUE(Eventually([&] {
        return fs::exists(received) && ReadFile(received) == ReadFile(folder + "take1.wv");
    }));
    const std::vector<int16_t> decoded = DecodeLeft(received);
    ASSERT_EQ(decoded.size(), 44100u);
    double error = 0, signal = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        int16_t l, r;
        std::memcpy(&l, &take[4 * i], 2);
        std::memcpy(&r, &take[4 * i + 2], 2);
        const double mono = (l / 2 + r / 2);
        error += (decoded[i] - mono) * (decoded[i] - mono);
        signal += mono * mono;
    }
    const double snr = 10 * std::log10(signal / std::max(error, 1e-9));
    EXPECT_GT(snr, 30.0) << "signal to error of the lossy layer, dB";
    RecordProperty("layer_snr_db", std::to_string(snr));
}

// Joining: the bridge names its song and its layer files, then the server's values show their
// progress, its files arrive below the cache folder with the batch percentage, and the end of the
// synchronisation removes the layer files that no layer of the song uses.
TEST(RiffBridgeSync, JoiningShowsProgressAndLeavesTheSongsFiles) {
    peer::Server server;
    Side a(server.Port(), "a");
    WriteFile(a.cache + "riffs/riff1/kept.wv", "kept");
    WriteFile(a.cache + "riffs/riff1/stale.wv", "stale");
    WriteFile(a.cache + "riffs/riff1/empty.wv", "");
    WriteFile(a.cache + "riffs/riff1/notes.txt", "not a layer");
    EXPECT_EQ(a.bridge->Endpoint()->BasePath(), a.cache) << "the riffs see the cache folder";
    a.bridge->Activate();
    a.bridge->AddTarget(&a.chat);
    EXPECT_TRUE(a.chat.WaitForWhat(9)) << "a target added during the synchronisation hears of it";
    ASSERT_TRUE(a.bridge->RequestBeginSync("song one"));
    ASSERT_TRUE(server.WaitForWhat(1150));
    std::vector<int64_t> codes;
    std::vector<std::string> listed;
    for (const auto& f : server.Received()) {
        codes.push_back(f.What());
        if (f.What() == 1148) listed.push_back(f.Str("path"));
    }
    EXPECT_EQ(codes, (std::vector<int64_t>{1146, 1147, 1148, 1148, 1149, 1150}));
    EXPECT_EQ(listed, (std::vector<std::string>{"riffs/riff1/kept.wv", "riffs/riff1/stale.wv"}));
    EXPECT_FALSE(fs::exists(a.cache + "riffs/riff1/empty.wv"));

    peer::Connection* c = server.Latest();
    c->Send(peer::Make(1140).Set("clientid", 7));
    c->Send(peer::Make(1165).Set("serverchangecount", 4));
    for (int i = 0; i < 4; ++i)
        c->Send(peer::Make(9).Set("path", ".app.lb.riff1.title").Set(".app.lb.riff1.title", "x"));
    c->Send(
        peer::Make(2309).Set("riffpath", ".app.lb.riff1").Set("fullpath", "riffs/riff1/kept.wv"));
    c->Send(
        peer::Make(2309).Set("riffpath", ".app.lb.riff1").Set("fullpath", "riffs/riff2/new.wv"));
    c->Send(peer::Make(1159).Set("batchsize", 8));
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff2/new.wv").Set("totalsize", 8));
    for (const char* piece : {"abcd", "efgh"}) {
        peer::Frame chunk = peer::Make(1142).Set("bytesname", "riffs/riff2/new.wv");
        chunk.tail = piece;
        c->Send(chunk);
    }
    c->Send(peer::Make(1143).Set("bytesname", "riffs/riff2/new.wv"));
    c->Send(peer::Make(1151));
    ASSERT_TRUE(a.chat.WaitFor([&](const std::vector<DMessagePtr>& all) {
        for (const auto& m : all) {
            DString v;
            if (m->FindString(a.bridge->Path(), v) && v == "end_sync") return true;
        }
        return false;
    }));
    EXPECT_EQ(a.bridge->ClientId(), 7);
    EXPECT_FALSE(a.bridge->IsSynchronising());
    const auto statuses = Statuses(a.app);
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "SYNCHRONIZING SETTINGS... 25%", "SYNCHRONIZING SETTINGS... 50%",
                            "SYNCHRONIZING SETTINGS... 75%", "SYNCHRONIZING SETTINGS... 100%"}));
    std::vector<float> percents;
    for (const auto& m : a.app.Messages()) {
        float p = 0;
        if (m->FindFloat("batch_percent", p)) percents.push_back(p);
    }
    EXPECT_EQ(percents, (std::vector<float>{50.0f, 100.0f}));
    EXPECT_EQ(ReadFile(a.cache + "riffs/riff2/new.wv"), "abcdefgh");
    EXPECT_TRUE(fs::exists(a.cache + "riffs/riff1/kept.wv"));
    EXPECT_FALSE(fs::exists(a.cache + "riffs/riff1/stale.wv")) << "no layer of the song uses it";
    EXPECT_TRUE(fs::exists(a.cache + "riffs/riff1/notes.txt")) << "only layer files are cleaned";
}

// Upload progress: each file sent shows its share of the prepared layers, rounded by the format.
TEST(RiffBridgeUpload, StatusTextsByPercentage) {
    peer::Server server;
    Side a(server.Port(), "a");
    const std::string folder = a.cache + "riffs/riff1/";
    std::string rif;
    for (int i = 0; i < 3; ++i) {
        WriteFile(folder + "take" + std::to_string(i) + ".psi", SineLayer(4410));
        rif += "\"riff1.recorder.layer" + std::to_string(i) + "\":\"take" + std::to_string(i) +
               ".psi\"\n";
    }
    WriteFile(folder + "riff1.rif", rif);
    a.bridge->PrepareRiffForNet(folder.substr(0, folder.size() - 1));
    EXPECT_EQ(a.bridge->UploadTotal(), 3);
    DMessagePtr meta = DPath::MessageFromPath(folder + "riff1.rif");
    ASSERT_TRUE(meta);
    DString layer;
    EXPECT_TRUE(meta->FindString("riff1.recorder.layer1", layer));
    EXPECT_EQ(layer, "take1.wv");
    for (int i = 0; i < 3; ++i)
        a.bridge->PostFile(folder + "take" + std::to_string(i) + ".wv", nullptr);
    ASSERT_TRUE(a.app.WaitForWhat(DCollaborationBridge::kBusyEnds));
    EXPECT_EQ(Statuses(a.app),
              (std::vector<std::string>{"UPLOADING FILES... 33%", "UPLOADING FILES... 67%",
                                        "UPLOADING FILES... 100%"}));
    DString source;
    EXPECT_TRUE(a.app.First(DCollaborationBridge::kBusyEnds)->FindString("source", source));
    EXPECT_EQ(source, "FileUploaded");
}

// Riff preparation: float layers become 16-bit (rounded, clipped); a layer the writer cannot take
// keeps its source and its reference; a riff file that does not parse is left as it is.
TEST(RiffBridgePreparation, ConvertsVerifiesAndLeavesWhatItCannotUse) {
    Scratch scratch;
    DCollaborationBridge bridge("bridge");
    // The song cache's riff folder: deletes are allowed below it only.
    const std::string folder = scratch.path + "/com.lutemill.caches.rcs/song/riff1/";
    const float levels[] = {1.0f, -1.0f, 0.5f, -0.00001f, 2.0f};
    constexpr size_t kRun = 4000;
    std::vector<float> samples;
    for (float level : levels) samples.insert(samples.end(), kRun, level);
    std::string paf(samples.size() * 4, '\0');
    std::memcpy(paf.data(), samples.data(), paf.size());
    WriteFile(folder + "mono.paf", paf);
    WriteFile(folder + "empty.psi", "");
    WriteFile(folder + "broken.rif", "\"riff1.recorder.layer0\":\"mono.paf");
    // A folder where the writer's file should go: its writer cannot be made.
    fs::create_directories(folder + "blocked.wv");
    WriteFile(folder + "blocked.psi", SineLayer(100));
    WriteFile(folder + "riff1.rif",
              "\"riff1.recorder.layer0\":\"mono.paf\"\n\"riff1.recorder.layer1\":\"blocked.psi\"\n"
              "\"riff1.recorder.layer2.x\":\"mono.paf\"\n\"riff1.player.layer3\":\"mono.paf\"\n");
    const std::string broken = ReadFile(folder + "broken.rif");
    bridge.PrepareRiffForNet(folder);

    EXPECT_FALSE(fs::exists(folder + "mono.paf"));
    EXPECT_FALSE(fs::exists(folder + "empty.psi"));
    EXPECT_TRUE(fs::exists(folder + "empty.wv"));
    EXPECT_TRUE(fs::exists(folder + "blocked.psi")) << "a failed conversion keeps the source";
    EXPECT_EQ(ReadFile(folder + "broken.rif"), broken);
    DMessagePtr meta = DPath::MessageFromPath(folder + "riff1.rif");
    ASSERT_TRUE(meta);
    DString value;
    meta->FindString("riff1.recorder.layer0", value);
    EXPECT_EQ(value, "mono.wv");
    meta->FindString("riff1.recorder.layer1", value);
    EXPECT_EQ(value, "blocked.psi");
    meta->FindString("riff1.recorder.layer2.x", value);
    EXPECT_EQ(value, "mono.paf");
    meta->FindString("riff1.player.layer3", value);
    EXPECT_EQ(value, "mono.paf");
    EXPECT_EQ(bridge.UploadTotal(), 1);

    // Each run settles on the rounded and clipped level within the lossy coder's error.
    const std::vector<int16_t> decoded = DecodeLeft(folder + "mono.wv");
    ASSERT_EQ(decoded.size(), samples.size());
    const int expected[] = {32767, -32768, 16384, 0, 32767};
    for (size_t run = 0; run < 5; ++run) {
        double sum = 0;
        for (size_t i = run * kRun + kRun / 2; i < (run + 1) * kRun; ++i) sum += decoded[i];
        EXPECT_NEAR(sum / (kRun / 2), expected[run], 64) << run;
    }
}

// Faults from the peer: a name that climbs out of the cache folder, an absolute name, and a
// connection dropped in the middle of a file. Nothing is written outside the cache folder and
// the song's files stay as they were.
TEST(RiffBridgeFaults, HostileNamesAndACutDownloadLeaveTheSongIntact) {
    peer::Server server;
    Side a(server.Port(), "a");
    peer::Connection* c = server.Latest();
    a.Join(c, 1);
    WriteFile(a.cache + "riffs/riff1/take.wv", "the song's own take");
    const std::string outside = a.scratch.path + "/escaped.wv";
    for (const std::string& name :
         std::vector<std::string>{"../escaped.wv", "riffs/../../escaped.wv",
                                  a.scratch.path + "/escaped.wv", "riffs/riff1/../take.wv"}) {
        c->Send(peer::Make(1141).Set("bytesname", name));
        peer::Frame chunk = peer::Make(1142).Set("bytesname", name);
        chunk.tail = "evil";
        c->Send(chunk);
        c->Send(peer::Make(1143).Set("bytesname", name));
    }
    // A file that the bridge writes, then the connection goes in the middle of the next one.
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff1/done.wv"));
    c->Send(peer::Make(1143).Set("bytesname", "riffs/riff1/done.wv"));
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff1/cut.wv"));
    peer::Frame chunk = peer::Make(1142).Set("bytesname", "riffs/riff1/cut.wv");
    chunk.tail = "half";
    c->Send(chunk);
    ASSERT_TRUE(Eventually([&] { return fs::exists(a.cache + "riffs/riff1/cut.wv"); }));
    c->CloseNow();
    ASSERT_TRUE(a.app.WaitForWhat(DNetworkLooper::kNetworkFailureMessage));
    a.bridge->PostMessage(a.bridge, DMessage::Make(0));
    EXPECT_TRUE(Eventually([&] { return !fs::exists(a.cache + "riffs/riff1/cut.wv"); }))
        << "half a layer does not stay";
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(a.cache + "riffs/riff1/done.wv"));
    EXPECT_EQ(ReadFile(a.cache + "riffs/riff1/take.wv"), "the song's own take");
    EXPECT_EQ(a.bridge->ClientId(), -1);
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(a.scratch.path))
        top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"com.lutemill.caches.rcs"}));
    std::set<std::string> caches;
    for (const auto& entry : fs::directory_iterator(a.scratch.path + "/com.lutemill.caches.rcs"))
        caches.insert(entry.path().filename().string());
    EXPECT_EQ(caches, (std::set<std::string>{"song"}));
}

// A peer that begins file after file and never ends them: only a few stay open, the one idle
// longest giving way to the next; a download that receives nothing goes after the idle time; and
// the download that follows is written whole.
TEST(RiffBridgeFaults, OpenDownloadsAreFewAndIdleOnesGo) {
    peer::Server server;
    Side a(server.Port(), "a");
    peer::Connection* c = server.Latest();
    a.Join(c, 1);
    constexpr size_t kOpen = 4;
    a.bridge->SetDownloadLimits(kOpen, 2'000'000);
    auto name = [](int i) { return "riffs/riff1/begun" + std::to_string(i) + ".wv"; };
    for (int i = 0; i < 40; ++i) {
        c->Send(peer::Make(1141).Set("bytesname", name(i)));
        peer::Frame chunk = peer::Make(1142).Set("bytesname", name(i));
        chunk.tail = "part of " + name(i);
        c->Send(chunk);
    }
    // The last ones begun are the ones still open, each with its first chunk.
    ASSERT_TRUE(Eventually([&] { return fs::exists(a.cache + name(39)); }));
    ASSERT_TRUE(Eventually([&] { return ReadFile(a.cache + name(39)) == "part of " + name(39); }));
    EXPECT_EQ(a.bridge->OpenDownloads(), kOpen);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(fs::exists(a.cache + name(i)), i >= 40 - int(kOpen)) << name(i);

    // Nothing more arrives for them: they go by themselves.
    EXPECT_TRUE(Eventually([&] { return a.bridge->OpenDownloads() == 0; }));
    for (int i = 36; i < 40; ++i) EXPECT_FALSE(fs::exists(a.cache + name(i))) << name(i);

    // A whole download afterwards.
    const std::string whole = "RIFF" + std::string(20000, 'w');
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff1/whole.wv"));
    for (size_t at = 0; at < whole.size(); at += 4096) {
        peer::Frame chunk = peer::Make(1142).Set("bytesname", "riffs/riff1/whole.wv");
        chunk.tail = whole.substr(at, 4096);
        c->Send(chunk);
    }
    c->Send(peer::Make(1143).Set("bytesname", "riffs/riff1/whole.wv"));
    EXPECT_TRUE(Eventually([&] { return ReadFile(a.cache + "riffs/riff1/whole.wv") == whole; }));
    EXPECT_TRUE(Eventually([&] { return a.bridge->OpenDownloads() == 0; }));

    // One left open when the connection is closed from this side goes with it.
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff1/open.wv"));
    ASSERT_TRUE(Eventually([&] { return a.bridge->OpenDownloads() == 1; }));
    a.bridge->Close(false);
    EXPECT_TRUE(Eventually([&] { return a.bridge->OpenDownloads() == 0; }));
    EXPECT_FALSE(fs::exists(a.cache + "riffs/riff1/open.wv"));
}

// A peer may name a path that the filter lets through and pack in items of its own choosing: for
// paths the filter refuses, or for the nodes below the named one, which restore from whatever the
// named node is given. Only the value under the named path is applied.
TEST(RiffBridgeIncoming, ARemoteChangeAppliesOnlyTheValueItNames) {
    peer::Server server;
    Side a(server.Port(), "a");
    peer::Connection* c = server.Latest();
    a.Join(c, 1);
    DStringNode riffPresets("effectpresets", "mine");
    DStringNode gainPresets("effectpresets", "mine");
    DStringNode title("title", "Intro");
    DIntNode bars("bars", 4);
    for (DNode* node : std::initializer_list<DNode*>{&riffPresets, &title, &bars})
        a.riff.AddChild(node);
    a.gain.AddChild(&gainPresets);
    const auto change = [](const std::string& path) { return peer::Make(9).Set("path", path); };
    const auto withReal = [](peer::Frame frame, const std::string& key, const char* number) {
        frame.items[key] = peer::Value{false, number};
        return frame;
    };

    // The riff has no value of its own; its subtree would take every item below it.
    c->Send(withReal(change(".app.lb.riff1")
                         .Set(".app.lb.riff1.effectpresets", "peer's")
                         .Set(".app.lb.riff1.title", "Outro"),
                     ".app.lb.riff1.gain", "0.900000"));
    // A node with a value and a refused node below it.
    c->Send(withReal(change(".app.lb.riff1.gain").Set(".app.lb.riff1.gain.effectpresets", "peer's"),
                     ".app.lb.riff1.gain", "0.750000"));
    c->Send(change(".app.lb.riff1.bars").Set(".app.lb.riff1.bars", 8));
    // Changes are applied in their order: once the last has landed, the others have been handled.
    c->Send(change(".app.lb.riff1.title").Set(".app.lb.riff1.title", "Verse"));
    ASSERT_TRUE(Eventually([&] { return title.Value() == "Verse"; }));
    EXPECT_FLOAT_EQ(a.gain.Value(), 0.75f);
    EXPECT_EQ(bars.Value(), 8);
    EXPECT_EQ(riffPresets.Value(), "mine");
    EXPECT_EQ(gainPresets.Value(), "mine");

    a.gain.RemoveChild(&gainPresets);
    for (DNode* node : std::initializer_list<DNode*>{&riffPresets, &title, &bars})
        a.riff.RemoveChild(node);
}

}  // namespace

namespace {

// The server's side of layer reservations: one layer slot per riff name, held by the connection
// that reserved it until that client drops the layer or goes away.
struct SlotServer {
    std::mutex lock;
    std::map<std::string, const peer::Connection*> holders;

    void Install(peer::Server& server) {
        server.SetHook([this](peer::Connection& from, const peer::Frame& frame) {
            if (frame.What() == 2311) {
                std::lock_guard<std::mutex> guard(lock);
                auto it = holders.find(frame.Str("riffname"));
                if (it != holders.end() && it->second == &from) holders.erase(it);
                return true;
            }
            if (frame.What() != 1152 || frame.Str("_procedure_name_") != "reservelayer")
                return true;
            peer::Frame reply = peer::Make(1152);
            {
                std::lock_guard<std::mutex> guard(lock);
                const std::string riff = frame.Str("riffname");
                if (holders.count(riff) == 0) {
                    holders[riff] = &from;
                    reply.Set("layerid", 0);
                } else {
                    reply.Set("status", "taken");
                }
            }
            from.Send(reply);
            return false;
        });
        server.SetDisconnectHook([this](peer::Connection& gone) {
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = holders.begin(); it != holders.end();)
                it = it->second == &gone ? holders.erase(it) : std::next(it);
        });
    }
};

// A riff of the song below a side's "lb" node, with a recorder whose reserved ids can be counted.
struct RiffOf {
    RiffOf(Side& side, const std::string& folder) : lb(side.lb) {
        worker.Run();
        fs::create_directories(folder + "Layers/");
        riff = new DRiffBay("riff1", &worker, folder, folder + "Layers/", nullptr, 4, false, false);
        lb.RemoveChild(&side.riff);
        lb.AddChild(riff);
        side.bridge->AddBridgedRiff(riff);
    }
    ~RiffOf() {
        lb.RemoveChild(riff);
        delete riff;
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
    }
    size_t Reserved() const { return riff->RecorderBay()->PendingLayerCount(); }
    DNode& lb;
    DLooper worker{"filelooper"};
    DRiffBay* riff = nullptr;
};

// One layer slot, two musicians: the second is refused while the first holds it, gets it once the
// first drops its take, and gets it again when the first musician's connection goes away.
TEST(RiffBridgeReservations, AHeldSlotIsRefusedUntilReleasedOrItsHolderLeaves) {
    SlotServer slots;
    peer::Server server;
    slots.Install(server);
    TwoMusicians both(server);
    Side& a = both.a;
    Side& b = both.b;
    RiffOf riffA(a, a.cache);
    RiffOf riffB(b, b.cache);
    ASSERT_EQ(riffA.riff->Path(), ".app.lb.riff1");

    a.bridge->TryReserveLayer(riffA.riff, false);
    EXPECT_EQ(riffA.Reserved(), 1u);
    b.bridge->TryReserveLayer(riffB.riff, false);
    EXPECT_EQ(riffB.Reserved(), 0u) << "the slot is a's";

    a.bridge->PostLayerDropped(riffA.riff, 0, DString());
    ASSERT_TRUE(server.WaitForWhat(2311));
    b.bridge->TryReserveLayer(riffB.riff, false);
    EXPECT_EQ(riffB.Reserved(), 1u) << "a's dropped take freed the slot";

    a.bridge->TryReserveLayer(riffA.riff, false);
    EXPECT_EQ(riffA.Reserved(), 1u) << "a keeps its earlier id and gets no new one";
    b.bridge->Close(true);
    ASSERT_TRUE(server.WaitForDisconnects(1));
    a.bridge->TryReserveLayer(riffA.riff, false);
    EXPECT_EQ(riffA.Reserved(), 2u) << "the slot of a musician who left is free again";
    b.bridge->TryReserveLayer(riffB.riff, false);
    EXPECT_EQ(riffB.Reserved(), 1u) << "a closed bridge reserves nothing";
}

// A reservation whose call the server leaves unanswered ends when the connection goes, and the
// recorder's reservation is free again for the next one.
TEST(RiffBridgeReservations, AConnectionLostDuringAReservationLeavesTheRecorderFree) {
    peer::Server server;
    server.NeverAnswer("reservelayer");
    Side a(server.Port(), "a");
    a.Join(server.At(0), 1);
    RiffOf riff(a, a.cache);
    std::thread cut([&] {
        server.WaitForWhat(1152);
        server.At(0)->CloseNow();
    });
    bool timedOut = true;
    EXPECT_FALSE(a.bridge->ReserveLayer(riff.riff, timedOut));
    cut.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(riff.Reserved(), 0u);
    EXPECT_TRUE(riff.riff->RecorderBay()->WaitForReservation(0)) << "nobody holds it any more";
    riff.riff->RecorderBay()->ReleaseReservation();
}

}  // namespace

namespace {

// A finished take noticed by a riff on one side: the bridge asks the server whether it has the
// file, streams it with the layer's message, and the other side writes the same bytes into its
// cache folder. A take the other musician made is not sent back.
TEST(RiffBridgeShare, AFinishedTakeOfABridgedRiffIsUploadedOnce) {
    peer::Server server;
    Relay(server);
    TwoMusicians both(server);
    Side& a = both.a;
    Side& b = both.b;
    RiffOf riff(a, a.cache);
    const std::string take = a.cache + "riffs/riff1/take1.wv";
    WriteFile(take, SineLayer(2000));
    auto notice = [&](int64_t client) {
        auto m = DMessage::Make(DCollaborationBridge::kLayerAdded);
        m->AddRiffBay("riff", riff.riff);
        m->AddString("rifflayerpath", take);
        m->AddInt64("layerid", 0);
        m->AddInt64("clientid", client);
        m->AddString("cause", "");
        return m;
    };
    a.bridge->PostMessage(a.bridge->Endpoint(), notice(2));
    a.bridge->PostMessage(a.bridge->Endpoint(), notice(1));
    const std::string arrived = b.cache + "riffs/riff1/take1.wv";
    ASSERT_TRUE(server.WaitForWhat(1143));
    ASSERT_TRUE(Eventually([&] { return ReadFile(arrived) == ReadFile(take); }));
    int calls = 0, layers = 0;
    for (const auto& f : server.Received()) {
        calls += f.What() == 1152 && f.Str("_procedure_name_") == "hasfile";
        if (f.What() == 2309) {
            ++layers;
            EXPECT_EQ(f.Str("fullpath"), "riffs/riff1/take1.wv");
            EXPECT_EQ(f.Str("riffpath"), ".app.lb.riff1");
            EXPECT_EQ(f.Int("clientid"), 1);
        }
    }
    EXPECT_EQ(calls, 1) << "the other musician's take (client 2) is not uploaded";
    EXPECT_EQ(layers, 1);
}

}  // namespace

namespace {

// The clean-up at the end of a synchronisation only ever works in the cache folder that the
// synchronisation began in: a base path emptied or moved to another song's folder meanwhile
// deletes nothing, and without a base path no received file is written at all.
TEST(RiffBridgeSync, CleanUpRefusesAnEmptyOrForeignBasePath) {
    peer::Server server;
    Side a(server.Port(), "a");
    const std::string other = a.scratch.path + "/com.lutemill.caches.rcs/other/";
    WriteFile(a.cache + "riffs/riff1/old.wv", "old");
    WriteFile(other + "riffs/riff1/theirs.wv", "theirs");
    peer::Connection* c = server.Latest();
    for (const std::string& base : {std::string(), other}) {
        a.bridge->SetBasePath(a.cache);
        a.bridge->Activate();
        ASSERT_TRUE(a.bridge->RequestBeginSync("song"));
        a.bridge->SetBasePath(base);
        c->Send(peer::Make(1141).Set("bytesname", "new.wv"));
        c->Send(peer::Make(1143).Set("bytesname", "new.wv"));
        c->Send(peer::Make(1151));
        ASSERT_TRUE(Eventually([&] { return !a.bridge->IsSynchronising(); })) << base;
    }
    EXPECT_EQ(ReadFile(a.cache + "riffs/riff1/old.wv"), "old");
    EXPECT_EQ(ReadFile(other + "riffs/riff1/theirs.wv"), "theirs");
    EXPECT_FALSE(fs::exists(a.cache + "new.wv"));
    EXPECT_TRUE(fs::exists(other + "new.wv")) << "the new base path is where files go";
    EXPECT_FALSE(fs::exists("new.wv"));
}

}  // namespace

namespace {

// Another musician's new riff: the application's factory makes it under its checked name, the
// song player adds it, the bridge lists it and reserves layer ids for it. A riff name that is not
// a leaf name makes nothing.
TEST(RiffBridgeIncoming, AnotherMusiciansNewRiffJoinsTheSongAndIsBridged) {
    peer::Server server;
    test::SongRig rig;
    std::vector<DString> made;
    {
        DCollaborationBridge bridge("bridge");
        rig.app.AddChild(&rig.root);
        rig.app.AddChild(&bridge);
        // The song player runs on its own thread, as in the program.
        rig.Start();
        bridge.SetApplicationNode(&rig.app);
        bridge.SetRiffFactory([&](const DString& name, bool tape) {
            made.push_back(name);
            return rig.MakeRiff(name, 4, 1, 240000, tape);
        });
        bridge.Run();
        ASSERT_EQ(bridge.Connect("127.0.0.1", server.Port()), 0);
        peer::Connection* c = server.Latest();
        bridge.Activate();
        c->Send(peer::Make(1140).Set("clientid", 1));
        c->Send(peer::Make(1151));
        ASSERT_TRUE(Eventually([&] { return !bridge.IsSynchronising(); }));
        c->Send(
            peer::Make(2560).Set("clientid", 2).Set("creator", "other").Set("riffname", "../up"));
        c->Send(
            peer::Make(2560).Set("clientid", 2).Set("creator", "other").Set("riffname", "riff7"));
        // The song player's looper is dispatched by the audio periods, stepped here by hand.
        auto reserved = [](const std::vector<peer::Frame>& frames) {
            int calls = 0;
            for (const auto& f : frames) calls += f.What() == 1152 && f.Str("riffname") == "riff7";
            return calls >= 2;
        };
        ASSERT_TRUE(Eventually([&] {
            rig.Step();
            return server.WaitFor(reserved, std::chrono::milliseconds(1));
        }));
        ASSERT_TRUE(Eventually([&] { return bridge.BridgedRiffCount() == 1; }));
        ASSERT_EQ(made, (std::vector<DString>{"riff7"}));
        DRiffBay* riff = rig.made.back();
        EXPECT_TRUE(bridge.IsBridged(riff));
        EXPECT_EQ(rig.player.FindRiffByName("riff7"), riff);
        EXPECT_EQ(riff->Path(), ".app.lb.riff7");
        // Closed before it leaves the tree: its receive thread reads its path.
        bridge.Close(true);
        rig.app.RemoveChild(&bridge);
        rig.app.RemoveChild(&rig.root);
    }
}

}  // namespace

namespace {

// The song player's playlist goes out as one group of four items per entry, in playlist order;
// another musician's playlist (a foreign client id) and one without a client id stay here.
TEST(RiffBridgeShare, TheSongPlaylistTravelsAsEditEntries) {
    peer::Server server;
    Side a(server.Port(), "a");
    a.Join(server.Latest(), 1);
    DRiffPlaylist playlist;
    playlist.Insert(nullptr, 0, 44100, 0);
    playlist.Insert(nullptr, 44100, 88200, 100);
    auto notice = [&](bool withClient, int64_t client) {
        auto m = DMessage::Make(DCollaborationBridge::kSongPlaylist);
        m->AddItem<DRiffPlaylist>("songplaylist", playlist, 1000);
        if (withClient) m->AddInt64("clientid", client);
        DRiffPlaylist copy;
        EXPECT_TRUE(m->FindItem<DRiffPlaylist>("songplaylist", copy));
        a.bridge->PostMessage(a.bridge->Endpoint(), m);
    };
    notice(true, 2);
    notice(false, 0);
    notice(true, 1);
    ASSERT_TRUE(server.WaitForWhat(2569));
    a.bridge->PostNetMessage(DMessage::Make(1234));
    ASSERT_TRUE(server.WaitForWhat(1234));
    int playlists = 0;
    for (const auto& f : server.Received()) {
        if (f.What() != 2569) continue;
        ++playlists;
        EXPECT_EQ(f.items.size(), 9u) << "eight entry items and the code";
        EXPECT_EQ(f.Int("song.edit0.length"), 44100);
        EXPECT_EQ(f.Int("song.edit1.start"), 44100);
        EXPECT_EQ(f.Int("song.edit1.length"), 88200);
        EXPECT_EQ(f.Int("song.edit1.offset"), 100);
        EXPECT_FALSE(f.Has("clientid"));
    }
    EXPECT_EQ(playlists, 1);
}

}  // namespace

namespace {

// Which values of a riff's stored state travel: only the riffs' own keys, never the REX player's,
// ReWire's or the preset lists, no effect editor texts, and with riffLevelOnly only the riff's own
// level (layer values travel as floats below a layer only). Nothing while synchronising.
TEST(RiffBridgeShare, ValueChangesTravelByKeyTypeAndDepth) {
    peer::Server server;
    Side a(server.Port(), "a");
    a.Join(server.Latest(), 1);
    auto values = DMessage::Make(kValueMessage);
    values->AddFloat(".app.lb.riff1.gain", 0.5f);
    values->AddFloat(".app.lb.riff1.transport.tempo", 120.0f);
    values->AddFloat(".app.lb.riff1.layer0.gain", 0.25f);
    values->AddInt64(".app.lb.riff1.layer0.id.value", 3);
    values->AddString(".app.lb.riff1.title", "verse");
    values->AddString(".app.lb.riff1.fxedit.name", "hidden");
    values->AddFloat(".app.lb.riff1.fxedit.mix", 0.1f);
    values->AddFloat(".app.lb.riff1.fourrex.level", 0.1f);
    values->AddString(".app.lb.riff1.effectpresets", "list");
    values->AddFloat(".app.lb.mastergain", 1.0f);
    auto sent = [&](bool riffLevelOnly) {
        server.ClearReceived();
        a.bridge->PostValueChanges(values, riffLevelOnly);
        a.bridge->PostNetMessage(DMessage::Make(1234));
        EXPECT_TRUE(server.WaitForWhat(1234));
        std::set<std::string> paths;
        for (const auto& f : server.Received())
            if (f.What() == 9) {
                EXPECT_TRUE(f.Has(f.Str("path"))) << "each value under its own key";
                paths.insert(f.Str("path"));
            }
        return paths;
    };
    EXPECT_EQ(sent(false),
              (std::set<std::string>{".app.lb.riff1.gain", ".app.lb.riff1.transport.tempo",
                                     ".app.lb.riff1.layer0.gain", ".app.lb.riff1.layer0.id.value",
                                     ".app.lb.riff1.title", ".app.lb.riff1.fxedit.mix"}));
    EXPECT_EQ(sent(true), (std::set<std::string>{".app.lb.riff1.gain", ".app.lb.riff1.layer0.gain",
                                                 ".app.lb.riff1.title"}));
    a.bridge->SetSynchronising(true);
    EXPECT_TRUE(sent(false).empty()) << "the synchronisation brings the values";
    a.bridge->SetSynchronising(false);
}

}  // namespace

namespace {

// A take of one musician becomes a layer of the same riff on the other's computer: the layer's
// start names its file, the file streams into the song's cache folder, and once it is whole the
// riff's recorder opens it in the layer's slot.
TEST(RiffBridgeShare, AStreamedTakeBecomesALayerOfTheOtherMusiciansRiff) {
    peer::Server server;
    Relay(server);
    test::SongRig rig;
    DRiffBay* riff = rig.AddRiff("riff1", 4);
    Side a(server.Port(), "a");
    DCollaborationBridge b("bridge");
    rig.app.AddChild(&rig.root);
    rig.app.AddChild(&b);
    b.SetApplicationNode(&rig.app);
    b.SetBasePath(rig.folder.Path() + "/");
    b.Run();
    rig.Start();
    ASSERT_EQ(b.Connect("127.0.0.1", server.Port()), 0);
    a.Join(server.At(0), 1);
    b.Activate();
    server.At(1)->Send(peer::Make(1140).Set("clientid", 2));
    server.At(1)->Send(peer::Make(1151));
    ASSERT_TRUE(Eventually([&] { return !b.IsSynchronising(); }));

    const std::string folder = a.cache + "riffs/riff1/";
    WriteFile(folder + "take1.psi", SineLayer(44100));
    a.bridge->PrepareRiffForNet(folder);
    auto started = DMessage::Make(DCollaborationBridge::kLayerStarted);
    started->AddString("fullpath", "riffs/riff1/take1.wv");
    started->AddString("riffpath", ".app.lb.riff1");
    started->AddInt64("layerid", 1);
    started->AddInt64("clientid", 1);
    a.bridge->PostNetMessage(started);
    auto added = DMessage::Make(DCollaborationBridge::kLayerAdded);
    added->AddString("filename", "take1.wv");
    added->AddString("fullpath", "riffs/riff1/take1.wv");
    added->AddString("riffpath", ".app.lb.riff1");
    added->AddInt64("layerid", 1);
    added->AddInt64("clientid", 1);
    a.bridge->PostFile(folder + "take1.wv", added);

    const std::string arrived = rig.folder.Path() + "/riffs/riff1/take1.wv";
    std::vector<int32_t> used;
    ASSERT_TRUE(Eventually([&] {
        rig.Step();
        // The recorder's errands run on the worker: read its slots once they are done.
        if (!test::DrainLooper(rig.worker)) return false;
        used.clear();
        riff->RecorderBay()->UsedLayers(used);
        return std::find(used.begin(), used.end(), 1) != used.end();
    })) << "the received file is the riff's layer 1";
    EXPECT_EQ(ReadFile(arrived), ReadFile(folder + "take1.wv"));
    b.Close(true);
    rig.app.RemoveChild(&b);
    rig.app.RemoveChild(&rig.root);
}

// Joining a song that holds another musician's riff: the synchronisation brings the riff (its
// loading shown), the playlist that plays it and its layer with the layer's file. A layer file
// that does not decode and a riff file that does not parse arrive as files only: no layer is made
// of the one, the other is left as it came, and the riff keeps its good layer.
TEST(RiffBridgeSync, TheSynchronisationBringsRiffsThePlaylistAndLayerFiles) {
    peer::Server server;
    test::SongRig rig;
    Scratch sender;
    const std::string source = sender.path + "/riffs/riff3/";
    WriteFile(source + "good.psi", SineLayer(44100));
    DCollaborationBridge("prep").PrepareRiffForNet(source);
    const std::string good = ReadFile(source + "good.wv");
    ASSERT_GT(good.size(), 2u);
    {
        DCollaborationBridge bridge("bridge");
        rig.app.AddChild(&rig.root);
        rig.app.AddChild(&bridge);
        rig.Start();
        bridge.SetApplicationNode(&rig.app);
        bridge.SetRiffFactory(
            [&](const DString& name, bool tape) { return rig.MakeRiff(name, 4, 1, 240000, tape); });
        bridge.SetBasePath(rig.folder.Path() + "/");
        bridge.Run();
        ASSERT_EQ(bridge.Connect("127.0.0.1", server.Port()), 0);
        peer::Connection* c = server.Latest();
        bridge.Activate();
        ASSERT_TRUE(bridge.RequestBeginSync("duet"));
        ASSERT_TRUE(server.WaitForWhat(1150));
        c->Send(peer::Make(1140).Set("clientid", 1));
        c->Send(
            peer::Make(2560).Set("clientid", 2).Set("creator", "other").Set("riffname", "riff3"));
        c->Send(peer::Make(2569)
                    .Set("song.edit0.riff", "riff3")
                    .Set("song.edit0.start", 0)
                    .Set("song.edit0.length", 44100)
                    .Set("song.edit0.offset", 0));
        const auto file = [&](const std::string& name, const std::string& bytes) {
            c->Send(
                peer::Make(1141).Set("bytesname", name).Set("totalsize", int64_t(bytes.size())));
            peer::Frame chunk = peer::Make(1142).Set("bytesname", name);
            chunk.tail = bytes;
            c->Send(chunk);
            c->Send(peer::Make(1143).Set("bytesname", name));
        };
        const auto layer = [&](const std::string& leaf, int64_t id) {
            c->Send(peer::Make(2309)
                        .Set("filename", leaf)
                        .Set("fullpath", "riffs/riff3/" + leaf)
                        .Set("riffpath", ".app.lb.riff3")
                        .Set("layerid", id)
                        .Set("clientid", 2)
                        .Set("creator", "other"));
        };
        const std::string garbage = "neither a layer nor a riff";
        file("riffs/riff3/good.wv", good);
        layer("good.wv", 0);
        file("riffs/riff3/bad.wv", garbage);
        layer("bad.wv", 1);
        file("riffs/riff3/riff3.rif", garbage);
        c->Send(peer::Make(1151));

        // The song player and the recorders run as the audio periods and the worker let them.
        DRiffBay* riff = nullptr;
        std::vector<int32_t> used;
        ASSERT_TRUE(Eventually([&] {
            rig.Step();
            if (!test::DrainLooper(rig.worker)) return false;
            riff = rig.player.FindRiffByName("riff3");
            if (!riff || bridge.IsSynchronising()) return false;
            used.clear();
            riff->RecorderBay()->UsedLayers(used);
            return !used.empty();
        })) << "the riff and its layer";
        EXPECT_TRUE(bridge.IsBridged(riff));
        EXPECT_EQ(used, (std::vector<int32_t>{0})) << "no layer of the file that does not decode";
        const std::string folder = rig.folder.Path() + "/riffs/riff3/";
        EXPECT_EQ(ReadFile(folder + "good.wv"), good);
        EXPECT_EQ(ReadFile(folder + "riff3.rif"), garbage) << "left as it came";
        const DRiffPlaylist& playlist = rig.player.SongPlaylist();
        ASSERT_EQ(playlist.Count(), 1u);
        EXPECT_EQ(playlist.At(0).item, riff);
        bool loading = false;
        for (const DString& text : rig.app.Statuses())
            loading = loading || text.StartsWith("LOADING RIFF: ");
        EXPECT_TRUE(loading) << "the riff's loading is shown while synchronising";
        bridge.Close(true);
        rig.app.RemoveChild(&bridge);
        rig.app.RemoveChild(&rig.root);
    }
}

// A riff that receives a take from the server: the bridge connected and synchronised, the take
// made by a sender, and the same take already in the cache folder as "take2.wv".
class RiffBridgeArrivals : public ::testing::Test {
protected:
    void SetUp() override {
        riff = rig.AddRiff("riff1", 4);
        rig.app.AddChild(&rig.root);
        rig.app.AddChild(&b);
        b.SetApplicationNode(&rig.app);
        b.SetBasePath(rig.folder.Path() + "/");
        b.Run();
        rig.Start();
        ASSERT_EQ(b.Connect("127.0.0.1", server.Port()), 0);
        c = server.Latest();
        b.Activate();
        c->Send(peer::Make(1140).Set("clientid", 2));
        c->Send(peer::Make(1151));
        ASSERT_TRUE(Eventually([&] { return !b.IsSynchronising(); }));

        const std::string folder = sender.path + "/riffs/riff1/";
        WriteFile(folder + "take1.psi", SineLayer(44100));
        DCollaborationBridge("prep").PrepareRiffForNet(folder);
        take = ReadFile(folder + "take1.wv");
        ASSERT_GT(take.size(), 2u);
        WriteFile(cached + "take2.wv", take);
    }
    void TearDown() override {
        b.Close(true);
        rig.app.RemoveChild(&b);
        rig.app.RemoveChild(&rig.root);
    }

    bool LayerUsed(int32_t id) {
        rig.Step();
        if (!test::DrainLooper(rig.worker)) return false;
        std::vector<int32_t> used;
        riff->RecorderBay()->UsedLayers(used);
        return std::find(used.begin(), used.end(), id) != used.end();
    }
    static peer::Frame Added(const std::string& leaf, int64_t id) {
        return peer::Make(2309)
            .Set("filename", leaf)
            .Set("fullpath", "riffs/riff1/" + leaf)
            .Set("riffpath", ".app.lb.riff1")
            .Set("layerid", id)
            .Set("clientid", 1);
    }
    peer::Frame Chunk(const std::string& bytes) const {
        peer::Frame frame = peer::Make(1142).Set("bytesname", kName);
        frame.tail = bytes;
        return frame;
    }

    const std::string kName = "riffs/riff1/take1.wv";
    peer::Server server;
    test::SongRig rig;
    DRiffBay* riff = nullptr;
    DCollaborationBridge b{"bridge"};
    peer::Connection* c = nullptr;
    Scratch sender;
    std::string take;
    const std::string cached = rig.folder.Path() + "/riffs/riff1/";
};

// The addition of a layer travels right behind its file's begin, ahead of the bytes: the riff's
// recorder gets it once the file is whole, never a layer of half a take. A layer for a file
// already in the cache folder, added behind it, shows that the recorder has had its turn.
TEST_F(RiffBridgeArrivals, ALayerIsMadeOnlyOfItsWholeFile) {
    c->Send(peer::Make(1141).Set("bytesname", kName));
    c->Send(Added("take1.wv", 1));
    c->Send(Chunk(take.substr(0, take.size() / 2)));
    c->Send(Added("take2.wv", 2));
    ASSERT_TRUE(Eventually([&] { return LayerUsed(2); }));
    EXPECT_FALSE(LayerUsed(1)) << "half a take is no layer";

    c->Send(Chunk(take.substr(take.size() / 2)));
    c->Send(peer::Make(1143).Set("bytesname", kName));
    ASSERT_TRUE(Eventually([&] { return LayerUsed(1); })) << "the whole file is layer 1";
    EXPECT_EQ(ReadFile(cached + "take1.wv"), take);
}

// A layer added ahead of its file's begin waits for the file as one added behind the begin does.
// The layer added behind it, whose file is in the cache folder, shows that the recorder has had
// its turn before the file begins.
TEST_F(RiffBridgeArrivals, ALayerAddedBeforeItsFileBeginsIsOpenedOnceTheFileIsWhole) {
    c->Send(Added("take1.wv", 1));
    c->Send(Added("take2.wv", 2));
    ASSERT_TRUE(Eventually([&] { return LayerUsed(2); }));
    EXPECT_FALSE(LayerUsed(1)) << "no file yet";

    c->Send(peer::Make(1141).Set("bytesname", kName));
    c->Send(Chunk(take));
    c->Send(peer::Make(1143).Set("bytesname", kName));
    ASSERT_TRUE(Eventually([&] { return LayerUsed(1); }))
        << "the file that arrived after its layer is layer 1";
    EXPECT_EQ(ReadFile(cached + "take1.wv"), take);
}

}  // namespace

namespace {

// How often each target of the bridge heard a synchronisation notice.
int SyncNotices(Recorder& target, const DString& bridgePath, const std::string& value) {
    int count = 0;
    for (const auto& m : target.Messages()) {
        DString v;
        count += m->FindString(bridgePath, v) && v == value;
    }
    return count;
}

// "begin_sync" reaches each target of the bridge once a synchronisation: one that watched the
// bridge before, one added after the flag went up and before the request, and one added while
// the synchronisation runs. The next synchronisation tells them all again.
TEST(RiffBridgeSync, EveryTargetHearsTheBeginOfASynchronisationOnce) {
    peer::Server server;
    Side a(server.Port(), "a");
    peer::Connection* c = server.Latest();
    Recorder before{"before"};
    Recorder between{"between"};
    Recorder during{"during"};
    a.bridge->AddTarget(&before);
    for (int round = 1; round <= 2; ++round) {
        a.bridge->Activate();
        if (round == 1) a.bridge->AddTarget(&between);
        ASSERT_TRUE(a.bridge->RequestBeginSync("song"));
        if (round == 1) a.bridge->AddTarget(&during);
        c->Send(peer::Make(1151));
        for (Recorder* target : {&before, &between, &during}) {
            ASSERT_TRUE(Eventually([&] {
                return SyncNotices(*target, a.bridge->Path(), "end_sync") == round;
            })) << target->Name().CStr()
                << " round " << round;
            EXPECT_EQ(SyncNotices(*target, a.bridge->Path(), "begin_sync"), round)
                << target->Name().CStr() << " round " << round;
        }
    }
}

// The wait for another musician's riff to reach the song player has an end: with the song
// player's looper standing still the bridge goes on after the limit, the riff not yet in the song;
// once the audio periods run, the riff's addition ends the wait.
TEST(RiffBridgeIncoming, TheWaitForANewRiffToReachTheSongPlayerIsBounded) {
    test::SongRig rig;
    DCollaborationBridge bridge("bridge");
    constexpr int64_t kLimit = 200'000;
    bridge.SetWaitLimits(kLimit, DCollaborationBridge::kReservationWaitMicroseconds);
    rig.Start();
    DRiffBay* riff = rig.MakeRiff("riff7", 4);
    rig.player.PostRiffChange(riff, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bridge.WaitForRiffAdded(&rig.player, riff));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(kLimit));
    EXPECT_EQ(rig.player.FindRiffByName("riff7"), nullptr);

    bridge.SetWaitLimits(DCollaborationBridge::kRiffArrivalMicroseconds,
                         DCollaborationBridge::kReservationWaitMicroseconds);
    std::atomic<bool> waiting{true};
    std::thread periods([&] {
        while (waiting.load()) {
            rig.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(bridge.WaitForRiffAdded(&rig.player, riff));
    waiting.store(false);
    periods.join();
    EXPECT_EQ(rig.player.FindRiffByName("riff7"), riff);
}

// A layer reservation that someone else holds past the bridge's wait: the bridge gives up
// without asking the server and tries exactly once more. Held through both tries, nothing is
// asked (the hold ends after the second try would have ended, and a third would have caught
// it); freed during the second try, that try asks and gets the id.
TEST(RiffBridgeReservations, AReservationHeldPastTheWaitIsTriedOnceMoreWithoutAsking) {
    SlotServer slots;
    peer::Server server;
    slots.Install(server);
    Side a(server.Port(), "a");
    a.Join(server.At(0), 1);
    // Long enough that the releases below, half a wait away from each try's end, stay on their
    // side of it on a loaded machine or under a sanitizer.
    constexpr int64_t kWait = 1'500'000;
    a.bridge->SetWaitLimits(DCollaborationBridge::kRiffArrivalMicroseconds, kWait);
    RiffOf riff(a, a.cache);
    DRiffRecorderBay* recorder = riff.riff->RecorderBay();
    recorder->SetReservationEnabled(true);
    const auto asked = [&] {
        a.bridge->PostNetMessage(DMessage::Make(1234));
        EXPECT_TRUE(server.WaitForWhat(1234));
        int calls = 0;
        for (const auto& f : server.Received())
            calls += f.What() == 1152 && f.Str("_procedure_name_") == "reservelayer";
        server.ClearReceived();
        return calls;
    };
    const auto freeAfter = [&](double waits) {
        return std::thread([recorder, waits] {
            std::this_thread::sleep_for(std::chrono::microseconds(int64_t(waits * kWait)));
            recorder->ReleaseReservation();
        });
    };
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::steady_clock::now() - start;
    };

    ASSERT_TRUE(recorder->WaitForReservation(0)) << "the test holds the reservation";
    bool timedOut = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.bridge->ReserveLayer(riff.riff, timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_GE(since(start), std::chrono::microseconds(kWait));
    EXPECT_EQ(asked(), 0);

    std::thread late = freeAfter(2.5);
    start = std::chrono::steady_clock::now();
    a.bridge->TryReserveLayer(riff.riff, false);
    EXPECT_GE(since(start), std::chrono::microseconds(2 * kWait)) << "a second try";
    late.join();
    EXPECT_EQ(asked(), 0) << "no third try";
    EXPECT_EQ(riff.Reserved(), 0u);

    ASSERT_TRUE(recorder->WaitForReservation(0));
    std::thread during = freeAfter(1.5);
    a.bridge->TryReserveLayer(riff.riff, false);
    during.join();
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(riff.Reserved(), 1u);
}

// Links planted in the cache folder where a received file, or a folder on its way, belongs would
// lead the write (or the making of folders) outside it: those files are refused, nothing outside
// is written or made, and a plain file behind them still arrives.
TEST(RiffBridgeFaults, ALinkInTheCacheFolderIsNotFollowed) {
    peer::Server server;
    Side a(server.Port(), "a");
    peer::Connection* c = server.Latest();
    a.Join(c, 1);
    const std::string outside = a.scratch.path + "/outside/";
    WriteFile(outside + "victim.wv", "theirs");
    fs::create_directories(a.cache + "riffs/riff1");
    fs::create_symlink(outside + "victim.wv", a.cache + "riffs/riff1/take.wv");
    fs::create_symlink(outside + "absent.wv", a.cache + "riffs/riff1/dangling.wv");
    fs::create_directory_symlink(outside, a.cache + "riffs/linked");
    const auto send = [&](const std::string& name, const std::string& bytes) {
        c->Send(peer::Make(1141).Set("bytesname", name).Set("totalsize", int64_t(bytes.size())));
        peer::Frame chunk = peer::Make(1142).Set("bytesname", name);
        chunk.tail = bytes;
        c->Send(chunk);
        c->Send(peer::Make(1143).Set("bytesname", name));
    };
    for (const char* name :
         {"riffs/riff1/take.wv", "riffs/riff1/dangling.wv", "riffs/linked/victim.wv",
          "riffs/linked/new.wv", "riffs/linked/sub/new.wv"})
        send(name, "evil");
    send("riffs/riff1/fine.wv", "good");
    ASSERT_TRUE(Eventually([&] { return ReadFile(a.cache + "riffs/riff1/fine.wv") == "good"; }));
    EXPECT_EQ(ReadFile(outside + "victim.wv"), "theirs");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(outside))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"victim.wv"}));
    EXPECT_TRUE(fs::is_symlink(a.cache + "riffs/riff1/take.wv"));
}

// A writer that answers every block as taken but leaves half of it out of its file: the copy does
// not verify, so it goes, the source and the riff's reference stay, and nothing is counted for
// upload. With the program's writer the same layer converts.
TEST(RiffBridgePreparation, ACopyThatDoesNotVerifyIsNotUsed) {
    class LosingWriter : public DWavPackStream {
    public:
        using DWavPackStream::DWavPackStream;
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t kept = count / 8 * 4;
            return DWavPackStream::Write(buffer, kept) == kept ? count : 0;
        }
    };
    Scratch scratch;
    DCollaborationBridge bridge("bridge");
    const std::string folder = scratch.path + "/com.lutemill.caches.rcs/song/riff1/";
    const std::string take = SineLayer(8000);
    WriteFile(folder + "take.psi", take);
    WriteFile(folder + "riff1.rif", "\"riff1.recorder.layer0\":\"take.psi\"\n");
    const auto reference = [&] {
        DString value;
        DMessagePtr meta = DPath::MessageFromPath(folder + "riff1.rif");
        if (meta) meta->FindString("riff1.recorder.layer0", value);
        return std::string(value);
    };

    bridge.SetUploadWriterFactory([](const DString& target) {
        return std::make_unique<LosingWriter>(target, DWavPackStream::kWrite, 100, true);
    });
    bridge.PrepareRiffForNet(folder);
    EXPECT_FALSE(fs::exists(folder + "take.wv"));
    EXPECT_TRUE(ReadFile(folder + "take.psi") == take) << "the source stays as it was";
    EXPECT_EQ(reference(), "take.psi");
    EXPECT_EQ(bridge.UploadTotal(), 0);

    bridge.SetUploadWriterFactory(nullptr);
    bridge.PrepareRiffForNet(folder);
    EXPECT_EQ(DecodeLeft(folder + "take.wv").size(), 8000u);
    EXPECT_FALSE(fs::exists(folder + "take.psi"));
    EXPECT_EQ(reference(), "take.wv");
    EXPECT_EQ(bridge.UploadTotal(), 1);
}

}  // namespace
