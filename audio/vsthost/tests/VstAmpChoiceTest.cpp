// Choosing an amp through the bay's "plugin" node, in a running graph: the loads, the special
// entries, the preferences and the messages to the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/effects/tests/EffectRig.h"
#include "audio/vsthost/DVstHostBay.h"
#include "core/DPath.h"
#include "core/DPreferences.h"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// Every bay of this program scans at construction and may store the folder and the amp it
// loads: the store lives in a folder of its own for the whole run, never in the user's.
class AmpChoicePreferences : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/lm-vsthost-prefs-XXXXXX";
        home_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        DPreferences::Create("Quillfen Labs", "LutemillVstHostTest")->Save(DMessage());
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(home_);
    }

private:
    fs::path home_;
};
[[maybe_unused]] testing::Environment* const kAmpChoicePreferences =
    testing::AddGlobalTestEnvironment(new AmpChoicePreferences);

DString StoredPreference(const DString& key) {
    DString value = "<none>";
    if (DMessagePtr stored = DPreferences::Get()->GetMessage()) stored->FindString(key, value);
    return value;
}

// The application: records what it is sent and runs the jobs as any application looper does.
class AmpChoiceApplication : public DLooper {
public:
    AmpChoiceApplication() : DLooper("recording app") { Run(); }
    ~AmpChoiceApplication() override {
        Quit(false);
        WaitForThread(5000000);
    }
    void Handle(DMessagePtr message) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            DString status;
            if (message->FindString("status", status)) statuses.push_back(status);
            codes.push_back(message->What());
        }
        DLooper::Handle(message);
    }
    int Count(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count(codes.begin(), codes.end(), code));
    }
    std::mutex mutex;
    std::vector<int32_t> codes;
    std::vector<DString> statuses;
};

// A target of the bay that counts its "fxchanged" notices.
class AmpChoiceWatcher : public DNode {
public:
    AmpChoiceWatcher() : DNode("watcher") {}
    void Handle(DMessagePtr message) override {
        DString value;
        if (message && message->What() == kValueMessage && message->FindString(bayPath, value) &&
            value == "fxchanged")
            ++changes;
    }
    DString bayPath;
    std::atomic<int> changes{0};
};

// A plug-in folder holding copies of our amp, and the bay in a running graph scanning it.
struct AmpChoiceRig {
    AmpChoiceRig(const std::vector<std::string>& files) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(testing::TempDir()) / ("vstchoice_" + std::string(info->name()));
        fs::remove_all(root);
        fs::create_directories(root / "amps");
        fs::create_directories(root / "state");
        for (const std::string& file : files) {
            fs::create_directories((root / "amps" / file).parent_path());
            fs::copy_file(EMBERAMP_SO, root / "amps" / file);
        }
        SetFolderPreference((root / "amps").string());
        bay = std::make_unique<DVstHostBay>("AMP", (root / "state").string() + "/");
        graph = std::make_unique<test::EffectRig>(*bay, 128, 48000.0f, false);
        graph->root.SetApplicationNode(&application);
        watcher.bayPath = bay->Path();
        bay->AddTarget(&watcher);
    }
    ~AmpChoiceRig() {
        bay->RemoveTarget(&watcher);
        graph.reset();
        bay.reset();
        fs::remove_all(root);
    }
    static void SetFolderPreference(const DString& folder) {
        auto message = DMessage::Make(kRestoreStateMessage);
        message->AddString(DVstHostBay::kFolderPreference, folder);
        DPreferences::Get()->Save(message);
    }
    // Chooses in the menu as the amp screen does, then lets the graph and the application work:
    // markers the application handles after the jobs the choice posted. Two rounds: the choice
    // is handled before the first, and the loads it posts before the second.
    void Choose(const DString& entry) {
        bay->PluginNode().SetValue(entry);
        graph->Settle();
        for (int round = 0; round < 2; ++round) {
            struct Marker {
                std::atomic<bool> done{false};
                void Run(DMessagePtr) { done.store(true); }
            } marker;
            graph->root.PostMessage(&application,
                                    MakeRunFunctionMessage(&marker, &Marker::Run, nullptr));
            EXPECT_TRUE(graph->PeriodsUntil([&] { return marker.done.load(); }));
        }
        graph->Settle();
    }
    fs::path root;
    AmpChoiceApplication application;
    std::unique_ptr<DVstHostBay> bay;
    std::unique_ptr<test::EffectRig> graph;
    AmpChoiceWatcher watcher;
};

