// The built Wrapfold.so in a host of ours, bound by the install script to the built Tubeforge.so:
// audio through the real engine, its names, and chunks carried from one instance to another.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/Registry.h"
#include "platform/vst/VstHost.h"
#include "plugins/shell/tests/ShellTestKit.h"

namespace {

using namespace ShellTest;

class RealEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_ = new std::string(PlaceEngine());
        ASSERT_TRUE(Install(*engine_, "Wrapfold"));
    }
    static void TearDownTestSuite() { delete engine_; }
    Vst::AEffect* Open(Vst::PluginLibrary& library, const std::string& file) {
        return OpenShell(library, file);
    }
    static double Level(Vst::AEffect* effect, int blocks) { return ToneLevel(effect, blocks); }
    // Whether the installed engine library is still mapped into this process.
    static bool EngineMapped() {
        void* handle = ::dlopen(engine_->c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) ::dlclose(handle);
        return handle != nullptr;
    }
    static std::string Display(Vst::AEffect* effect, int index) {
        char buffer[64] = {};
        Vst::dispatch(effect, Vst::effGetParamDisplay, index, 0, buffer);
        return buffer;
    }
    static std::string PresetOf(Vst::AEffect* effect) {
        void* data = nullptr;
        const auto size = Vst::dispatch(effect, Vst::effGetChunk, 1, 0, &data);
        return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
    }
    // The preset chunk of `effect` with one attribute's value replaced.
    static std::string PresetWith(Vst::AEffect* effect, const std::string& from,
                                  const std::string& to) {
        const std::string preset = PresetOf(effect);
        const std::size_t at = preset.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at == std::string::npos) return preset;
        return preset.substr(0, at) + to + preset.substr(at + from.size());
    }
    static void LoadPreset(Vst::AEffect* effect, std::string& preset) {
        Vst::dispatch(effect, Vst::effSetChunk, 1, static_cast<Vst::IntPtr>(preset.size()),
                      preset.data());
    }
    // The threads this process has; an engine unmapped with one of its threads still running
    // takes the host down whenever that thread next runs.
    static std::size_t Threads() {
        std::size_t count = 0;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++count;
        return count;
    }
    static std::string* engine_;
};

std::string* RealEngine::engine_ = nullptr;

