/*
 * Drives DVstHostBay with plug-ins built into the test and, for some loads, with real files,
 * checking loading, processing, saved state, refusals and threading. A test sets up a
 * HostFixturePlugin, points gNextHostFixture at it and calls LoadVstEntry; from then on the bay
 * talks to the fixture's Dispatch, which records what it is sent and answers, throws or crashes as
 * its flags say. Sound goes straight through ProcessDirect, or through an EffectRig where a
 * running graph is needed. EffectInit restores state, while EffectRelease and SaveState write it,
 * so the tests on state depend on that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/tests/EffectRig.h"
#include "audio/vsthost/DVstHostBay.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// What a plug-in with a wild pointer does: a write the system refuses (through a volatile, so the
// compiler cannot see the address).
void HostFixtureCrash() {
    // Address 16 lies in the lowest page, which Linux normally leaves unmapped, so the write
    // raises a segmentation fault and not a C++ exception.
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// A plug-in built into the test: two channels scaled by 2 × parameter 0, optional program
// chunks, and a record of what the host sent and answered.
struct HostFixturePlugin {
    // Zeroed, so whatever the constructor leaves alone reads as 0 or null; the "numPrograms = 0"
    // expected in the log comes from here.
    Vst::AEffect effect{};
    Vst::HostCallback host = nullptr;
    std::vector<float> params{0.5f, 0.25f, 0.75f};
    bool chunks = false;
    bool throwInOpen = false;
    bool crashInOpen = false;
    bool throwInGetChunk = false;
    // effGetChunk hands out a pointer into this string, so it must not change while the host is
    // still reading the chunk.
    std::string chunk;
    std::string restoredChunk;
    // Appended to by every Dispatch call without a lock, so the fixture counts on the bay never
    // dispatching to one instance from two threads at once.
    std::vector<Vst::Int32> opcodes;
    // effMainsChanged and effSetBlockSize with their values, in order.
    std::vector<std::pair<Vst::Int32, Vst::IntPtr>> setups;
    // A save that overlaps the plug-in's close (or comes after it) sets overlap.
    std::atomic<int> inGetChunk{0};
    // closed is set by effClose and cleared by effOpen; overlap, once set, stays set until the
    // test reads it.
    std::atomic<bool> closed{false}, overlap{false};
    // Counts down once for each spoiled block, so a test can tell from 0 that all of them were
    // really processed.
    int poisonedBlocks = 0;
    // The three values start at -1 so that "never asked" differs from an answer of 0, which the
    // host does give for an unknown block size.
    Vst::IntPtr rateDuringOpen = -1;
    Vst::IntPtr rateAtResume = -1;
    Vst::IntPtr blockAtResume = -1;
    int closes = 0;

    // object is set to this in the constructor, so a fixture has to stay at one address for as
    // long as the host holds its effect.
    static HostFixturePlugin* From(Vst::AEffect* e) {
        return static_cast<HostFixturePlugin*>(e->object);
    }
    static Vst::IntPtr Dispatch(Vst::AEffect* e, Vst::Int32 op, Vst::Int32 index, Vst::IntPtr value,
                                void* ptr, float) {
        HostFixturePlugin& p = *From(e);
        // Recorded before the switch, so an opcode whose handler throws or crashes still appears
        // in the list.
        p.opcodes.push_back(op);
        if (op == Vst::effMainsChanged || op == Vst::effSetBlockSize)
            p.setups.emplace_back(op, value);
        switch (op) {
            case Vst::effOpen:
                // One instance may be loaded many times over; without this reset, the first save
                // after a reload would count as coming after the close.
                p.closed = false;
                if (p.throwInOpen) throw std::runtime_error("refusing to open");
                if (p.crashInOpen) HostFixtureCrash();
                p.rateDuringOpen = p.host(e, Vst::audioMasterGetSampleRate, 0, 0, nullptr, 0);
                return 0;
            case Vst::effClose:
                // A close that arrives while effGetChunk is still running is one half of the
                // overlap check; the other half, a save that begins after the close, is tested in
                // effGetChunk.
                if (p.inGetChunk.load() > 0) p.overlap = true;
                p.closed = true;
                ++p.closes;
                return 0;
            case Vst::effGetEffectName:
                std::strcpy(static_cast<char*>(ptr), "Fixture Amp");
                return 1;
            case Vst::effGetVendorString:
                std::strcpy(static_cast<char*>(ptr), "Fixture Works");
                return 1;
            case Vst::effGetVstVersion:
                return 2400;
            case Vst::effCanDo:
                // Only the exact text "bypass" is accepted and the rest are refused with -1, which
                // is why the load log shows canDoBypass and not canDoOffline.
                return std::strcmp(static_cast<char*>(ptr), "bypass") == 0 ? 1 : -1;
            case Vst::effMainsChanged:
                // Value 1 resumes and 0 suspends. Asking the host here, inside the resume call,
                // shows whether the bay had its rate and block length in place before it resumed
                // the plug-in.
                if (value == 1) {
                    p.rateAtResume = p.host(e, Vst::audioMasterGetSampleRate, 0, 0, nullptr, 0);
                    p.blockAtResume = p.host(e, Vst::audioMasterGetBlockSize, 0, 0, nullptr, 0);
                }
                return 0;
            case Vst::effGetChunk:
                // Thrown before the counter goes up, since nothing would bring it down again and
                // the next close would look like an overlap.
                if (p.throwInGetChunk) throw std::runtime_error("no chunk today");
                ++p.inGetChunk;
                if (p.closed.load()) p.overlap = true;
                // A plug-in that takes its time to gather its state.
                for (int i = 0; i < 20; ++i) std::this_thread::yield();
                *static_cast<void**>(ptr) = p.chunk.data();
                --p.inGetChunk;
                // Index 1 asks for the current program and any other index for the whole bank. The
                // length is given only for the former, so a host asking for the bank would see an
                // empty chunk.
                return index == 1 ? Vst::IntPtr(p.chunk.size()) : 0;
            case Vst::effSetChunk:
                // Copied by length and not as a C string, so zero bytes inside the chunk survive.
                p.restoredChunk.assign(static_cast<char*>(ptr), size_t(value));
                return 0;
            default:
                return 0;
        }
    }
    static void Process(Vst::AEffect* e, float** in, float** out, Vst::Int32 n) {
        HostFixturePlugin& p = *From(e);
        // The default of 0.5 gives a gain of 1, 0.25 gives 0.5 and 1.0 gives 2.
        const float gain = 2.0f * p.params[0];
        for (int c = 0; c < 2; ++c)
            for (Vst::Int32 i = 0; i < n; ++i) out[c][i] = in[c][i] * gain;
        // A plug-in whose filter blew up: not-a-number and infinity among good samples.
        if (p.poisonedBlocks > 0 && n >= 3) {
            // The bad samples are frames 0 and 2 on the left and frame 1 on the right, hence the
            // need for at least three frames. A shorter block is left as it is and does not use up
            // the count.
            --p.poisonedBlocks;
            out[0][0] = std::numeric_limits<float>::quiet_NaN();
            out[1][1] = std::numeric_limits<float>::infinity();
            out[0][2] = -std::numeric_limits<float>::infinity();
        }
    }
    // Neither accessor checks the index, so numParams may exceed the size of params only where the
    // host is expected to refuse the record or params is enlarged first.
    static void SetParameter(Vst::AEffect* e, Vst::Int32 i, float v) { From(e)->params[i] = v; }
    static float GetParameter(Vst::AEffect* e, Vst::Int32 i) { return From(e)->params[i]; }

    HostFixturePlugin() {
        effect.magic = Vst::kEffectMagic;
        effect.dispatcher = &Dispatch;
        effect.setParameter = &SetParameter;
        effect.getParameter = &GetParameter;
        effect.processReplacing = &Process;
        // Matches the three values in params; change both together.
        effect.numParams = 3;
        effect.numInputs = effect.numOutputs = 2;
        effect.object = this;
    }
};

// The entry functions take no context: the next instance they hand out is set here.
HostFixturePlugin* gNextHostFixture = nullptr;
Vst::AEffect* HostFixtureEntry(Vst::HostCallback host) {
    // The global is read at the moment of the load, so a test must set it before each LoadVstEntry
    // that uses another instance.
    HostFixturePlugin* p = gNextHostFixture;
    p->host = host;
    // Set here and not in the constructor because tests switch chunks on after building the
    // fixture.
    p->effect.flags = p->chunks ? Vst::effFlagsProgramChunks : 0;
    return &p->effect;
}
Vst::AEffect* NoEffectEntry(Vst::HostCallback) { return nullptr; }
Vst::AEffect* CrashingEntry(Vst::HostCallback) {
    HostFixtureCrash();
    return nullptr;
}

// Collects the log while alive.
struct HostLogCapture {
    // The sink is cleared at the end, not put back to an earlier one, so two captures must not be
    // alive at the same time.
    HostLogCapture() { SetLogSink(&Sink, this); }
    ~HostLogCapture() { SetLogSink(nullptr, nullptr); }
    static void Sink(const char* entry, void* self) {
        auto* capture = static_cast<HostLogCapture*>(self);
        // Entries can come from the application looper while the test thread searches the text, so
        // both sides take the lock.
        std::lock_guard<std::mutex> lock(capture->mutex);
        // Entries are joined with nothing between them, so a searched text may span several of
        // them.
        capture->text += entry;
    }
    bool Has(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex);
        return text.find(needle) != std::string::npos;
    }
    std::mutex mutex;
    std::string text;
};

// A fresh folder for state files, removed afterwards.
struct HostStateFolder {
    HostStateFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(testing::TempDir()) / ("vsthost_" + std::string(info->name()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~HostStateFolder() { fs::remove_all(path); }
    // The bay appends the plug-in's name directly, so the closing slash is needed: folder plus
    // "Fixture" is the whole path of the state file.
    DString Folder() const { return path.string() + "/"; }
    fs::path path;
};

std::string ReadBytes(const DString& path) {
    // Binary mode keeps zero and 0xff bytes unchanged. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a stereo signal through the bay's process call in blocks; answers both outputs.
void ProcessDirect(DVstHostBay& bay, const std::vector<float>& signal, uint32_t block,
                   std::vector<float>& out0, std::vector<float>& out1) {
    // No graph and no audio thread are involved: the bay's process call runs on the calling
    // thread, with one-channel buffers made once and reused for each block.
    std::unique_ptr<TDSP::TBuffer> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c] = TDSP::CreateTBuffer(block, 48000.0f, "in");
        out[c] = TDSP::CreateTBuffer(block, 48000.0f, "out");
    }
    TDSP::TBuffer* ins[2] = {in[0].get(), in[1].get()};
    TDSP::TBuffer* outs[2] = {out[0].get(), out[1].get()};
    for (size_t at = 0; at < signal.size(); at += block) {
        // The last block may be shorter than the others: 300 frames in blocks of 128 would go
        // through as 128, 128 and 44.
        const uint32_t n = uint32_t(std::min<size_t>(block, signal.size() - at));
        // Both inputs get the same signal, so the two outputs should come out alike.
        for (int c = 0; c < 2; ++c) in[c]->Copy(signal.data() + at, n);
        bay.EffectProcess(ins, outs, nullptr, 0, 0, n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            // Results are appended, so the caller starts with empty vectors if it wants to compare
            // them with the signal.
            out0.push_back(out[0]->Data()[i]);
            out1.push_back(out[1]->Data()[i]);
        }
    }
}

std::vector<float> HostSine(float hz, float level, size_t frames, float rate = 48000.0f) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / rate);
    return s;
}

// The tests divide the level of the output by that of the input to get the gain. from must lie
// below the size of s, or the mean is taken over no samples.
double HostRms(const std::vector<float>& s, size_t from = 0) {
    double sum = 0.0;
    for (size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(s.size() - from));
}

}  // namespace

TEST(VstHostBay, AnswersTheHostCallbacksAsStated) {
    char text[256] = {};
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterVersion, 0, 0, nullptr, 0), 2400);
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetVendorString, 0, 0, text, 0),
              0);
    EXPECT_STREQ(text, "Quillfen Labs");
    DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetProductString, 0, 0, text, 0);
    EXPECT_STREQ(text, "Lutemill");
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetVendorVersion, 0, 0, 0, 0),
              2600);
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetLanguage, 0, 0, 0, 0), 1);
    // With no effect there is no owning bay to ask, so a fixed rate of 44100 and a block length of
    // 0 are answered.
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetSampleRate, 0, 0, 0, 0), 44100);
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterGetBlockSize, 0, 0, 0, 0), 0);
    EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterWantMidi, 0, 0, 0, 0), 0);

    // Every refused text, compared exactly; anything else the host cannot tell.
    const std::pair<const char*, Vst::IntPtr> canDo[] = {{"sendVstEvents", -1},
                                                         {"sendVstMidiEvent", -1},
                                                         {"sendVstTimeInfo", -1},
                                                         {"receiveVstEvents", -1},
                                                         {"receiveVstMidiEvent", -1},
                                                         {"reportConnectionChanges", -1},
                                                         {"acceptIOChanges", -1},
                                                         {"sizeWindow", -1},
                                                         {"offline", -1},
                                                         {"openFileSelector", -1},
                                                         {"closeFileSelector", -1},
                                                         {"startStopProcess", -1},
                                                         {"shellCategory", -1},
                                                         {"sendVstMidiEventFlagIsRealtime", -1},
                                                         {"supplyIdle", 0},
                                                         {"receiveVstTimeInfo", 0},
                                                         {"sizewindow", 0},
                                                         {"sendVstEvents ", 0},
                                                         {"sendVst", 0},
                                                         {"", 0}};
    for (const auto& [capability, answer] : canDo)
        EXPECT_EQ(DVstHostBay::HostCallback(nullptr, Vst::audioMasterCanDo, 0, 0,
                                            const_cast<char*>(capability), 0),
                  answer)
            << capability;
}

TEST(VstHostBay, LoadsLogsAndAnswersTheRateOfTheOwningBayOnlyAfterOpen) {
    HostStateFolder folder;
    HostLogCapture log;
    HostFixturePlugin plugin;
    gNextHostFixture = &plugin;
    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Fixture"));
    EXPECT_EQ(bay.Effect(), &plugin.effect);
    EXPECT_EQ(plugin.effect.user, &bay);
    EXPECT_EQ(bay.StateFile(), folder.Folder() + "Fixture");
    // While effOpen runs the plug-in still gets the fallback rate, the same as for a null effect;
    // the bay's own 48000 is answered once EffectInit has set it.
    EXPECT_EQ(plugin.rateDuringOpen, 44100);
    // Product stays empty because the fixture does not handle that opcode and leaves the host's
    // text untouched.
    EXPECT_TRUE(log.Has("Name = Fixture Amp\nVendor = Fixture Works\nProduct = \n\n"));
    EXPECT_TRUE(log.Has("numPrograms = 0\nnumParams = 3\nnumInputs = 2\nnumOutputs = 2\n"));
    EXPECT_TRUE(log.Has("VstVersion = 2400\n"));
    EXPECT_TRUE(log.Has("canDoBypass\n"));
    EXPECT_FALSE(log.Has("canDoOffline"));

    bay.EffectInit(512, 48000.0f, nullptr);
    EXPECT_EQ(plugin.rateAtResume, 48000);
    EXPECT_EQ(plugin.blockAtResume, 512);
    EXPECT_EQ(
        DVstHostBay::HostCallback(&plugin.effect, Vst::audioMasterGetSampleRate, 0, 0, nullptr, 0),
        48000);

    // A new block length and a reset reach the plug-in suspended; a release saves and suspends.
    using Setups = std::vector<std::pair<Vst::Int32, Vst::IntPtr>>;
    constexpr Vst::Int32 kMains = Vst::effMainsChanged, kBlock = Vst::effSetBlockSize;
    plugin.setups.clear();
    bay.EffectSetFrameCount(100);
    // The whole sequence is compared, so suspend, new length, resume must come in exactly this
    // order and with no extra calls.
    EXPECT_EQ(plugin.setups, (Setups{{kMains, 0}, {kBlock, 100}, {kMains, 1}}));
    plugin.setups.clear();
    bay.EffectReset();
    EXPECT_EQ(plugin.setups, (Setups{{kMains, 0}, {kMains, 1}}));
    plugin.setups.clear();
    bay.EffectRelease(nullptr);
    EXPECT_EQ(plugin.setups, (Setups{{kMains, 0}}));
    // The file can only come from the EffectRelease above, as nothing before it in this test
    // saves.
    EXPECT_TRUE(DPath::IsFile(bay.StateFile()));

    // A plug-in that asks the host for idle time gets its editor idled.
    plugin.opcodes.clear();
    EXPECT_EQ(DVstHostBay::HostCallback(&plugin.effect, Vst::audioMasterIdle, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(plugin.opcodes, std::vector<Vst::Int32>{Vst::effEditIdle});

    bay.UnloadVstPlugin();
    EXPECT_EQ(plugin.closes, 1);
    EXPECT_EQ(bay.Effect(), nullptr);
}

TEST(VstHostBay, FailedLoadsLeaveTheBayEmptyAndLogTheFailure) {
    HostStateFolder folder;
    const DString notALibrary = folder.Folder() + "broken.so";
    std::ofstream(notALibrary) << "not a shared object";
    // A real shared object with neither entry.
    const DString noEntry = "/lib/x86_64-linux-gnu/libm.so.6";
    // Declared outside the loop so that they outlive every bay made in it and their close counts
    // can be read afterwards.
    HostFixturePlugin throwing, crashing, sideChained;
    throwing.throwInOpen = true;
    crashing.crashInOpen = true;
    // The outputs stay at 2, so the number of inputs alone is what gets this one refused.
    sideChained.effect.numInputs = 4;

    struct Case {
        const char* what;
        std::function<bool(DVstHostBay&)> load;
        // False for the missing file alone: that load fails without a word in the log, while the
        // other failures write both lines checked below.
        bool logged;
    } cases[] = {
        {"missing file", [&](DVstHostBay& b) { return b.LoadVstPlugin(folder.Folder() + "no.so"); },
         false},
        {"not a library", [&](DVstHostBay& b) { return b.LoadVstPlugin(notALibrary); }, true},
        {"no entry", [&](DVstHostBay& b) { return b.LoadVstPlugin(noEntry); }, true},
        {"no effect", [](DVstHostBay& b) { return b.LoadVstEntry(&NoEffectEntry, "none"); }, true},
        {"throws in open",
         [&](DVstHostBay& b) {
             gNextHostFixture = &throwing;
             return b.LoadVstEntry(&HostFixtureEntry, "throwing");
         },
         true},
        {"crashes in open",
         [&](DVstHostBay& b) {
             gNextHostFixture = &crashing;
             return b.LoadVstEntry(&HostFixtureEntry, "crashing");
         },
         true},
        {"crashes in its entry",
         [](DVstHostBay& b) { return b.LoadVstEntry(&CrashingEntry, "crashing entry"); }, true},
        {"four inputs",
         [&](DVstHostBay& b) {
             gNextHostFixture = &sideChained;
             return b.LoadVstEntry(&HostFixtureEntry, "sidechained");
         },
         true},
    };
    for (const Case& c : cases) {
        // A new capture and a new bay for each case, so a log line or a plug-in left from one case
        // cannot satisfy the next.
        HostLogCapture log;
        DVstHostBay bay("AMP", folder.Folder());
        EXPECT_FALSE(c.load(bay)) << c.what;
        EXPECT_EQ(bay.Effect(), nullptr) << c.what;
        EXPECT_EQ(log.Has("Exception caught loading vst plugin : "), c.logged) << c.what;
        EXPECT_EQ(log.Has("Clearing VST plugin from preferences\n"), c.logged) << c.what;
        // An empty bay passes its input through.
        std::vector<float> out0, out1;
        const auto signal = HostSine(440.0f, 0.5f, 256);
        ProcessDirect(bay, signal, 128, out0, out1);
        // Compared exactly: passing through must copy the samples, not scale them by something
        // close to 1.
        EXPECT_EQ(out0, signal) << c.what;
    }
    // Read once all the bays are destroyed, so the counts would also show a second close sent by a
    // destructor.
    EXPECT_EQ(throwing.closes, 1) << "a plug-in that threw in open is still closed";
    EXPECT_EQ(crashing.closes, 0) << "a plug-in that crashed is not called again";
    EXPECT_EQ(sideChained.closes, 1);
}

TEST(VstHostBay, ProcessesThroughThePluginAndSwapsPluginsWhileRunning) {
    HostStateFolder folder;
    HostFixturePlugin quiet, loud;
    quiet.params[0] = 0.25f;  // gain 0.5
    loud.params[0] = 1.0f;    // gain 2
    DVstHostBay bay("AMP", folder.Folder());
    gNextHostFixture = &quiet;
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "quiet"));
    // Made after the first load, so quiet is set up as the bay joins the graph, whereas loud is
    // loaded later into a bay that is already running.
    test::EffectRig rig(bay, 128, 48000.0f);
    ASSERT_TRUE(bay.IsActive());
    const auto signal = HostSine(1000.0f, 0.5f, 1024);
    std::vector<float> out0, out1;
    rig.Play(signal, signal, out0, out1);
    EXPECT_NEAR(HostRms(out0) / HostRms(signal), 0.5, 1e-4);
    EXPECT_NEAR(HostRms(out1) / HostRms(signal), 0.5, 1e-4);

    // Published already set up and resumed: the very next block is the new plug-in's.
    gNextHostFixture = &loud;
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "loud"));
    // The old plug-in is already closed when LoadVstEntry returns, although the graph is running.
    EXPECT_EQ(quiet.closes, 1);
    EXPECT_EQ(loud.rateAtResume, 48000);
    EXPECT_EQ(loud.blockAtResume, 128);
    out0.clear();
    out1.clear();
    rig.Play(signal, signal, out0, out1);
    // Measured from the first frame on purpose. Had the first of the eight blocks still gone
    // through quiet at 0.5, the ratio would be about 1.88 and not 2.
    EXPECT_NEAR(HostRms(out0) / HostRms(signal), 2.0, 1e-4);
}

TEST(VstHostBay, ParameterStateIsSavedAsMetaTextAndRestoredIndexByIndex) {
    HostStateFolder folder;
    {
        HostFixturePlugin plugin;
        plugin.params = {0.1f, 0.2f, 0.3f};
        gNextHostFixture = &plugin;
        DVstHostBay bay("AMP", folder.Folder());
        ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Params"));
        bay.EffectInit(64, 44100.0f, nullptr);
        // The release is what writes the file; the bay and the fixture are gone before it is read
        // back.
        bay.EffectRelease(nullptr);
    }
    const DString file = folder.Folder() + "Params";
    ASSERT_TRUE(DPath::IsFile(file));
    // A leftover temporary file from the write would make this count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1)
        << "only the state file is left behind";
    DMessagePtr saved = DPath::MessageFromPath(file);
    ASSERT_TRUE(saved);
    float value = 0.0f;
    // Items are keyed by the parameter's index as decimal text, so "2" is the third parameter.
    ASSERT_TRUE(saved->FindFloatItem("2", value));
    EXPECT_FLOAT_EQ(value, 0.3f);

    // Declared before the bay, which closes the last one it loaded.
    HostFixturePlugin fresh, third;
    gNextHostFixture = &fresh;
    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Params"));
    bay.EffectInit(64, 44100.0f, nullptr);
    // Exact comparison: a value such as 0.1f has to come back from the text form without losing a
    // bit.
    EXPECT_EQ(fresh.params, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    // A file lacking an index restores only the ones present.
    auto partial = DMessage::Make(8);
    partial->AddFloat("1", 0.9f);
    ASSERT_TRUE(DPath::MessageToPath(file, partial));
    gNextHostFixture = &third;
    // This load replaces fresh, which must not save its own parameters on the way out: the partial
    // file would be overwritten, and third would end up with 0.1 and 0.3 in place of its defaults.
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Params"));
    bay.EffectInit(64, 44100.0f, nullptr);
    // Only index 1 is in the file, so 0.5 and 0.75 are the fixture's own starting values.
    EXPECT_EQ(third.params, (std::vector<float>{0.5f, 0.9f, 0.75f}));
}

TEST(VstHostBay, ChunkStateRoundTripsAndAnEmptyChunkKeepsTheOldFile) {
    HostStateFolder folder;
    const DString file = folder.Folder() + "Chunky";
    // The length is given because the text has a zero byte in it; without one the string would end
    // after "chunk".
    const std::string bytes("chunk\0with\xff bytes", 16);
    HostFixturePlugin plugin, fresh;
    plugin.chunks = true;
    plugin.chunk = bytes;
    gNextHostFixture = &plugin;
    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Chunky"));
    // The plug-in ends an edit: the host saves at once.
    DVstHostBay::HostCallback(&plugin.effect, Vst::audioMasterEndEdit, 0, 0, nullptr, 0);
    EXPECT_EQ(ReadBytes(file), bytes);

    // A new state is written aside and renamed over the old file, never into it: a second name
    // of the old file keeps the old bytes.
    const DString second = folder.Folder() + "second name";
    fs::create_hard_link(file.c_str(), second.c_str());
    plugin.chunk = "newer state";
    bay.SaveState();
    EXPECT_EQ(ReadBytes(file), "newer state");
    EXPECT_EQ(ReadBytes(second), bytes);
    fs::remove(second.c_str());
    // Puts the first state back into the file, so the empty save that follows has known bytes to
    // leave alone.
    plugin.chunk = bytes;
    bay.SaveState();

    plugin.chunk.clear();
    bay.SaveState();
    EXPECT_EQ(ReadBytes(file), bytes) << "an empty chunk must not replace the saved state";

    fresh.chunks = true;
    gNextHostFixture = &fresh;
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Chunky"));
    bay.EffectInit(64, 44100.0f, nullptr);
    // Equality covers the zero and 0xff bytes too, so the chunk must be read and handed over as
    // raw bytes with its length.
    EXPECT_EQ(fresh.restoredChunk, bytes);
}

TEST(VstHostBay, APluginThatThrowsWhileSavingKeepsTheOldFileAndIsLogged) {
    HostStateFolder folder;
    const DString file = folder.Folder() + "Chunky";
    // Planted before the load, so the test also depends on loading alone not rewriting the file.
    std::ofstream(file) << "old state";
    HostFixturePlugin plugin;
    plugin.chunks = true;
    plugin.chunk = "new state";
    gNextHostFixture = &plugin;
    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Chunky"));
    // Switched on after the load, which leaves SaveState as the call that meets the exception; it
    // has to catch it, or the test itself would fail.
    plugin.throwInGetChunk = true;
    HostLogCapture log;
    bay.SaveState();
    EXPECT_EQ(ReadBytes(file), "old state");
    EXPECT_TRUE(log.Has("DVSTEffectBay::SaveState exception caught saving VST preset to "));
}

TEST(VstHostBay, SavingAndUnloadingNeverOverlap) {
    HostStateFolder folder;
    // Declared before the bay, which closes the last one it loaded.
    HostFixturePlugin plugins[2];
    for (HostFixturePlugin& p : plugins) {
        p.chunks = true;
        p.chunk = std::string(64, 's');
    }
    DVstHostBay bay("AMP", folder.Folder());
    gNextHostFixture = &plugins[0];
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Swapped"));
    // The plug-in's own thread ends edits over and over, so the host saves while it is swapped.
    std::atomic<bool> saving{true};
    std::atomic<int> saves{0};
    std::thread editor([&] {
        while (saving.load()) {
            // Runs against whichever plug-in is loaded at that moment, with no lock taken by the
            // test: keeping saves and swaps apart is left wholly to the bay.
            bay.SaveState();
            ++saves;
        }
    });
    for (int i = 1; i <= 40; ++i) {
        while (saves.load() < i) std::this_thread::yield();
        // Alternates the two fixtures, starting with plugins[1], so the one being loaded is never
        // the one being replaced.
        gNextHostFixture = &plugins[i % 2];
        ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Swapped"));
    }
    saving.store(false);
    // Joined before the counts are read and before the bay goes, since the thread uses both the
    // bay and the fixtures.
    editor.join();
    for (HostFixturePlugin& p : plugins) EXPECT_FALSE(p.overlap.load());
    // One load before the loop and 40 in it make 41 openings; the last one, plugins[0], is still
    // loaded, which leaves 40 closes.
    EXPECT_EQ(plugins[0].closes + plugins[1].closes, 40);
}

#ifdef VSTHOST_TWO_ENTRY_SO
// A plug-in file exporting both entries is opened through "VSTPluginMain" (gain 2, where "main"
// would give 0.5); its parameters go to a meta text file named after the file, and a new instance
// restored from it sounds as the old one did.
TEST(VstHostBay, AFileWithBothEntriesOpensThroughVstPluginMainAndKeepsItsParameters) {
    HostStateFolder folder;
    const auto signal = HostSine(440.0f, 0.25f, 2048);
    const auto gainOf = [&](DVstHostBay& bay) {
        std::vector<float> out0, out1;
        ProcessDirect(bay, signal, 256, out0, out1);
        // Both channels were fed the same signal, so a difference here would mean that one of them
        // is treated differently.
        EXPECT_NEAR(HostRms(out1), HostRms(out0), 1e-6);
        return HostRms(out0) / HostRms(signal);
    };
    {
        DVstHostBay bay("AMP", folder.Folder());
        ASSERT_TRUE(bay.LoadVstPlugin(VSTHOST_TWO_ENTRY_SO));
        EXPECT_EQ(bay.StateFile(), folder.Folder() + "TwoEntryFixture");
        bay.EffectInit(256, 48000.0f, nullptr);
        EXPECT_NEAR(gainOf(bay), 2.0, 1e-5);
        Vst::AEffect* effect = bay.Effect();
        // Set directly on the plug-in and not through the bay, so the save must ask the plug-in
        // for its current values.
        effect->setParameter(effect, 0, 0.75f);
        EXPECT_NEAR(gainOf(bay), 3.0, 1e-5);
        bay.EffectRelease(nullptr);
    }
    DMessagePtr saved = DPath::MessageFromPath(folder.Folder() + "TwoEntryFixture");
    ASSERT_TRUE(saved);
    float value = 0.0f;
    ASSERT_TRUE(saved->FindFloatItem("0", value));
    EXPECT_FLOAT_EQ(value, 0.75f);

    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstPlugin(VSTHOST_TWO_ENTRY_SO));
    bay.EffectInit(256, 48000.0f, nullptr);
    // A new instance starts at gain 2, as measured above, so 3 can only come from the restored
    // 0.75.
    EXPECT_NEAR(gainOf(bay), 3.0, 1e-5);
}
#endif

// A bay set up with no plug-in has the application looper switch the amp off; that job may run
// while a plug-in is loaded and unloaded on another thread, and must not read the plug-in's
// record as it is taken apart (the thread build reports any such read).
TEST(VstHostBay, TheSwitchOffJobNeverReadsAPluginBeingUnloaded) {
    HostStateFolder folder;
    HostFixturePlugin plugin;
    gNextHostFixture = &plugin;
    DVstHostBay bay("AMP", folder.Folder());
    test::EffectRig rig(bay, 64, 48000.0f);
    // The looper is held until the plug-in is in; the switch-off job queued behind the first
    // holder then runs while it is loaded, and the second holder tells that it ran. Both tell
    // with relaxed stores only, so the thread build sees no order between the job and the unload
    // but what the bay itself makes.
    struct Holder {
        // held tells the test that the looper thread is inside Run, and release lets it leave.
        // Between the two, nothing queued behind this job can run.
        std::atomic<bool> held{false}, release{false};
        void Run(DMessagePtr) {
            held.store(true, std::memory_order_relaxed);
            while (!release.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    };
    const auto post = [&](Holder& holder) {
        rig.root.PostMessage(&rig.application,
                             MakeRunFunctionMessage(&holder, &Holder::Run, nullptr));
    };
    for (int i = 0; i < 100; ++i) {
        Holder first, second;
        post(first);
        while (!first.held.load(std::memory_order_relaxed)) std::this_thread::yield();
        // With nothing loaded, this queues the switch-off job behind first, where it waits until
        // the test lets first go.
        bay.EffectInit(64, 48000.0f, nullptr);
        post(second);
        ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Raced"));
        // Now that the plug-in is in, the switch-off job gets its turn. Seeing second held proves
        // that the job has finished, because the looper takes its jobs in order.
        first.release.store(true, std::memory_order_relaxed);
        while (!second.held.load(std::memory_order_relaxed)) std::this_thread::yield();
        // Unloads while the looper is parked in second. The relaxed flags give no ordering between
        // the job's reads and this teardown, so the thread build can see whether the bay provides
        // one.
        bay.UnloadVstPlugin();
        second.release.store(true, std::memory_order_relaxed);
        // The queued jobs point at first and second, which end with this turn of the loop, so the
        // looper must be done with them by here.
        rig.Settle();
    }
    rig.Settle();
    EXPECT_TRUE(bay.IsOff()) << "with nothing loaded at the end, the amp is off";
    EXPECT_EQ(plugin.closes, 100);
}

// Counts a plug-in reports are believed only within their caps: at load a wild one is refused with
// a reason; one that grows later sizes nothing past the cap.
TEST(VstHostBay, WildRecordsAreRefusedWithAReasonAndCountsAreCapped) {
    HostStateFolder folder;
    HostFixturePlugin huge, silent, foreign, wide, growing;
    // Far beyond the three values in params: reading even the fourth parameter would run past the
    // vector, so the refusal must come before any are read.
    huge.effect.numParams = 2000000000;
    silent.effect.processReplacing = nullptr;
    foreign.effect.magic = Vst::fourCC('N', 'o', 'p', 'e');
    wide.effect.numInputs = wide.effect.numOutputs = 100000;
    const std::pair<HostFixturePlugin*, const char*> cases[] = {
        {&huge, "it reports 2000000000 parameters; at most 4096 can be used"},
        {&silent, "it has no processing function"},
        {&foreign, "it is not a VST 2 effect (wrong magic number)"},
        {&wide, "it has 100000 inputs and 100000 outputs; at most 2 of each can be used"},
    };
    DVstHostBay bay("AMP", folder.Folder());
    for (const auto& [plugin, reason] : cases) {
        gNextHostFixture = plugin;
        EXPECT_FALSE(bay.LoadVstEntry(&HostFixtureEntry, "Wild")) << reason;
        EXPECT_EQ(bay.LoadError(), reason);
        EXPECT_EQ(bay.Effect(), nullptr) << reason;
        // With a wrong magic number the record may not be an effect at all, so its dispatcher is
        // not called, not even to close it. The other three are closed once each.
        EXPECT_EQ(plugin->closes, plugin == &foreign ? 0 : 1)
            << "a record with a dispatcher is closed";
        EXPECT_EQ(std::count(plugin->opcodes.begin(), plugin->opcodes.end(), Vst::effOpen), 0)
            << "a refused record is never opened: " << reason;
    }
    gNextHostFixture = &growing;
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Growing"));
    // A successful load also clears the reason left by the refusal of wide just before.
    EXPECT_EQ(bay.LoadError(), "");
    // The save may ask for any index below kMaxParameters, and the fixture does not check it, so
    // the vector is enlarged before the reported count goes wild.
    growing.params.resize(Vst::kMaxParameters, 0.5f);
    growing.effect.numParams = 2000000000;
    bay.SaveState();
    DMessagePtr saved = DPath::MessageFromPath(bay.StateFile());
    ASSERT_TRUE(saved);
    float value = 0.0f;
    // Indices run from 0, so the last one saved is the cap less one, and the cap itself must be
    // absent.
    EXPECT_TRUE(saved->FindFloatItem(std::to_string(Vst::kMaxParameters - 1), value));
    EXPECT_FALSE(saved->FindFloatItem(std::to_string(Vst::kMaxParameters), value));
    bay.EffectInit(64, 48000.0f, nullptr);  // restores within the cap too
    bay.UnloadVstPlugin();
}

// What the amp puts out that is not a finite number becomes silence before the effects after it;
// the log tells once per plug-in, from the application looper.
TEST(VstHostBay, NonFiniteSamplesFromThePluginBecomeSilenceAndAreNotedOnce) {
    HostStateFolder folder;
    HostFixturePlugin plugin;
    // At a gain of exactly 1 the good samples can be compared with the input for equality, without
    // a tolerance.
    plugin.params[0] = 0.5f;  // unit gain
    gNextHostFixture = &plugin;
    DVstHostBay bay("AMP", folder.Folder());
    ASSERT_TRUE(bay.LoadVstEntry(&HostFixtureEntry, "Poisoned"));
    test::EffectRig rig(bay, 64, 48000.0f);
    HostLogCapture log;
    const std::string note = "the amp plug-in put out samples that are not finite numbers";
    const auto signal = HostSine(440.0f, 0.5f, 64 * 20);
    // The signal is 20 blocks of 64 frames, so the first half is spoiled and the second half shows
    // the plug-in is still heard afterwards.
    plugin.poisonedBlocks = 10;
    std::vector<float> out0, out1;
    rig.Play(signal, signal, out0, out1);
    ASSERT_EQ(plugin.poisonedBlocks, 0);
    for (size_t i = 0; i < signal.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out0[i]) && std::isfinite(out1[i])) << i;
        // The poisoned samples are silent; every other one is the plug-in's own.
        const size_t at = i % 64;
        // Follows the fixture's pattern. For i = 65, at is 1: the right sample must be 0 while the
        // left one keeps the signal. For i = 66 it is the other way round.
        const bool poisoned = i < 64 * 10 && at < 3;
        EXPECT_EQ(out0[i], poisoned && at != 1 ? 0.0f : signal[i]) << i;
        EXPECT_EQ(out1[i], poisoned && at == 1 ? 0.0f : signal[i]) << i;
    }
    // The note is written from the looper and not during processing, so the looper has to catch up
    // before the log is counted.
    rig.Settle();
    const auto notes = [&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        size_t count = 0;
        // Counts every occurrence, which Has cannot do, and holds the capture's lock throughout
        // because the looper may still be adding text.
        for (size_t at = log.text.find(note); at != std::string::npos;
             at = log.text.find(note, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(notes(), 1u);
    // Five more spoiled blocks from the same plug-in, with no reload in between, must not add a
    // second note.
    plugin.poisonedBlocks = 5;
    out0.clear();
    out1.clear();
    rig.Play(signal, signal, out0, out1);
    rig.Settle();
    EXPECT_EQ(notes(), 1u) << "noted once per plug-in";
}