const DStringList kAmpChoiceSpecials = {"*Get More Amps*", "*Refresh List*", "*Set Plugin Path*"};

DStringList AmpChoiceNames(DStringList names) {
    names.insert(names.end(), kAmpChoiceSpecials.begin(), kAmpChoiceSpecials.end());
    return names;
}

}  // namespace

#ifdef EMBERAMP_SO
TEST(VstAmpChoice, ChoosingAnAmpLoadsItSwitchesItOnAndRemembersIt) {
    AmpChoiceRig rig({"Ember.so", "more/Second.so"});
    DVstHostBay& bay = *rig.bay;
    const DStringList names = AmpChoiceNames({"other.Ember", "other.Second"});
    EXPECT_EQ(bay.AmpNames(), names);
    DStringList choices;
    EXPECT_EQ(bay.PluginNode().Choices(choices), names);
    EXPECT_EQ(StoredPreference(DVstHostBay::kFolderPreference), (rig.root / "amps").string());
    EXPECT_EQ(bay.Effect(), nullptr);
    EXPECT_TRUE(bay.IsOff());

    rig.Choose("other.Second");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    EXPECT_EQ(bay.CurrentAmp(), "other.Second");
    EXPECT_EQ(bay.StateFile(), (rig.root / "state" / "Second").string());
    EXPECT_EQ(StoredPreference(bay.PluginNode().Path()), "other.Second");
    EXPECT_EQ(rig.watcher.changes.load(), 1);
    {
        std::lock_guard<std::mutex> lock(rig.application.mutex);
        EXPECT_EQ(rig.application.statuses,
                  (std::vector<DString>{"Loading AMP plugin: other.Second"}));
    }
    // The started amp tells the application its name.
    EXPECT_TRUE(
        rig.graph->PeriodsUntil([&] { return rig.application.Count(kCommandMessage) >= 1; }));

    // The amp that is already current: no reload, no notice.
    Vst::AEffect* loaded = bay.Effect();
    rig.Choose("other.Ember");
    rig.Choose("other.Second");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    loaded = bay.Effect();
    const int changes = rig.watcher.changes.load();
    bay.PluginNode().SetValue("other.Second");
    rig.graph->Settle();
    EXPECT_EQ(bay.Effect(), loaded);
    EXPECT_EQ(rig.watcher.changes.load(), changes);

    // The old amp's settings were saved when it was swapped out.
    EXPECT_TRUE(fs::exists((rig.root / "state" / "Ember").string()));
}

TEST(VstAmpChoice, SpecialEntriesLoadNothingAndDoWhatTheySay) {
    AmpChoiceRig rig({"Ember.so"});
    DVstHostBay& bay = *rig.bay;
    rig.Choose("other.Ember");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    const int changes = rig.watcher.changes.load();

    // More amps: the application opens the page; the menu shows the current amp again.
    rig.Choose("*Get More Amps*");
    ASSERT_TRUE(rig.graph->PeriodsUntil(
        [&] { return rig.application.Count(DVstHostBay::kGetMoreAmpsCommand) == 1; }));
    EXPECT_EQ(bay.PluginNode().Value(), "other.Ember");
    EXPECT_EQ(bay.CurrentAmp(), "other.Ember");
    EXPECT_FALSE(bay.IsOff());

    // Refresh: the amp goes off, the folder is scanned again, the plug-in stays loaded.
    fs::copy_file(EMBERAMP_SO, rig.root / "amps" / "Added.so");
    rig.Choose("*Refresh List*");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return bay.AmpNames().size() == 5; }));
    EXPECT_EQ(bay.AmpNames(), AmpChoiceNames({"other.Added", "other.Ember"}));
    EXPECT_TRUE(bay.IsOff());
    EXPECT_EQ(bay.CurrentAmp(), "");
    EXPECT_NE(bay.Effect(), nullptr);
    EXPECT_EQ(rig.watcher.changes.load(), changes) << "special entries send no fxchanged";

    // Choosing the previous amp again loads it anew.
    rig.Choose("other.Ember");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    EXPECT_EQ(bay.CurrentAmp(), "other.Ember");
}