TEST_F(RealEngine, TheShellRunsTheEngineInOurHost) {
    Vst::PluginLibrary library;
    const std::string shell = Place(WRAPFOLD_SO, "Wrapfold.so");
    // A sanitizer starts a thread of its own with the process's first new thread: counted from
    // after one, the count compares the engine's threads alone.
    std::thread([] {}).join();
    const std::size_t threadsBefore = Threads();
    Vst::AEffect* effect = Open(library, shell);
    ASSERT_NE(effect, nullptr);
    char text[80] = {};
    Vst::dispatch(effect, Vst::effGetEffectName, 0, 0, text);
    EXPECT_STREQ(text, "Valvora 2");
    Vst::dispatch(effect, Vst::effGetVendorString, 0, 0, text);
    EXPECT_STREQ(text, "Voskware Production");
    EXPECT_EQ(effect->uniqueID, 0x566F5766);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);

    const double level = Level(effect, 80);
    EXPECT_GT(level, 1e-3) << "the engine gave silence";
    EXPECT_LT(level, 10.0);

    // The engine's host parameters through the shell.
    ASSERT_EQ(effect->numParams, 22);
    const auto name = [&](int index) {
        char buffer[64] = {};
        Vst::dispatch(effect, Vst::effGetParamName, index, 0, buffer);
        return std::string(buffer);
    };
    const auto display = [&](int index) {
        char buffer[64] = {};
        Vst::dispatch(effect, Vst::effGetParamDisplay, index, 0, buffer);
        return std::string(buffer);
    };
    EXPECT_EQ(name(0), "Input Level");
    EXPECT_EQ(name(11), "Cab A: Output Pan");
    EXPECT_EQ(name(19), "Wah A: Mode");
    EXPECT_EQ(name(21), "Wah B: Mode");
    EXPECT_EQ(display(2), "200.00 ms");
    EXPECT_EQ(display(18), "");
    // A write lands in the host's view at once, so a write outside the list that changed
    // anything would show here.
    const auto values = [&] {
        std::vector<float> all;
        for (int index = 0; index < 22; ++index) all.push_back(effect->getParameter(effect, index));
        return all;
    };
    const std::vector<float> before = values();
    for (int index : {-1, 22}) {
        EXPECT_EQ(name(index), "");
        EXPECT_EQ(display(index), "");
        EXPECT_EQ(effect->getParameter(effect, index), 0.0f);
        effect->setParameter(effect, index, 0.3f);
        EXPECT_EQ(Vst::dispatch(effect, Vst::effCanBeAutomated, index), 0);
    }
    EXPECT_EQ(values(), before);
    EXPECT_EQ(Vst::dispatch(effect, Vst::effCanBeAutomated, 21), 1);

    Host::Automations().clear();
    effect->setParameter(effect, 2, 0.75f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.75f);  // at once
    // The text follows once the engine's flush thread has applied the write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (display(2) != "400.00 ms" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(display(2), "400.00 ms");
    EXPECT_TRUE(Host::Automations().empty());  // a host write is not reported back

    // A bank from this instance restores every program of a fresh one.
    const std::string crunch = "Crunch";
    Vst::dispatch(effect, Vst::effSetProgram, 0, 3);
    Vst::dispatch(effect, Vst::effSetProgramName, 0, 0, const_cast<char*>(crunch.c_str()));
    void* data = nullptr;
    const auto size = Vst::dispatch(effect, Vst::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 100 * 8);
    const std::vector<char> bank(static_cast<const char*>(data),
                                 static_cast<const char*>(data) + size);
    void* preset = nullptr;
    const auto presetSize = Vst::dispatch(effect, Vst::effGetChunk, 1, 0, &preset);
    ASSERT_GT(presetSize, 4);
    EXPECT_EQ(std::memcmp(preset, "<?xm", 4), 0);
    EXPECT_EQ(static_cast<const char*>(preset)[presetSize - 1], 0);

    Vst::AEffect* second = library.mainEntry()(&Host::Callback);
    ASSERT_NE(second, nullptr);
    Vst::dispatch(second, Vst::effSetChunk, 0, size, const_cast<char*>(bank.data()));
    Vst::dispatch(second, Vst::effSetProgram, 0, 3);
    Vst::dispatch(second, Vst::effGetProgramName, 0, 0, text);
    EXPECT_STREQ(text, "Crunch");
    // Program 0 carried the engine state with the edited release, program 3 the first one.
    char shown[64] = {};
    Vst::dispatch(second, Vst::effGetParamDisplay, 2, 0, shown);
    EXPECT_STREQ(shown, "200.00 ms");
    Vst::dispatch(second, Vst::effSetProgram, 0, 0);
    Vst::dispatch(second, Vst::effGetParamDisplay, 2, 0, shown);
    EXPECT_STREQ(shown, "400.00 ms");
    void* again = nullptr;
    const auto againSize = Vst::dispatch(second, Vst::effGetChunk, 0, 0, &again);
    EXPECT_EQ(againSize, size);
    Vst::dispatch(second, Vst::effSetChunk, 1, presetSize, preset);
    Vst::dispatch(second, Vst::effClose);

    EXPECT_GT(Level(effect, 20), 1e-3);  // the first instance outlives the second's release
    EXPECT_TRUE(EngineMapped());

    // The engine's editor through its table: its size, then open on the host's window and closed.
    Vst::ERect* rect = nullptr;
    ASSERT_EQ(Vst::dispatch(effect, Vst::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 851);
    EXPECT_EQ(rect->bottom - rect->top, 510);
    EXPECT_EQ(Vst::dispatch(effect, Vst::effEditOpen, 0, 0, reinterpret_cast<void*>(0x1c00007)), 1);
    Vst::dispatch(effect, Vst::effEditIdle);
    Vst::dispatch(effect, Vst::effEditClose);
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 0);
    Vst::dispatch(effect, Vst::effClose);
    EXPECT_FALSE(EngineMapped()) << "the last release left the engine mapped";
    EXPECT_EQ(Threads(), threadsBefore) << "a thread outlived the engine it runs in";
}

