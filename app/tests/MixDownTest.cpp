// The song mix-down through the running program: each output format read back by an outside
// reader (sox, ogginfo and oggdec) and measured; the mix of a song equal to the sum of its
// layers; mix to riff with its length and the riff it imports; the refusals; a cancelled render;
// and the limiter and master gain put back whatever the end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/tests/SongTestSupport.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/backing/DReWireBay.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DWaveFile.h"
#include "core/DFileStream.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/DLarkspurWindow.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

struct RiffSpec {
    std::string title;
    std::vector<std::string> takes;
    int64_t bars = 2;
    int64_t tempo = 120000;
    int64_t denominator = 4;
    // The drummer's part and the metronome's sound (none: the riff has no drums to render).
    std::string drumPart = std::string();
    std::string click = std::string();
    // Layer effects switched on in every layer of the riff.
    std::vector<std::string> effects = {};
};

// Samples of a float or 16-bit stereo WAV file, as floats.
struct Mix {
    std::vector<float> left, right;
};

Mix ReadWave(const std::string& path) {
    Mix mix;
    std::unique_ptr<DFileStream> in = DFileStream::OpenExisting(path, DFileStream::kRead);
    if (!in) return mix;
    DWaveFile wave(in.get());
    const int64_t frames = wave.Length();
    mix.left.resize(size_t(frames));
    mix.right.resize(size_t(frames));
    wave.Read(mix.left.data(), mix.right.data(), frames);
    return mix;
}

using MixApp = TemplateStartApp;

size_t FirstSound(const Mix& mix) {
    size_t i = 0;
    while (i < mix.left.size() && mix.left[i] == 0.0f) ++i;
    return i;
}

class MixDownTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ::mkdir(Songs().c_str(), 0700);
        MakeSong(mRoot + "/app/resources/default.lms", {{"Riff 1", {}}});
    }
    void TearDown() override {
        if (app && app->IsRunning() && !app->IsQuitting()) {
            EXPECT_TRUE(AppThreadCall([&] { app->TearDown(false); }).RunOn(*app));
        }
        if (app) app->WaitForThread(20000000);
        AppTest::TearDown();
    }
    std::string Songs() const { return mRoot + "/songs"; }

    // A song of riffs "riff1".. played once each, in order.
    std::string MakeSong(const std::string& archive, const std::vector<RiffSpec>& riffs) {
        const std::string folder = archive + ".folder";
        for (size_t i = 0; i < riffs.size(); ++i) {
            const int n = int(i) + 1;
            WriteSongFolder(folder, riffs[i].title, riffs[i].takes, n);
            const std::string name = "riff" + std::to_string(n);
            const std::string file = folder + "/riffs/" + name + "/" + name + ".rif";
            DMessagePtr values = DPath::MessageFromPath(file);
            values->AddInt64("." + name + ".transport.length", riffs[i].bars);
            values->AddInt64("." + name + ".transport.tempo", riffs[i].tempo);
            values->AddInt64("." + name + ".transport.timesigdenominator", riffs[i].denominator);
            // The drummer plays the generated pack's part, switched off: only the metronome
            // sounds, on every beat.
            if (!riffs[i].drumPart.empty()) {
                values->AddString("." + name + ".drumbay.Drummer", "Rock");
                values->AddString("." + name + ".drumbay.Part", riffs[i].drumPart);
                values->AddString("." + name + ".drumbay.drummer.power", "off");
            }
            for (size_t k = 0; k < riffs[i].takes.size(); ++k)
                for (const std::string& effect : riffs[i].effects)
                    values->AddString(
                        "." + name + ".layer" + std::to_string(k) + "." + effect + ".bypass", "on");
            if (!riffs[i].click.empty()) {
                values->AddString("." + name + ".metronome.Part", riffs[i].click);
                values->AddString("." + name + ".metronome.power", "on");
            }
            DPath::MessageToPath(file, values);
        }
        auto song = DMessage::Make(kRestoreStateMessage);
        song->AddString(".app.currentsongname", "song");
        for (size_t i = 0; i < riffs.size(); ++i)
            song->AddString("song.edit" + std::to_string(i) + ".riff",
                            "riff" + std::to_string(i + 1));
        DPath::MessageToPath(folder + "/song.sng", song);
        EXPECT_TRUE(PackFolderToArchive(folder + "/", archive, true));
        std::filesystem::remove_all(folder);
        return archive;
    }

    // While it lives, the application's looper is busy most of the time (40 ms jobs with short
    // breaks): a loaded machine's looper, late for what the graph hands it.
    class BusyApplication {
    public:
        explicit BusyApplication(DLooper& looper)
            : mLooper(looper), mThread([this] {
                  while (!mStop.load()) {
                      mLooper.Post(&mSleeper, DMessage::Make(1));
                      std::this_thread::sleep_for(std::chrono::milliseconds(45));
                  }
              }) {}
        ~BusyApplication() {
            mStop.store(true);
            mThread.join();
            // The jobs already queued run before this call does: the sleeper goes only once
            // the looper is done with it.
            EXPECT_TRUE(AppThreadCall([] {}).RunOn(mLooper));
        }

    private:
        struct Sleeper : DNode {
            Sleeper() : DNode("sleeper") {}
            void Handle(DMessagePtr) override {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        } mSleeper;
        DLooper& mLooper;
        std::atomic<bool> mStop{false};
        std::thread mThread;
    };

    void OnGraph(const std::function<void()>& f) {
        EXPECT_TRUE(AppThreadCall(f).RunOn(*app->Root()->GraphLooper()));
    }
    void Command(const char* keyword, DMessagePtr message = nullptr) {
        if (!message) message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", keyword);
        app->PostMessage(app.get(), message);
        DrainApp();
    }

    ProbeApp& StartWith(const std::string& song) {
        app = std::make_unique<MixApp>(DString(), options);
        app->Run();
        EXPECT_TRUE(WaitForStartUp());
        const std::string start = mRoot + "/app/resources/default.lms";
        EXPECT_TRUE(WaitUntil([&] { return Logged("LoadSong " + start + " loaded"); }));
        auto open = DMessage::Make(kCommandMessage);
        open->AddString("path", song);
        Command("open", open);
        DrainApp();
        EXPECT_TRUE(WaitUntil([&] { return Logged("LoadSong " + song + " loaded"); }));
        return *app;
    }

    // The mix-down command with the dialog's answers; returns once the job and, when it started
    // one, the render and its end have run.
    void MixDown(int format, const std::string& file = std::string(), int button = kAnswerOk) {
        const size_t ends = JobEnds();
        user.QueueAnswer(button);
        user.QueueMixFormat(format);
        if (!file.empty()) user.QueueSaveFile(file);
        Command("mixsong");
        DrainSongLoader();
        ASSERT_TRUE(WaitUntil([&] { return !app->IsMixing(); }, 120));
        DrainSongLoader();
        DrainApp();
        ASSERT_TRUE(WaitUntil([&] { return JobEnds() == ends + 1; }));
    }
    size_t JobEnds() {
        std::lock_guard<std::mutex> guard(mLogLock);
        size_t n = 0;
        for (const std::string& entry : mLog)
            n += entry.find("ProtectedMixDownSong ended") != std::string::npos;
        return n;
    }
    std::vector<std::string> Captions(int kind) {
        std::vector<std::string> captions;
        // The test's program folder has no skins, which the start-up says once.
        for (const auto& q : user.Asked())
            if (q.kind == kind && q.caption != "Missing Graphics Resources")
                captions.push_back(q.caption);
        return captions;
    }
    // The graph is the audio device's again: its periods come back.
    void ExpectAudioBack() {
        ASSERT_NE(app->silent, nullptr);
        app->silent->Clear();
        EXPECT_TRUE(app->silent->WaitForPeriods(3)) << "the audio device runs again";
        EXPECT_TRUE(app->WaveOut()->IsSuspended());
        EXPECT_EQ(app->WaveOut()->OutputFile(), nullptr);
        EXPECT_EQ(app->SongPlayer()->StartOffset(), app->TailLength());
    }
};