// The amp list lies in the resources folder beside this program, which every test of it reads:
// it names only files of this test, and goes as soon as the scan has read it.
TEST(VstAmpChoice, TheAmpListNamesTheFilesAndATwinNameLoadsEveryMatchInFileOrder) {
    const fs::path list = fs::path(DPath::ResourcesPath().c_str()) / "vstamps.dat";
    fs::create_directories(list.parent_path());
    auto names = DMessage::Make(0);
    names->AddString("TwinA.so", "Twin Amp");
    names->AddString("TwinB.so", "Twin Amp");
    ASSERT_TRUE(DPath::MessageToPath(list.c_str(), names));
    AmpChoiceRig rig({"TwinA.so", "more/TwinB.so", "Plain.so"});
    fs::remove(list);
    std::error_code stillInUse;
    fs::remove(list.parent_path(), stillInUse);
    DVstHostBay& bay = *rig.bay;
    // Files in path order: "Plain.so", "TwinA.so", "more/TwinB.so".
    EXPECT_EQ(bay.AmpNames(), AmpChoiceNames({"other.Plain", "Twin Amp", "Twin Amp"}));

    rig.Choose("Twin Amp");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    {
        std::lock_guard<std::mutex> lock(rig.application.mutex);
        EXPECT_EQ(rig.application.statuses, (std::vector<DString>{"Loading AMP plugin: Twin Amp",
                                                                  "Loading AMP plugin: Twin Amp"}));
    }
    EXPECT_EQ(bay.StateFile(), (rig.root / "state" / "TwinB").string()) << "the last one runs";
    EXPECT_EQ(bay.CurrentAmp(), "Twin Amp");
    EXPECT_EQ(rig.watcher.changes.load(), 1);
}

TEST(VstAmpChoice, TheFolderChooserRefusesRootsAndMissingFoldersThenRescans) {
    AmpChoiceRig rig({"Ember.so"});
    DVstHostBay& bay = *rig.bay;
    const fs::path other = rig.root / "other amps";
    fs::create_directories(other / "deep");
    fs::copy_file(EMBERAMP_SO, other / "deep" / "Far.so");
    std::vector<DString> boxes, starts;
    std::atomic<int> asked{0};
    bay.SetMessageBox(
        [&](DNode*, const DString& title, const DString&) { boxes.push_back(title); });
    std::vector<DString> answers = {"/usr", "/usr/lib", (rig.root / "missing").string(),
                                    other.string()};
    bay.SetFolderBrowser([&](DNode*, const DString& title, const DString& start, DString& chosen) {
        EXPECT_EQ(title, "Select Plugin Path");
        starts.push_back(start);
        ++asked;
        if (starts.size() > answers.size()) return false;
        chosen = answers[starts.size() - 1];
        return true;
    });
    rig.Choose("*Set Plugin Path*");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return bay.PluginFolder() == other.string(); }));
    EXPECT_EQ(boxes,
              (std::vector<DString>{"Possible Selection Error", "Possible Selection Error"}));
    EXPECT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0], (rig.root / "amps").string());
    EXPECT_EQ(StoredPreference(DVstHostBay::kFolderPreference), other.string());
    // The folder's new list comes once its plug-ins are checked, after the folder is taken: a
    // check takes seconds on a loaded machine or in a sanitizer's build.
    bool listed = false;
    for (int wait = 0; wait < 15 && !listed; ++wait)
        listed = rig.graph->PeriodsUntil(
            [&] { return bay.AmpNames() == AmpChoiceNames({"other.Far"}); });
    EXPECT_EQ(bay.AmpNames(), AmpChoiceNames({"other.Far"}));

    // Cancelling changes nothing. (The node still shows the entry: another one goes between.)
    rig.Choose("*Refresh List*");
    rig.Choose("*Set Plugin Path*");
    EXPECT_TRUE(rig.graph->PeriodsUntil([&] { return asked.load() == 5; }));
    EXPECT_EQ(bay.PluginFolder(), other.string());
}
#endif