// A preset the host loads changes Gate Release: the host hears of it exactly once, with the
// normalised value, and what it reads back from inside that callback is already the new value.
// A NaN or an infinity from a host is refused on every parameter: the value read back, and the
// engine's state with it, stay as they were.
TEST_F(RealEngine, NonFiniteParameterValuesAreRefusedOnEveryParameter) {
    Vst::PluginLibrary library;
    Vst::AEffect* effect = Open(library, Place(WRAPFOLD_SO, "Wrapfold.so"));
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->numParams, 22);
    const std::string stateBefore = PresetOf(effect);
    const float inf = std::numeric_limits<float>::infinity();
    for (int index = 0; index < effect->numParams; ++index) {
        const float before = effect->getParameter(effect, index);
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            effect->setParameter(effect, index, bad);
            const float after = effect->getParameter(effect, index);
            EXPECT_TRUE(std::isfinite(after)) << "parameter " << index << " given " << bad;
            EXPECT_EQ(after, before) << "parameter " << index << " given " << bad;
        }
    }
    EXPECT_EQ(PresetOf(effect), stateBefore);
    const double level = Level(effect, 20);
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(level, 1e-3);
    Vst::dispatch(effect, Vst::effClose);
}

// The process's resident memory, in kB, once the allocator has given back what it holds free.
[[maybe_unused]] long ResidentKilobytes() {
    ::malloc_trim(0);
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A host that loads the shell, opens, runs and closes one instance and unloads it, a hundred
// times in one process: the engine and what it loads go each time, and nothing stays behind (the
// transform library's planner memory once did, 120 kB a cycle, stranded by its unload).
TEST_F(RealEngine, AHundredLoadsAndUnloadsLeaveTheProcessAsLarge) {
    const std::string shell = Place(WRAPFOLD_SO, "Wrapfold.so");
    const auto cycle = [&] {
        Vst::PluginLibrary library;
        Vst::AEffect* effect = Open(library, shell);
        ASSERT_NE(effect, nullptr);
        EXPECT_GT(Level(effect, 2), 0.0);
        Vst::dispatch(effect, Vst::effMainsChanged, 0, 0);
        Vst::dispatch(effect, Vst::effClose);
        library.unload();
        ASSERT_FALSE(EngineMapped());
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator keeps freed blocks aside, so the resident size says nothing there;
    // its leak report at the program's end holds whatever a few cycles strand.
    for (int i = 0; i < 3; ++i) cycle();
#else
    // The first cycles fill what a process keeps once (the loader's and the allocator's own).
    for (int i = 0; i < 5; ++i) cycle();
    const long before = ResidentKilobytes();
    for (int i = 0; i < 100; ++i) cycle();
    const long grown = ResidentKilobytes() - before;
    EXPECT_LT(grown, 2048) << "kB more after 100 cycles";
#endif
}

TEST_F(RealEngine, APresetLoadIsReportedOnceAfterTheHostsViewIsRefreshed) {
    Vst::PluginLibrary library;
    Vst::AEffect* effect = Open(library, Place(WRAPFOLD_SO, "Wrapfold.so"));
    ASSERT_NE(effect, nullptr);
    std::string slower =
        PresetWith(effect, "GateRelease=\"200.000000\"", "GateRelease=\"400.000000\"");
    Host::ClearAutomations();
    LoadPreset(effect, slower);
    ASSERT_EQ(Host::Automations().size(), 1u);
    EXPECT_EQ(Host::Automations()[0].first, 2);
    EXPECT_FLOAT_EQ(Host::Automations()[0].second, 0.75f);
    EXPECT_FLOAT_EQ(Host::ReadsInCallback()[0], 0.75f);
    EXPECT_EQ(Display(effect, 2), "400.00 ms");
    // The same preset again changes nothing, and nothing is reported.
    Host::ClearAutomations();
    LoadPreset(effect, slower);
    EXPECT_TRUE(Host::Automations().empty());
    Vst::dispatch(effect, Vst::effClose);
}

// The threads of a host at once, with the engine behind the shell: the audio thread running
// events and blocks (the engine try-locks the document after each), an automation thread writing
// and reading parameters, the user-interface thread loading and saving presets and switching
// programs under the document lock (each load reports its changes and moves the wah binding
// while the automation thread reads the wah parameters), and the engine's flush thread. Run under
// ThreadSanitizer by scripts/test: no race, no lock-order inversion, and every thread ends.
TEST_F(RealEngine, AudioAutomationAndStateThreadsMeetWithoutDeadlockOrRace) {
    Vst::PluginLibrary library;
    Vst::AEffect* effect = Open(library, Place(WRAPFOLD_SO, "Wrapfold.so"));
    ASSERT_NE(effect, nullptr);
    std::string plain = PresetOf(effect);
    std::string wah = PresetWith(effect, "Stomp1=\"Empty\"", "Stomp1=\"Wah\"");
    std::atomic<int> busy{2};
    std::thread automation([&] {
        char text[64];
        for (int n = 0; n < 3000; ++n) {
            effect->setParameter(effect, n % 22, static_cast<float>(n % 9) / 8.0f);
            (void)effect->getParameter(effect, (n + 5) % 22);
            Vst::dispatch(effect, Vst::effGetParamDisplay, 18 + n % 4, 0, text);
        }
        --busy;
    });
    std::thread ui([&] {
        for (int n = 0; n < 60; ++n) {
            LoadPreset(effect, n % 2 != 0 ? wah : plain);
            void* data = nullptr;
            Vst::dispatch(effect, Vst::effGetChunk, n % 3 == 0 ? 0 : 1, 0, &data);
            if (n % 10 == 0) Vst::dispatch(effect, Vst::effSetProgram, 0, n / 10 % 3);
        }
        --busy;
    });
    NoteList notes(3);
    std::vector<float> in(64, 0.1f), left(64), right(64);
    int blocks = 0;
    while (busy.load() > 0) {
        float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        Vst::dispatch(effect, Vst::effProcessEvents, 0, 0, notes.First(3));
        effect->processReplacing(effect, ins, outs, 64);
        ++blocks;
    }
    automation.join();
    ui.join();
    EXPECT_GT(blocks, 0);
    EXPECT_TRUE(std::isfinite(left[63]));
    // The wah the loads put in and took out is what the host sees afterwards.
    LoadPreset(effect, wah);
    EXPECT_EQ(Display(effect, 18), "Off");
    EXPECT_EQ(Display(effect, 19), "Auto");
    LoadPreset(effect, plain);
    EXPECT_EQ(Display(effect, 18), "");
    EXPECT_EQ(Display(effect, 19), "");
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 0);
    Vst::dispatch(effect, Vst::effClose);
}

// As a user installs it: the engine with its resource archive in a folder of their own, the
// install script, a host loading the shell. Neither the shell nor the engine may then report the
// installation as broken, and what an administrator set under the engine's key stays.
TEST(CleanInstall, LoadsWithoutAnInstallationErrorInTheLog) {
    namespace platform = quillfen::platform;
    const std::string engine = PlaceEngine("clean");
    const std::string productKey = "Software\\Voskware\\Valvora2";
    {
        auto key =
            platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, productKey, true);
        ASSERT_NE(key, nullptr);
        key->SetDword("Overwrite Preset", 1);
        ASSERT_TRUE(key->Flush());
    }
    ASSERT_TRUE(Install(engine, "Clean"));
    {
        auto key =
            platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, productKey, false);
        ASSERT_NE(key, nullptr);
        const auto text = [&](const char* name) {
            platform::RegistryValue value;
            return key->QueryValue(name, value) && value.kind == platform::RegistryString
                       ? value.data
                       : std::string("(none)");
        };
        EXPECT_EQ(text("ResPath"), (Root() / "clean" / "Editor.pak").string());
        EXPECT_EQ(text("PresetPath"), (Root() / "clean" / "presets").string());
        EXPECT_TRUE(fs::is_directory(Root() / "clean" / "presets"));
        platform::RegistryValue kept;
        EXPECT_TRUE(key->QueryValue("Overwrite Preset", kept) &&
                    kept.kind == platform::RegistryDword);
    }

    Boxes().boxes.clear();
    testing::internal::CaptureStderr();
    {
        Vst::PluginLibrary library;
        Vst::AEffect* effect = OpenShell(library, Place(WRAPFOLD_SO, "Clean.so"));
        EXPECT_NE(effect, nullptr);
        if (effect != nullptr) {
            EXPECT_GT(ToneLevel(effect, 20), 1e-3);
            Vst::dispatch(effect, Vst::effClose);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Registry error"), std::string::npos) << log;
    EXPECT_EQ(log.find("installed properly"), std::string::npos) << log;
    EXPECT_TRUE(Boxes().boxes.empty());
}

TEST_F(RealEngine, ACopyOfTheShellReadsTheKeyOfItsOwnName) {
    ASSERT_TRUE(Install(*engine_, "Amp.Pro", "AmPr"));
    Vst::PluginLibrary library;
    Vst::AEffect* effect = Open(library, Place(WRAPFOLD_SO, "Amp.Pro.so"));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->uniqueID, 0x416D5072);
    Vst::dispatch(effect, Vst::effClose);

    // Without a key of its own, a copy gets nothing, and the host goes on.
    Vst::PluginLibrary unknown;
    ASSERT_TRUE(unknown.load(Place(WRAPFOLD_SO, "Unknown.so")));
    EXPECT_EQ(unknown.mainEntry()(&Host::Callback), nullptr);
    EXPECT_EQ(unknown.entry("main")(&Host::Callback), nullptr);
}