std::string LimiterSwitch(ProbeApp& a) { return a.Limiter()->SwitchNode().Value().CStr(); }

std::string Soxi(const std::string& option, const std::string& file) {
    std::string out = quillfen::testing::Shell("soxi " + option + " '" + file + "' 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(MixDownTest, EveryFormatIsReadByOutsideReadersAndSoundsLikeTheSong) {
    const std::string song = MakeSong(Songs() + "/one.lms", {{"Verse", {SongTake(176400, 441.0)}}});
    StartWith(song);
    const std::string wave16 = Songs() + "/mix16.wav", wave32 = Songs() + "/mix32.wav";
    const std::string high = Songs() + "/high.ogg", low = Songs() + "/low";
    MixDown(1, wave16);
    MixDown(2, wave32);
    MixDown(3, high);
    MixDown(4, low);
    EXPECT_TRUE(Captions(kDialogInformation).empty());
    // Each file was asked for as a mix-down, not as the song's own save.
    EXPECT_EQ(Captions(kDialogSaveFile), std::vector<std::string>(4, "Save Mix-Down"));

    // Wave: what sox reads of them.
    EXPECT_EQ(Soxi("-c", wave16), "2");
    EXPECT_EQ(Soxi("-r", wave16), "44100");
    EXPECT_EQ(Soxi("-b", wave16), "16");
    EXPECT_EQ(Soxi("-e", wave16), "Signed Integer PCM");
    EXPECT_EQ(Soxi("-b", wave32), "32");
    EXPECT_EQ(Soxi("-e", wave32), "Floating Point PCM");
    const int64_t frames = std::stoll(Soxi("-s", wave32));
    EXPECT_GE(frames, 176400) << "the whole song";
    EXPECT_LE(frames, 176400 + 2 * 44100) << "and its tail, no more";
    // The render ends with the period in which the song's transport ended.
    EXPECT_GE(std::stoll(Soxi("-s", wave16)), 176400);
    EXPECT_LE(std::stoll(Soxi("-s", wave16)), 176400 + 2 * 44100);

    const Mix mix = ReadWave(wave32);
    ASSERT_EQ(int64_t(mix.left.size()), frames);
    const std::vector<float> verse(mix.left.begin() + 4410, mix.left.begin() + 170000);
    EXPECT_NEAR(Pitch(verse, 0, 44100.0), 441.0, 2.0);
    EXPECT_GT(Rms(verse, 0), 0.05);
    // The 16-bit file is the float mix rounded to 16 bits (each from its first sound on: the
    // song may start a period later in one render than in another).
    const Mix mix16 = ReadWave(wave16);
    // The shift is whole periods; the first samples of the fade-in may round to 0 in 16 bits.
    const long shift =
        std::lround((double(FirstSound(mix16)) - double(FirstSound(mix))) / 256.0) * 256;
    ASSERT_LE(std::abs(shift), 1024);
    const size_t s32 = shift < 0 ? size_t(-shift) : 0, s16 = shift > 0 ? size_t(shift) : 0;
    double worst = 0;
    for (size_t i = 0; i < 176000; ++i) {
        worst = std::max<double>(worst, std::abs(mix16.left[s16 + i] - mix.left[s32 + i]));
        worst = std::max<double>(worst, std::abs(mix16.right[s16 + i] - mix.right[s32 + i]));
    }
    EXPECT_LE(worst, 1.0 / 32768.0 + 1e-7);

    // Ogg: checked by ogginfo, decoded by oggdec; the low quality is the smaller file.
    const std::string lowFile = low + ".ogg";
    EXPECT_EQ(std::system(("ogginfo '" + high + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(std::system(("ogginfo '" + lowFile + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_LT(std::filesystem::file_size(lowFile), std::filesystem::file_size(high));
    for (const std::string& ogg : {high, lowFile}) {
        const std::string decoded = ogg + ".wav";
        ASSERT_EQ(std::system(("oggdec -Q -o '" + decoded + "' '" + ogg + "'").c_str()), 0);
        EXPECT_EQ(Soxi("-c", decoded), "2");
        EXPECT_EQ(Soxi("-r", decoded), "44100");
        // The whole song and its tail (the render ends a few periods after the transport).
        const int64_t decodedFrames = std::stoll(Soxi("-s", decoded));
        EXPECT_GE(decodedFrames, 176400) << ogg;
        EXPECT_LE(decodedFrames, 176400 + 2 * 44100) << ogg;
        const Mix back = ReadWave(decoded);
        const std::vector<float> part(back.left.begin() + 4410, back.left.begin() + 170000);
        EXPECT_NEAR(Pitch(part, 0, 44100.0), 441.0, 2.0) << ogg;
        EXPECT_NEAR(Rms(part, 0), Rms(verse, 0), 0.1 * Rms(verse, 0)) << ogg;
    }
    EXPECT_EQ(StringPreference("MixPath"), Songs() + "/");
    ExpectAudioBack();
}

TEST_F(MixDownTest, TheMixOfASongIsTheSumOfItsLayers) {
    const std::string a = SongTake(176400, 441.0, 3000.0), b = SongTake(176400, 660.0, 3000.0);
    const std::string onlyA = MakeSong(Songs() + "/a.lms", {{"Verse", {a}}});
    const std::string onlyB =
        MakeSong(Songs() + "/b.lms", {{"Verse", {std::string(a.size(), '\0'), b}}});
    const std::string both = MakeSong(Songs() + "/ab.lms", {{"Verse", {a, b}}});
    StartWith(onlyA);
    MixDown(2, Songs() + "/a.wav");
    for (const std::string& song : {onlyB, both}) {
        auto open = DMessage::Make(kCommandMessage);
        open->AddString("path", song);
        Command("open", open);
        ASSERT_TRUE(WaitUntil([&] { return Logged("LoadSong " + song + " loaded"); }));
        DrainSongLoader();
        MixDown(2, song + ".wav");
    }
    const Mix mixA = ReadWave(Songs() + "/a.wav"), mixB = ReadWave(onlyB + ".wav"),
              mixAB = ReadWave(both + ".wav");
    // Where the song starts in the file may differ by a few periods between renders (the song
    // player starts with the first period that finds its transport playing, which a loaded
    // machine's control looper may set late): the mixes are compared over the song, from their
    // first sound on.
    const size_t a0 = FirstSound(mixA), b0 = FirstSound(mixB), ab0 = FirstSound(mixAB);
    ASSERT_LE(std::max({a0, b0, ab0}), 8192u);
    const size_t song = 176400 - 1;
    ASSERT_GE(std::min({mixA.left.size() - a0, mixB.left.size() - b0, mixAB.left.size() - ab0}),
              song);
    double worst = 0;
    for (size_t i = 0; i < song; ++i) {
        worst = std::max<double>(
            worst, std::abs(mixAB.left[ab0 + i] - mixA.left[a0 + i] - mixB.left[b0 + i]));
        worst = std::max<double>(
            worst, std::abs(mixAB.right[ab0 + i] - mixA.right[a0 + i] - mixB.right[b0 + i]));
    }
    EXPECT_LE(worst, 1.0 / 32768.0) << "within one 16-bit step";
    // A layer alone is its take, at unity (the layer's gain and centred pan), but for the short
    // fades at the start and the end of the riff.
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& out = channel ? mixA.right : mixA.left;
        double off = 0;
        size_t where = 0;
        for (size_t i = 256; i + 1024 < song; ++i) {
            int16_t v = 0;
            std::memcpy(&v, &a[(i + 1) * 4 + size_t(channel) * 2], 2);
            if (std::abs(out[a0 + i] - double(v) / 32768.0) > off) where = i;
            off = std::max(off, std::abs(out[a0 + i] - double(v) / 32768.0));
        }
        EXPECT_LE(off, 1.0 / 32768.0) << "channel " << channel << " at " << where;
    }
    EXPECT_GT(Rms(mixAB.left, 0), Rms(mixA.left, 0));
}

// A metronome sound of a quarter-note click (level 0.5) and its accent (1.0) in its own folder,
// found by the name "Click".
struct ExportClickSound {
    test::TempFolder folder;
    ExportClickSound() {
        test::WriteLoop(folder, "click.rx2", test::StepLoop(15360, {0}, 1, 300, 0.5f));
        test::WriteLoop(folder, "accent.rx2", test::StepLoop(15360, {0}, 1, 300, 1.0f));
        auto part = DMessage::Make();
        const char* loops[] = {"click", "accent"};
        for (int i = 0; i < 2; ++i) {
            const DString d = "DrumSection" + DString(i);
            part->AddString(d + ".rexfile", loops[i]);
            part->AddInt64(d + ".intensity", 1);
            part->AddString(d + ".fill", i == 1 ? "true" : "false");
            part->AddString(d + ".both", "false");
            part->AddFloat(d + ".pan", 0.5f);
        }
        DPath::MessageToPath(folder.File("Click.pdp"), part);
        DPath::AddMetronomeFolder(folder.Folder());
        // The drum pack "Rock" (parts Click and Rock).
        EXPECT_TRUE(PackFolderToArchive(LM_BACKING_CONTENT "/", packs.File("Rock.qfd"), true));
        DPath::AddGroovecrateFolder(packs.Folder());
        DStringList found;
        DDrummerBay::FindDrumLibraries(found, true);
    }
    test::TempFolder packs;
};

// A render may split each period among worker threads, every layer's effect chain on one of
// them, and each instrument with its effect layer on another; the mix must not change by a
// single bit for it. Two riffs of four layers, every layer with its eight effects on (delay
// lines, reverb, modulation, dynamics: state that a layer run on the wrong data, twice or out of
// turn would change) and a metronome clicking, rendered without workers and with three.
TEST_F(MixDownTest, LayersRenderedSideBySideGiveTheSameMixBitForBit) {
    ExportClickSound click;
    const std::vector<std::string> effects = {"AutoWah", "Overdrive", "Panner",     "Modulator",
                                              "Echo",    "Reverb",    "Compressor", "Eq"};
    std::vector<RiffSpec> riffs;
    for (int r = 0; r < 2; ++r) {
        RiffSpec riff{"Part " + std::to_string(r + 1), {}};
        riff.drumPart = "Rock";
        riff.click = "Click";
        for (int k = 0; k < 4; ++k)
            riff.takes.push_back(SongTake(176400, 220.0 * (1 + r) + 55.0 * k, 2500.0));
        riff.effects = effects;
        riffs.push_back(riff);
    }
    const std::string song = MakeSong(Songs() + "/sidebyside.lms", riffs);
    ProbeApp& a = StartWith(song);
    const std::string alone = Songs() + "/alone.wav", together = Songs() + "/together.wav";
    a.WaveOut()->SetWorkerThreads(0);
    MixDown(2, alone);
    EXPECT_EQ(a.WaveOut()->WorkerTrees(), 0);
    a.WaveOut()->SetWorkerThreads(3);
    MixDown(2, together);
    EXPECT_GT(a.WaveOut()->WorkerTrees(), 0) << "the workers took layers";
    EXPECT_TRUE(Captions(kDialogInformation).empty());

    const Mix one = ReadWave(alone), other = ReadWave(together);
    // Each render's song starts with the first period that finds it playing (see above): the
    // mixes are compared from their first sound on, over the song and as much of its tail as
    // both have. A render's first moments also hang on what the play before it left in a stage
    // at the end of the chain (two renders without workers differ there just the same, for up to
    // 0.65 s); from 1.5 s on, the mixes hang on the song alone.
    const size_t settled = 66150;
    const size_t one0 = FirstSound(one) + settled, other0 = FirstSound(other) + settled;
    ASSERT_LE(std::max(one0, other0), 8192u + settled);
    const size_t n = std::min(one.left.size() - one0, other.left.size() - other0);
    ASSERT_GE(n, size_t(2 * 176400) - settled);
    EXPECT_GT(Rms(one.left, 0), 0.01) << "the effects leave a mix to compare";
    size_t differing = 0, from = n;
    for (size_t i = 0; i < n; ++i) {
        const bool same =
            std::memcmp(&one.left[one0 + i], &other.left[other0 + i], sizeof(float)) == 0 &&
            std::memcmp(&one.right[one0 + i], &other.right[other0 + i], sizeof(float)) == 0;
        if (!same && differing++ == 0) from = i;
    }
    EXPECT_EQ(differing, 0u) << "from sample " << from << " of " << n;
    ExpectAudioBack();
}

TEST_F(MixDownTest, MixToRiffRendersTheSongLengthIntoANewRiffAndPutsTheGraphBack) {
    const std::string song = MakeSong(Songs() + "/riff.lms",
                                      {{"Verse", {SongTake(176400, 441.0)}, 2}, {"Chorus", {}, 2}});
    ProbeApp& a = StartWith(song);
    a.MasterGain()->SetValue(0.5f);
    ASSERT_EQ(LimiterSwitch(a), "on");
    // A stale archive of an earlier run is replaced.
    WriteAppFile(a.CachePath().CStr() + std::string("tmp-MixToRiff.lmf"), "stale");
    MixDown(5);
    ASSERT_TRUE(WaitUntil([&] { return Logged("RemoteImportRiff ended"); }, 60));
    DrainSongLoader();
    EXPECT_TRUE(Captions(kDialogInformation).empty()) << Captions(kDialogInformation)[0];

    DRiffBay* bounce = nullptr;
    OnGraph([&] {
        for (DRiffBay* riff : a.SongPlayer()->Riffs())
            if (riff->Name() == "riff3") bounce = riff;
    });
    ASSERT_NE(bounce, nullptr) << "the mix came back as a new riff";
    int32_t layers = 0;
    OnGraph([&] { layers = bounce->RecorderBay()->UsedLayerCount(); });
    EXPECT_EQ(layers, 1);
    DStringList takes;
    DPath::List(a.CachePath() + "riffs/riff3/*_MixToRiff.psf", takes);
    ASSERT_EQ(takes.size(), 1u);
    // 4 bars of 4/4 at 120 beats a minute: 8 s, two float channels.
    EXPECT_EQ(DPath::FileSize(takes[0]), int64_t(352800) * 8);
    DStringList left;
    DPath::List(a.CachePath() + "tmp-MixToRiff*", left);
    DPath::List(a.CachePath() + "*_MixToRiff.psf", left);
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_EQ(LimiterSwitch(a), "on");
    EXPECT_FLOAT_EQ(a.MasterGain()->Value(), 0.5f);
    ExpectAudioBack();
}

TEST_F(MixDownTest, RefusalsAndCancelledDialogsLeaveTheGraphAlone) {
    // Two tempos: no mix to riff, but a Wave mix.
    const std::string tempos =
        MakeSong(Songs() + "/tempos.lms",
                 {{"Verse", {SongTake(8820, 441.0)}, 1, 120000}, {"Chorus", {}, 1, 100000}});
    ProbeApp& a = StartWith(tempos);
    a.Limiter()->SetOff(true);
    MixDown(5);
    EXPECT_EQ(Captions(kDialogInformation), std::vector<std::string>{"Time Change Detected"});
    EXPECT_EQ(user.Asked().back().text,
              "One or more of your Riffs has a different tempo. \nMix-to-Riff only supports "
              "single tempo songs.");
    MixDown(1, Songs() + "/tempos.wav");
    EXPECT_TRUE(DPath::IsFile(Songs() + "/tempos.wav"));
    EXPECT_EQ(LimiterSwitch(a), "off") << "the limiter the user had off is off again";

    // Help, Cancel and an empty file name: no render.
    MixDown(1, std::string(), kAnswerHelp);
    EXPECT_EQ(user.HelpTopics(), std::vector<DString>{"/Mix"});
    MixDown(1, std::string(), kAnswerCancel);
    MixDown(2, std::string());
    EXPECT_EQ(LimiterSwitch(a), "off");
    EXPECT_FALSE(Logged("FinishMixDown cancelled"));
    ExpectAudioBack();
}

TEST_F(MixDownTest, TheLongestRiffIsAcceptedOneBarMoreIsRefusedAndCancelPutsEverythingBack) {
    const std::string tooLong =
        MakeSong(Songs() + "/long.lms",
                 {{"Verse", {SongTake(8820, 441.0)}, 480, 400000}, {"Chorus", {}, 481, 400000}});
    const std::string longest =
        MakeSong(Songs() + "/longest.lms",
                 {{"Verse", {SongTake(8820, 441.0)}, 480, 400000}, {"Chorus", {}, 480, 400000}});
    ProbeApp& a = StartWith(tooLong);
    MixDown(5);
    EXPECT_EQ(Captions(kDialogInformation), std::vector<std::string>{"Song Too Long"});
    EXPECT_EQ(user.Asked().back().text,
              "This song is longer than the maximum number of bars for a Riff.\nPlease shorten "
              "your song and try again.");

    auto open = DMessage::Make(kCommandMessage);
    open->AddString("path", longest);
    Command("open", open);
    ASSERT_TRUE(WaitUntil([&] { return Logged("LoadSong " + longest + " loaded"); }));
    DrainSongLoader();
    a.MasterGain()->SetValue(0.25f);
    for (int format : {5, 2}) {
        const size_t ends = JobEnds();
        user.QueueAnswer(kAnswerOk);
        user.QueueMixFormat(format);
        user.QueueSaveFile(Songs() + "/cancelled.wav");
        Command("mixsong");
        DrainSongLoader();
        ASSERT_TRUE(a.IsMixing()) << "accepted: " << format;
        ASSERT_TRUE(WaitUntil([&] { return a.WaveOut()->Written() > 0; }));
        if (format == 5) {
            EXPECT_EQ(LimiterSwitch(a), "off");
            EXPECT_FLOAT_EQ(a.MasterGain()->Value(), 1.0f);
        }
        Command("cancelmix");
        ASSERT_TRUE(WaitUntil([&] { return !a.IsMixing(); }));
        DrainSongLoader();
        ASSERT_TRUE(WaitUntil([&] { return JobEnds() == ends + 1; }));
        EXPECT_EQ(LimiterSwitch(a), "on");
        EXPECT_FLOAT_EQ(a.MasterGain()->Value(), 0.25f);
        ExpectAudioBack();
    }
    EXPECT_TRUE(Logged("FinishMixDown cancelled"));
    DStringList left;
    DPath::List(a.CachePath() + "tmp-MixToRiff*", left);
    DPath::List(a.CachePath() + "*_MixToRiff.psf", left);
    EXPECT_TRUE(left.empty());
    size_t riffs = 0;
    OnGraph([&] { riffs = a.SongPlayer()->Riffs().size(); });
    EXPECT_EQ(riffs, 2u) << "nothing imported";
    // The cancelled Wave file is still a readable Wave file.
    EXPECT_EQ(Soxi("-c", Songs() + "/cancelled.wav"), "2");
}

// The "acid" chunk of a WAV file: tempo and beats.
bool AcidChunk(const std::string& bytes, float& tempo, uint32_t& beats) {
    const size_t at = bytes.rfind("acid");
    if (at == std::string::npos || at + 32 > bytes.size()) return false;
    std::memcpy(&beats, &bytes[at + 20], 4);
    std::memcpy(&tempo, &bytes[at + 28], 4);
    return true;
}

TEST_F(MixDownTest, WavExportNamesAreSafeLeavesInsideTheChosenFolder) {
    EXPECT_EQ(DLarkspurApp::ExportTempoText(120000), "120");
    EXPECT_EQ(DLarkspurApp::ExportTempoText(90000), "090");
    EXPECT_EQ(DLarkspurApp::ExportTempoText(95500), "095500");
    EXPECT_EQ(DLarkspurApp::ExportTempoText(100000), "100");

    const std::string song =
        MakeSong(Songs() + "/export.lms", {{"../../evil/\x01x", {SongTake(8820, 441.0)}, 2, 95500},
                                           {"Chorus", {SongTake(8820, 660.0)}, 1, 120000}});
    ProbeApp& a = StartWith(song);
    const std::string exports = Songs() + "/exports";
    ::mkdir(exports.c_str(), 0700);

    user.QueueSaveFile(exports + "/Ta\x02ke");
    Command("exportallriffs");
    DrainSongLoader();
    DrainApp();
    EXPECT_TRUE(Logged("ExportRiffByIndex ended"));
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Songs()))
        if (entry.path().extension() == ".wav") made.push_back(entry.path().string());
    ASSERT_EQ(made.size(), 2u);
    const std::string root = exports + "/Ta_ke/";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << made[0];
    const std::string verse = root + "095500bpm_.._.._evil__x1/";
    const std::string chorus = root + "120bpm_Chorus2/";
    EXPECT_TRUE(std::filesystem::is_directory(verse)) << made[0];
    EXPECT_TRUE(std::filesystem::is_directory(chorus)) << made[1];
    for (const std::string& file : made) {
        EXPECT_EQ(file.rfind(root, 0), 0u) << file << " is outside the export folder";
        EXPECT_EQ(file.find('\x01'), std::string::npos);
        float tempo = 0;
        uint32_t beats = 0;
        ASSERT_TRUE(AcidChunk(ReadAppFile(file), tempo, beats)) << file;
        const bool isVerse = file.rfind(verse, 0) == 0;
        EXPECT_FLOAT_EQ(tempo, isVerse ? 95.0f : 120.0f) << file;
        EXPECT_EQ(beats, isVerse ? 8u : 4u) << file;
        EXPECT_EQ(Soxi("-c", file), "2");
    }
    ExpectAudioBack();
    (void)a;
}

// The drums of a riff with a drum part are rendered into "drums_" + the riff folder's name, a
// 16-bit stereo loop of exactly the riff's length with its loop chunk, holding the clicks and
// none of the riff's layers; the all-riffs export goes on with the next riff after the render,
// and the riff, the song and the audio device are as they were afterwards.
TEST_F(MixDownTest, ARiffsDrumsAreRenderedIntoALoopBesideItsLayersAndTheExportGoesOn) {
    ExportClickSound click;
    const std::string song =
        MakeSong(Songs() + "/drums.lms",
                 {{"Intro", {SongTake(8820, 441.0)}, 1, 120000},
                  {"../dr/ums\x01", {SongTake(88200, 441.0)}, 2, 95500, 4, "Rock", "Click"},
                  {"Outro", {SongTake(8820, 660.0)}, 1, 120000}});
    ProbeApp& a = StartWith(song);
    DRiffBay* drummed = nullptr;
    DString name;
    int64_t loop = 0;
    OnGraph([&] {
        for (DRiffBay* riff : a.SongPlayer()->Riffs())
            if (riff->Name() == "riff2") drummed = riff;
        if (!drummed) return;
        name = DLarkspurApp::ExportRiffFolderName(*drummed);
        loop = RiffLoopLength(drummed);
    });
    ASSERT_NE(drummed, nullptr);
    EXPECT_EQ(std::string(name.CStr()), "095500bpm_.._dr_ums_2");
    OnGraph([&] {
        EXPECT_EQ(drummed->DrummerBay()->PartNode().Value(), "Rock");
        EXPECT_EQ(drummed->Metronome()->PartNode().Value(), "Click");
        EXPECT_TRUE(drummed->Metronome()->IsOn());
    });
    const std::string exports = Songs() + "/exports";
    ::mkdir(exports.c_str(), 0700);

    user.QueueSaveFile(exports + "/Take1");
    Command("exportallriffs");
    ASSERT_TRUE(WaitUntil([&] { return Logged("ExportRiffByIndex ended"); }, 60));
    DrainSongLoader();
    DrainApp();
    EXPECT_TRUE(Captions(kDialogInformation).empty()) << Captions(kDialogInformation)[0];
    const std::string root = exports + "/Take1/";
    const std::string drums = root + name.CStr() + "/drums_" + name.CStr() + ".wav";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(exports))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    // Three riffs of one layer each and one drum file; nothing half-written is left.
    EXPECT_EQ(files.size(), 4u);
    for (const std::string& file : files) {
        EXPECT_EQ(file.rfind(root, 0), 0u) << file;
        EXPECT_EQ(std::filesystem::path(file).extension(), ".wav") << file;
        EXPECT_EQ(file.find('\x01'), std::string::npos) << file;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(drums));
    EXPECT_TRUE(Logged("ExportRiffToFolder " + root + "120bpm_Outro3/"))
        << "the riff after the render is exported too";

    // What sox reads: the format and exactly the riff's length (2 bars of 4/4 at 95.5 BPM).
    const float rate = a.CurrentDriver()->SampleRate();
    EXPECT_EQ(Soxi("-c", drums), "2");
    EXPECT_EQ(Soxi("-b", drums), "16");
    EXPECT_EQ(Soxi("-e", drums), "Signed Integer PCM");
    EXPECT_EQ(Soxi("-r", drums), std::to_string(int(rate)));
    EXPECT_EQ(int64_t(std::round(8 * 60.0 / 95.5 * rate)), loop);
    EXPECT_EQ(Soxi("-s", drums), std::to_string(loop));
    float tempo = 0;
    uint32_t beats = 0;
    ASSERT_TRUE(AcidChunk(ReadAppFile(drums), tempo, beats));
    EXPECT_FLOAT_EQ(tempo, 95.0f) << "whole beats a minute in the loop chunk";
    EXPECT_EQ(beats, 8u);

    // The level: a click on each of the 8 beats, on the riff's beat grid from the file's first
    // sample on (the loop lines up with its file), and silence between them (the riff's 441 Hz
    // layer is not in the drum file).
    const Mix mix = ReadWave(drums);
    ASSERT_EQ(int64_t(mix.left.size()), loop);
    const double beat = 60.0 / 95.5 * rate;
    auto onGrid = [&](const std::vector<int64_t>& onsets) {
        ASSERT_EQ(onsets.size(), 8u);
        EXPECT_LE(onsets[0], 1) << "the first beat's click starts the file";
        for (int64_t at : onsets) {
            const double beats = double(at) / beat;
            EXPECT_NEAR(beats, std::round(beats), 2.0 / beat) << at;
        }
        EXPECT_NEAR(double(onsets.back()), 7 * beat, 2.0);
    };
    onGrid(test::Onsets(mix.left, 64));
    float peak = 0;
    for (float v : mix.left) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.2f);
    size_t sounding = 0;
    for (float v : mix.left) sounding += v != 0.0f;
    EXPECT_LT(sounding, size_t(8 * 400)) << "only the clicks sound";

    // Everything the render silenced sounds again; the song plays its own playlist.
    OnGraph([&] {
        EXPECT_FALSE(drummed->RecorderBay()->IsSuspended());
        EXPECT_FALSE(drummed->MultiRexBay()->IsSuspended());
        EXPECT_FALSE(drummed->ReWireBay()->IsSuspended());
        EXPECT_FALSE(a.SongPlayer()->TapeRiff()->RecorderBay()->IsSuspended());
        EXPECT_EQ(a.SongPlayer()->SongPlaylist().Count(), 3u);
    });
    EXPECT_EQ(a.ExportIndex(), 0u);
    EXPECT_FALSE(a.IsMixing());
    ExpectAudioBack();
    EXPECT_TRUE(WaitUntil([&] { return !a.LarkspurWindow()->IsBusy(); }));

    // The current riff alone: its job ends once its drums are written.
    a.SongPlayer()->PostRiffMessage(drummed);
    ASSERT_TRUE(WaitUntil([&] { return a.SongPlayer()->CurrentRiff() == drummed; }));
    user.QueueSaveFile(exports + "/One");
    Command("saveriff");
    ASSERT_TRUE(WaitUntil([&] { return Logged("ExportCurrentRiffToWAV ended"); }, 60));
    const std::string alone = exports + "/One/" + name.CStr() + "/drums_" + name.CStr() + ".wav";
    EXPECT_EQ(Soxi("-s", alone), std::to_string(loop));
    onGrid(test::Onsets(ReadWave(alone).left, 64));
    EXPECT_TRUE(WaitUntil([&] { return !a.LarkspurWindow()->IsBusy(); }));
    ExpectAudioBack();
}

TEST_F(MixDownTest, DeleteAllClearsTheRiffAndItsBusyMarkEvenWithoutARiff) {
    const std::string song = MakeSong(Songs() + "/delete.lms",
                                      {{"Verse", {SongTake(8820, 441.0), SongTake(8820, 660.0)}}});
    ProbeApp& a = StartWith(song);
    DLarkspurWindow* window = a.LarkspurWindow();
    ASSERT_NE(window, nullptr);

    Command("deleteall");
    DrainApp();
    EXPECT_FALSE(window->IsBusy()) << "a command without a riff ends its busy mark";
    EXPECT_TRUE(Logged("deleteall ended"));

    DRiffBay* riff = nullptr;
    OnGraph([&] { riff = a.SongPlayer()->CurrentRiff(); });
    ASSERT_NE(riff, nullptr);
    auto target = DMessage::Make(kCommandMessage);
    target->AddRiffBay("target", riff);
    Command("deleteall", target);
    DrainGraph();
    DrainApp();
    int32_t layers = -1;
    OnGraph([&] { layers = riff->RecorderBay()->UsedLayerCount(); });
    EXPECT_EQ(layers, 0);
    EXPECT_FALSE(window->IsBusy());
    EXPECT_TRUE(a.IsModified());
}

TEST_F(MixDownTest, QuittingDuringARenderStopsItAndLeavesAReadableFile) {
    const std::string longest =
        MakeSong(Songs() + "/longest.lms", {{"Verse", {SongTake(8820, 441.0)}, 480, 400000}});
    ProbeApp& a = StartWith(longest);
    user.QueueAnswer(kAnswerOk);
    user.QueueMixFormat(1);
    user.QueueSaveFile(Songs() + "/quit.wav");
    Command("mixsong");
    DrainSongLoader();
    ASSERT_TRUE(a.IsMixing());
    ASSERT_TRUE(WaitUntil([&] { return a.WaveOut()->Written() > 0; }));
    ASSERT_TRUE(AppThreadCall([&] { a.TearDown(false); }).RunOn(a));
    EXPECT_TRUE(a.WaitForThread(20000000));
    EXPECT_FALSE(a.IsMixing());
    EXPECT_EQ(Soxi("-c", Songs() + "/quit.wav"), "2");
}

// The render thread is the graph's audio thread: an audio start asked for during the render (one
// an earlier job posted to the application thread) waits for the mix's end, as it waits for the
// end of the other song jobs. Run beside the render, the device would process the graph the
// render is processing.
TEST_F(MixDownTest, AnAudioStartAskedForDuringARenderWaitsForTheMixToEnd) {
    const std::string longest =
        MakeSong(Songs() + "/longest.lms", {{"Verse", {SongTake(8820, 441.0)}, 480, 400000}});
    ProbeApp& a = StartWith(longest);
    const size_t ends = JobEnds();
    user.QueueAnswer(kAnswerOk);
    user.QueueMixFormat(1);
    user.QueueSaveFile(Songs() + "/held.wav");
    Command("mixsong");
    DrainSongLoader();
    ASSERT_TRUE(a.IsMixing());
    ASSERT_TRUE(WaitUntil([&] { return a.WaveOut()->Written() > 0; }));
    ASSERT_TRUE(AppThreadCall([&] { a.RunAudio(); }).RunOn(a));
    EXPECT_FALSE(a.silent->IsRunning()) << "the audio device ran beside the render";
    const int64_t written = a.WaveOut()->Written();
    EXPECT_TRUE(WaitUntil([&] { return a.WaveOut()->Written() > written; }))
        << "the render goes on";
    ASSERT_TRUE(a.IsMixing());
    Command("cancelmix");
    ASSERT_TRUE(WaitUntil([&] { return !a.IsMixing(); }));
    DrainSongLoader();
    ASSERT_TRUE(WaitUntil([&] { return JobEnds() == ends + 1; }));
    ExpectAudioBack();
    EXPECT_EQ(Soxi("-c", Songs() + "/held.wav"), "2");
}

// A mix begins the same way every time: what the layer effects kept of what played before (a
// reverb's and an echo's tails, a modulator's phase), the end of the previous mix included, is
// cleared before the render, so the same song mixed again writes the same bytes: the header and
// every frame of the song. (The second after the song is left out: whether the riff's effects
// ring on there or are cut depends on when the application's looper switches the riff's loop off,
// which the render does not wait for.)
TEST_F(MixDownTest, TheSameSongMixedAgainWritesTheSameFile) {
    constexpr size_t kToneAt = 66150, kToneFrames = 88200;
    std::string take(size_t(176400) * 4, '\0');
    const std::string tone = SongTake(int(kToneFrames), 441.0);
    std::memcpy(&take[kToneAt * 4], tone.data(), tone.size());
    RiffSpec verse{"Verse", {take}};
    verse.effects = {"Modulator", "Echo", "Reverb"};
    const std::string song = MakeSong(Songs() + "/wet.lms", {verse});
    ProbeApp& a = StartWith(song);
    DRiffBay* riff = nullptr;
    OnGraph([&] {
        for (DRiffBay* r : a.SongPlayer()->Riffs())
            if (r->Name() == "riff1") riff = r;
    });
    ASSERT_NE(riff, nullptr);
    for (const std::string& effect : verse.effects) {
        DNode* bypass = nullptr;
        ASSERT_TRUE(riff->LayerBay(0)->FindNode(DString(effect) + ".bypass", bypass)) << effect;
        EXPECT_EQ(static_cast<DControlStringNode*>(bypass)->Value(), "on") << effect;
    }
    std::vector<std::string> mixes;
    for (int i = 0; i < 3; ++i) {
        mixes.push_back(Songs() + "/wet" + std::to_string(i) + ".wav");
        MixDown(2, mixes.back());
        // The device plays on between two mixes, for longer after the second.
        ExpectAudioBack();
        if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(Captions(kDialogInformation).empty());
    const std::string first = ReadAppFile(mixes[0]);
    const size_t data = first.find("data");
    ASSERT_NE(data, std::string::npos);
    const size_t songBytes = data + 8 + size_t(176400) * 8;
    ASSERT_GT(first.size(), songBytes);
    const Mix one = ReadWave(mixes[0]);
    for (size_t i = 1; i < mixes.size(); ++i) {
        const std::string again = ReadAppFile(mixes[i]);
        EXPECT_EQ(again.size(), first.size()) << mixes[i];
        if (again.compare(0, songBytes, first, 0, songBytes) == 0) continue;
        // Where and by how much the mixes part, for the failure's message.
        const Mix other = ReadWave(mixes[i]);
        size_t from = SIZE_MAX, last = 0;
        double worst = 0;
        for (size_t k = 0; k < std::min<size_t>(176400, other.left.size()); ++k) {
            const double off = std::max(std::abs(double(one.left[k]) - other.left[k]),
                                        std::abs(double(one.right[k]) - other.right[k]));
            if (off > 0) from = std::min(from, k), last = k;
            worst = std::max(worst, off);
        }
        ADD_FAILURE() << mixes[i] << " differs from the first mix from frame " << from
                      << " to frame " << last << " by up to " << worst;
    }
    // The effects sound: the wet mix is not the dry take.
    ASSERT_LT(kToneAt + kToneFrames, one.left.size());
    double apart = 0;
    for (size_t k = kToneAt + 22050; k < kToneAt + kToneFrames; ++k) {
        int16_t v = 0;
        std::memcpy(&v, &take[k * 4], 2);
        apart = std::max(apart, std::abs(double(one.left[k]) - double(v) / 32768.0));
    }
    EXPECT_GT(apart, 0.01) << "the layer's effects change the sound";
}

// A mix hands the application's looper work in its periods, as the live graph does (a riff set
// playing ahead of its turn, the song's end); a render is many times faster than live, and on a
// loaded machine that looper comes late. The file must not change for it, over the song's riff
// changes and its tail alike.
TEST_F(MixDownTest, ABusyApplicationDoesNotChangeTheMix) {
    std::vector<RiffSpec> riffs;
    for (int r = 0; r < 3; ++r) {
        RiffSpec riff{"Part " + std::to_string(r + 1), {SongTake(88200, 330.0 + 110.0 * r)}};
        riff.effects = {"Echo", "Reverb"};
        riffs.push_back(riff);
    }
    const std::string song = MakeSong(Songs() + "/busy.lms", riffs);
    ProbeApp& a = StartWith(song);
    const std::string calm = Songs() + "/calm.wav", busy = Songs() + "/busy.wav";
    MixDown(2, calm);
    {
        BusyApplication load(*a.Looper());
        MixDown(2, busy);
    }
    DrainApp();
    EXPECT_TRUE(Captions(kDialogInformation).empty());
    const std::string one = ReadAppFile(calm), other = ReadAppFile(busy);
    ASSERT_GT(one.size(), size_t(3 * 88200) * 8) << "the three riffs are in the mix";
    EXPECT_EQ(other.size(), one.size());
    if (one != other) {
        const Mix x = ReadWave(calm), y = ReadWave(busy);
        size_t from = 0;
        while (from < std::min(x.left.size(), y.left.size()) && x.left[from] == y.left[from] &&
               x.right[from] == y.right[from])
            ++from;
        ADD_FAILURE() << "the mixes part at frame " << from << " of " << x.left.size();
    }
    ExpectAudioBack();
}

// A mix-down onto a disk that fills up: the user is told, the mix made before stays whole,
// nothing half-written is left, the audio comes back, and a mix where there is room is written.
TEST_F(MixDownTest, MixDownOntoAFullDisk) {
    const std::string disk = mRoot + "/disk";
    ::mkdir(disk.c_str(), 0700);
    const std::string earlier = disk + "/mix.wav";
    const std::string kept = SongTake(44100, 300.0);
    WriteAppFile(earlier, kept);
    // A disk of 512 KiB holding the earlier mix; 4 s of song are 700 KB in 16 bits and 1.4 MB in
    // float, more than it has left.
    SmallDisk small(disk, 512 * 1024 - int64_t(kept.size()));
    const std::string song =
        MakeSong(Songs() + "/long.lms", {{"Verse", {SongTake(176400, 441.0)}}});
    StartWith(song);
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        const size_t told = Captions(kDialogInformation).size();
        MixDown(format, earlier);
        const std::vector<std::string> captions = Captions(kDialogInformation);
        ASSERT_EQ(captions.size(), told + 1) << "the user is told, once";
        EXPECT_EQ(captions.back(), "Unable to Write Mix");
        EXPECT_EQ(ReadAppFile(earlier), kept) << "the mix made before is whole";
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"mix.wav"}) << "nothing half-written is left";
        ExpectAudioBack();
    }
    // The program goes on: where there is room, the mix is written.
    const std::string roomy = Songs() + "/roomy.wav";
    MixDown(1, roomy);
    EXPECT_EQ(Soxi("-c", roomy), "2");
    EXPECT_GE(std::stoll(Soxi("-s", roomy)), 176400);
}