TEST(VstAmpChoice, AFolderThatFailsTheSanityCheckOffersOnlyTheSpecialEntries) {
    for (const char* folder : {"/", "/usr", "/usr/lib"}) {
        AmpChoiceRig::SetFolderPreference(folder);
        DVstHostBay bay("AMP", testing::TempDir());
        EXPECT_EQ(bay.AmpNames(), kAmpChoiceSpecials) << folder;
        EXPECT_EQ(StoredPreference(DVstHostBay::kFolderPreference), folder)
            << "the preference is left as it was";
    }
    AmpChoiceRig::SetFolderPreference("/usr/lib/vst");
}

TEST(VstAmpChoice, AFailedLoadClearsTheRememberedAmpAndEffectInitWithoutAPluginSwitchesOff) {
    const fs::path folder = fs::path(testing::TempDir()) / "vstchoice_failed";
    fs::create_directories(folder);
    DVstHostBay bay("AMP", folder.string() + "/");
    auto remembered = DMessage::Make(kRestoreStateMessage);
    remembered->AddString(bay.PluginNode().Path(), "other.Gone");
    DPreferences::Get()->Save(remembered);
    EXPECT_FALSE(bay.LoadVstPlugin("/lib/x86_64-linux-gnu/libm.so.6"));
    EXPECT_EQ(StoredPreference(bay.PluginNode().Path()), "");

    test::EffectRig graph(bay, 64, 48000.0f);
    ASSERT_TRUE(graph.PeriodsUntil([&] { return bay.IsOff() && !bay.IsActive(); }));
    EXPECT_EQ(bay.SwitchNode().Value(), "off");
    graph.Settle();  // nothing of the switch is left in flight when the graph goes
    fs::remove_all(folder);
}

// While the program starts or shuts down, neither the graph nor the application runs, and a
// message posted to either is handled at once on the poster's thread. Switching the amp on with
// no plug-in builds it holding its gate, and the build asks for a switch-off: that must not come
// back into the gate it already holds.
TEST(VstAmpChoice, SwitchingOnWithoutAPluginWhileNothingRunsReturns) {
    const fs::path folder = fs::path(testing::TempDir()) / "vstchoice_stopped";
    fs::create_directories(folder);
    auto none = DMessage::Make(kRestoreStateMessage);
    DVstHostBay bay("AMP", folder.string() + "/");
    none->AddString(bay.PluginNode().Path(), "");
    DPreferences::Get()->Save(none);
    test::EffectRig graph(bay, 64, 48000.0f, false);
    graph.Settle();
    graph.root.Stop();
    graph.application.Quit(false);
    ASSERT_TRUE(graph.application.WaitForThread(5000000));

    std::promise<void> switched;
    std::future<void> done = switched.get_future();
    std::thread user([&] {
        bay.SwitchNode().SetValue("on");
        switched.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the switch waited on the bay's own gate";
        std::_Exit(1);  // the thread can never be joined
    }
    user.join();
    fs::remove_all(folder);
}

#if defined(EMBERAMP_SO) && defined(VSTHOST_SCANNER) && defined(VSTHOST_HOSTILE_DIR)
// A folder of misbehaving plug-ins and one good amp: listing checks them off the program, the
// menu marks the bad ones, choosing one loads nothing and says why, and the amp that plays goes
// on playing; the good one loads.
TEST(VstAmpChoice, HostilePluginsAreMarkedUnusableNeverLoadedAndTheGoodOneLoads) {
    AmpChoiceRig rig({"Good.so"});
    DVstHostBay& bay = *rig.bay;
    const std::vector<std::string> hostile = {"crash_startup", "crash_entry", "crash_open",
                                              "crash_process", "abort_entry", "exit_entry",
                                              "hang_entry",    "hang_open",   "huge_parameters",
                                              "no_process",    "wrong_magic", "many_channels"};
    for (const std::string& kind : hostile)
        fs::copy_file(std::string(VSTHOST_HOSTILE_DIR) + "/" + kind + ".so",
                      rig.root / "amps" / (kind + ".so"));
    std::vector<DString> boxes;
    bay.SetMessageBox([&](DNode*, const DString& title, const DString& text) {
        boxes.push_back(title + "|" + text);
    });
    bay.SetPluginChecks(std::make_unique<DVstPluginChecks>(
        VSTHOST_SCANNER, (rig.root / "state" / ".plugin-checks").string(), 2500));
    // Listed at once, checked off the program's threads.
    bay.FindVstPlugins();
    bay.WaitForPluginChecks();
    const std::map<DString, DString> unusable = bay.UnusablePlugins();
    EXPECT_EQ(unusable.size(), hostile.size());
    DStringList expected;
    for (const DString& file : bay.PluginFiles()) {
        const bool good = DPath::LeafName(file) == "Good.so";
        expected.push_back("other." + DPath::BaseName(file) +
                           (good ? "" : DVstHostBay::kUnusableMark));
        EXPECT_EQ(unusable.count(file), good ? 0u : 1u) << file;
    }
    EXPECT_EQ(bay.AmpNames(), AmpChoiceNames(expected));
    DStringList choices;
    EXPECT_EQ(bay.PluginNode().Choices(choices), AmpChoiceNames(expected));

    // The good amp loads and plays.
    rig.Choose("other.Good");
    ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); }));
    Vst::AEffect* good = bay.Effect();
    ASSERT_NE(good, nullptr);
    // Each unusable one: refused with its reason, the good amp stays loaded, on and current.
    for (const std::string& kind : hostile) {
        boxes.clear();
        rig.Choose("other." + kind + DVstHostBay::kUnusableMark);
        ASSERT_TRUE(rig.graph->PeriodsUntil([&] { return !bay.IsOff(); })) << kind;
        EXPECT_EQ(bay.Effect(), good) << kind;
        EXPECT_EQ(bay.CurrentAmp(), "other.Good") << kind;
        EXPECT_EQ(bay.PluginNode().Value(), "other.Good") << kind;
        ASSERT_EQ(boxes.size(), 1u) << kind;
        const std::string reason = unusable.at((rig.root / "amps" / (kind + ".so")).string());
        EXPECT_EQ(boxes[0], "Amp Cannot Be Used|" + kind + ".so cannot be used: " + reason + ".")
            << kind;
    }
    // The program is still here, and a fresh listing knows the verdicts without checking again.
    bay.FindVstPlugins();
    EXPECT_EQ(bay.AmpNames(), AmpChoiceNames(expected));
}
#endif