// A host saves right after it writes a parameter, and loads a preset right after writing one:
// what it saves holds the write, and what it loads has the last word, in the engine and in what
// the host reads back. A second instance reads the saved chunks, as a host's next session would.
TEST_F(RealEngine, ChunksAreOrderedWithTheHostsParameterWrites) {
    Vst::PluginLibrary library;
    Vst::AEffect* effect = Open(library, Place(WRAPFOLD_SO, "Wrapfold.so"));
    ASSERT_NE(effect, nullptr);
    Vst::AEffect* reader = library.mainEntry()(&Host::Callback);
    ASSERT_NE(reader, nullptr);
    const auto display = [](Vst::AEffect* on, int index) {
        char buffer[64] = {};
        Vst::dispatch(on, Vst::effGetParamDisplay, index, 0, buffer);
        return std::string(buffer);
    };
    const auto chunk = [](Vst::AEffect* on, bool preset) {
        void* data = nullptr;
        const auto size = Vst::dispatch(on, Vst::effGetChunk, preset ? 1 : 0, 0, &data);
        return std::vector<char>(static_cast<const char*>(data),
                                 static_cast<const char*>(data) + size);
    };
    const auto load = [](Vst::AEffect* on, std::vector<char> data, bool preset) {
        Vst::dispatch(on, Vst::effSetChunk, preset ? 1 : 0, static_cast<Vst::IntPtr>(data.size()),
                      data.data());
    };

    // Gate Release (100 to 500 ms) on whole milliseconds; neighbouring tries differ.
    for (int i = 1; i <= 100; ++i) {
        const float release = static_cast<float>(i % 8) / 8.0f;
        const bool preset = i % 2 != 0;  // the preset chunk, else the whole bank
        effect->setParameter(effect, 2, release);
        load(reader, chunk(effect, preset), preset);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f ms", 100.0 + 400.0 * release);
        ASSERT_EQ(display(reader, 2), expected)
            << "try " << i << (preset ? " (preset)" : " (bank)");
    }

    effect->setParameter(effect, 2, 0.25f);  // 200 ms
    const std::vector<char> saved = chunk(effect, true);
    for (int i = 1; i <= 20; ++i) {
        effect->setParameter(effect, 2, i % 2 ? 0.5f : 0.75f);
        load(effect, saved, true);
        // A later write of another parameter: once its text shows, every earlier one is applied.
        const float volume = i % 2 ? 0.2f : 0.4f;
        effect->setParameter(effect, 6, volume);
        const std::string shown = volume == 0.2f ? "2.0 " : "4.0 ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (display(effect, 6) != shown && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(display(effect, 6), shown) << "the write after the load was never applied";
        ASSERT_EQ(display(effect, 2), "200.00 ms") << "try " << i;
        ASSERT_FLOAT_EQ(effect->getParameter(effect, 2), 0.25f) << "try " << i;
        load(reader, chunk(effect, true), true);
        ASSERT_EQ(display(reader, 2), "200.00 ms") << "try " << i;
    }
    Vst::dispatch(reader, Vst::effClose);
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 0);
    Vst::dispatch(effect, Vst::effClose);
}

}  // namespace