// A WAV export onto a disk that fills up after the first riff: the user is told once, the riff
// written before stays whole, nothing half-written is left, and the program goes on.
TEST_F(MixDownTest, WaveExportOntoAFullDisk) {
    const std::string disk = mRoot + "/disk";
    ::mkdir(disk.c_str(), 0700);
    const std::string kept = SongTake(44100, 300.0);
    WriteAppFile(disk + "/kept.wav", kept);
    // Each riff's layer is a loop of 4 s, 705,600 bytes: the disk holds the first riff's only.
    SmallDisk small(disk, 1000000);
    const std::string song =
        MakeSong(Songs() + "/export.lms",
                 {{"Verse", {SongTake(44100, 441.0)}}, {"Chorus", {SongTake(44100, 550.0)}}});
    ProbeApp& a = StartWith(song);
    const size_t told = Captions(kDialogInformation).size();
    user.QueueSaveFile(disk + "/Export");
    Command("exportallriffs");
    ASSERT_TRUE(WaitUntil([&] { return Logged("ExportRiffByIndex ended"); }, 60));
    DrainApp();
    const std::vector<std::string> captions = Captions(kDialogInformation);
    ASSERT_EQ(captions.size(), told + 1) << "the user is told, once";
    EXPECT_EQ(captions.back(), "Export Riff Failed");
    EXPECT_TRUE(Captions(kDialogYesNo).empty()) << "nothing is asked";
    EXPECT_EQ(ReadAppFile(disk + "/kept.wav"), kept) << "a file there before is whole";
    std::vector<std::string> waves;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(disk + "/Export"))
        if (entry.path().extension() == ".wav") waves.push_back(entry.path().string());
    ASSERT_EQ(waves.size(), 1u) << "the first riff's layer, and nothing of the second";
    EXPECT_EQ(Soxi("-s", waves[0]), "176400") << "the layer written is whole";
    EXPECT_FALSE(a.IsQuitting());
    EXPECT_TRUE(WaitUntil([&] { return !a.LarkspurWindow()->IsBusy(); }));
    ExpectAudioBack();
}

}  // namespace