#if defined(EMBERAMP_SO) && defined(VSTHOST_AMP_LIST)
// A fresh install: the program in <prefix>/bin with its resources, our amp installed in
// <prefix>/lib/lxvst, and a plug-in folder of the user's that holds nothing. The menu offers our
// amp under the name the shipped amp list gives it.
TEST(VstAmpChoice, AFreshInstallOffersOurOwnAmpByTheShippedName) {
    DMessagePtr shipped = DPath::MessageFromPath(VSTHOST_AMP_LIST);
    DString name;
    ASSERT_TRUE(shipped && shipped->FindStringItem("Emberamp.so", name));
    EXPECT_EQ(name, "Emberamp");

    const fs::path prefix = fs::path(testing::TempDir()) / "vstchoice_install";
    fs::remove_all(prefix);
    fs::create_directories(prefix / "bin" / "resources");
    fs::create_directories(prefix / "lib" / "lxvst");
    fs::create_directories(prefix / "user amps");
    fs::copy_file(VSTHOST_AMP_LIST, prefix / "bin" / "resources" / "vstamps.dat");
    fs::copy_file(EMBERAMP_SO, prefix / "lib" / "lxvst" / "Emberamp.so");
    setenv("LM_APPLICATION_PATH", (prefix / "bin").c_str(), 1);
    DPath::ForgetRememberedFolders();
    AmpChoiceRig::SetFolderPreference((prefix / "user amps").string());
    {
        // On the heap: the thread build forgets a freed block's locks, not a stack frame's.
        auto bay = std::make_unique<DVstHostBay>("AMP", (prefix / "state").string() + "/");
        EXPECT_EQ(bay->AmpNames(), AmpChoiceNames({"Emberamp"}));
        EXPECT_EQ(bay->PluginFiles(),
                  DStringList{(prefix / "lib" / "lxvst" / "Emberamp.so").string()});
        EXPECT_EQ(bay->PluginFolder(), (prefix / "user amps").string())
            << "the user's folder stays";
        EXPECT_TRUE(bay->LoadVstPlugin(bay->PluginFiles()[0]));
    }
    unsetenv("LM_APPLICATION_PATH");
    DPath::ForgetRememberedFolders();
    fs::remove_all(prefix);
}
#endif
