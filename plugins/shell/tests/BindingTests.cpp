// Binding the engine: the base name and ID rules, every way an installation can be unusable
// (one install-error report each that the log explains, no instance, the host unharmed), a failure
// after the engine's process exists, and reference counting over two instances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/Registry.h"
#include "platform/SharedLibrary.h"
#include "plugins/shell/Shell.h"
#include "plugins/shell/tests/ShellTestKit.h"
#include "plugins/shell/tests/fake/FakeEngineLog.h"

namespace {

using namespace ShellTest;

TEST(BaseName, IsTheFileNameWithoutItsLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/lxvst/Wrapfold.so", "Wrapfold"},
        {"/opt/Amp.Pro.so", "Amp.Pro"},
        {"C:\\Plugins\\Wrapfold.dll", "Wrapfold"},
        {"C:\\a/b\\Amp.Pro.dll", "Amp.Pro"},
        {"/plugins/Plain", "Plain"},
        {"Wrapfold.so", "Wrapfold"},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(Vosk::SPM2::BaseNameOf(path), base) << path;
}

TEST(UniqueId, TakesTheFirstFourCharactersOrNone) {
    EXPECT_EQ(Vosk::SPM2::UniqueIdOf("ABCD"), 0x41424344);
    EXPECT_EQ(Vosk::SPM2::UniqueIdOf("ABCDEF"), 0x41424344);
    EXPECT_EQ(Vosk::SPM2::UniqueIdOf("ABC"), 0x6E6F6E65);
    EXPECT_EQ(Vosk::SPM2::UniqueIdOf(""), 0x6E6F6E65);
}

FakeEngineLog& LogOf(quillfen::platform::SharedLibrary& library) {
    return *reinterpret_cast<FakeEngineLogFn>(library.Symbol("FakeEngineLogOf"))();
}

struct Failure {
    const char* what;
    std::function<void(const std::string& base)> install;
    std::string logged;  // what the log must name
};

// Hands a path to another user, as a library or key file someone else dropped there would be.
void GiveAway(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path << ": changing owners needs root";
}

TEST(Binding, EveryUnusableInstallationIsReportedOnceAndGivesNoInstance) {
    const std::string fake = Place(FAKE_ENGINE_SO, "FakeEngine.so");
    const std::string noAcquire = Place(WRAPFOLD_SO, "NoAcquire.so");
    quillfen::platform::SharedLibrary held;  // keeps the fake's log alive between instances
    ASSERT_TRUE(held.Open(fake)) << held.Error();
    // Installed while guarded, then loosened: the key file itself when `what` is empty.
    const auto loosened = [](const std::string& lib, const fs::path& what, int mode) {
        return [=](const std::string& base) {
            ASSERT_TRUE(Install(lib, base));
            Mode(what.empty() ? KeyFile(base) : what, mode);
        };
    };
    // The fake in a folder of its own, installed while guarded, then the folder loosened.
    const auto inFolder = [&](const std::string& name, int mode) {
        const fs::path folder = Root() / name;
        fs::create_directories(folder);
        Mode(folder, 0755);
        fs::copy_file(fake, folder / "FakeEngine.so", fs::copy_options::overwrite_existing);
        Mode(folder / "FakeEngine.so", 0755);
        return loosened((folder / "FakeEngine.so").string(), folder, mode);
    };
    const std::string noValue = "no text value \"SPM2Path\" under the key Voskware\\";
    const std::string loose = "is writable by group or others";
    const Failure failures[] = {
        {"no key", [](const std::string&) {}, noValue},
        {"a per-user key without SPM2Path",
         [](const std::string& base) {
             fs::create_directories(KeyFile(base, Layer::User).parent_path());
             std::ofstream(KeyFile(base, Layer::User)) << "sz\tVstID\tABCD\n";
         },
         noValue},
        // The user's own key is trusted as the machine's is: only when others cannot change it.
        {"a world-writable per-user key file",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base, "VoWf", Layer::User));
             Mode(KeyFile(base, Layer::User), 0646);
         },
         (Root() / "user").string() + "/Voskware/Case2.reg is writable by group or others"},
        {"no SPM2Path",
         [](const std::string& base) {
             fs::create_directories(KeyFile(base).parent_path());
             std::ofstream(KeyFile(base)) << "sz\tVstID\tABCD\n";
         },
         noValue},
        {"a relative path",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base));
             std::ofstream(KeyFile(base)) << "sz\tSPM2Path\tlib/FakeEngine.so\n";
         },
         "the engine path \"lib/FakeEngine.so\" is not absolute"},
        {"a group-writable library",
         loosened(Place(fake, "GroupWritable.so"), Root() / "lib" / "GroupWritable.so", 0775),
         "GroupWritable.so " + loose},
        {"a world-writable library",
         loosened(Place(fake, "WorldWritable.so"), Root() / "lib" / "WorldWritable.so", 0757),
         "WorldWritable.so " + loose},
        {"a library owned by another user",
         [&](const std::string& base) {
             const std::string foreign = Place(fake, "Foreign.so");
             ASSERT_TRUE(Install(foreign, base));
             GiveAway(foreign);
         },
         "Foreign.so is owned by user 65534"},
        {"a group-writable folder", inFolder("group", 0775),
         "the engine's folder " + (Root() / "group").string() + " " + loose},
        // The library itself is guarded; its folder is not.
        {"a world-writable folder", inFolder("open", 0777),
         "the engine's folder " + (Root() / "open").string() + " " + loose},
        {"a world-writable key file", loosened(fake, {}, 0646), "key's file"},
        {"a key file owned by another user",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base));
             GiveAway(KeyFile(base));
         },
         ".reg is owned by user 65534"},
        {"a missing library",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(Place(fake, "Gone.so"), base));
             fs::remove(Root() / "lib" / "Gone.so");
         },
         "Gone.so is missing"},
        {"a library without SPM2Acquire",
         [&](const std::string& base) { ASSERT_TRUE(Install(noAcquire, base)); },
         "has no SPM2Acquire export"},
        {"a null acquire",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base));
             LogOf(held).nullAcquire = true;
         },
         "refused to be acquired"},
    };
    int n = 0;
    for (const Failure& failure : failures) {
        const std::string base = "Case" + std::to_string(n++);
        failure.install(base);
        Boxes().boxes.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Wrapfold::CreateEffect(&Host::Callback, base), nullptr) << failure.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Wrapfold: the engine cannot be bound: "), std::string::npos)
            << failure.what << ": " << log;
        EXPECT_NE(log.find(failure.logged), std::string::npos) << failure.what << ": " << log;
        ASSERT_EQ(Boxes().boxes.size(), 1u) << failure.what;
        EXPECT_EQ(Boxes().boxes[0].first, "Registry error");
        EXPECT_EQ(Boxes().boxes[0].second,
                  "Please ensure this product has been installed properly");
        LogOf(held).nullAcquire = false;
    }
    EXPECT_EQ(LogOf(held).references, 0);
    EXPECT_EQ(LogOf(held).processes, 0);

    // A host that says it has no interface version gets nothing, and no report.
    ASSERT_TRUE(Install(fake, "Refused"));
    Boxes().boxes.clear();
    EXPECT_EQ(Wrapfold::CreateEffect(&Host::Refusing, "Refused"), nullptr);
    EXPECT_TRUE(Boxes().boxes.empty());
}

// The engine's process exists when the shell's own set-up fails (here the engine's state request
// throws, as an allocation failing there would): the process is destroyed before the engine is
// released and unmapped, no exception reaches the host, and it is no install error.
TEST(Binding, AFailureAfterTheProcessExistsDestroysItBeforeTheEngineGoes) {
    const std::string fake = Place(FAKE_ENGINE_SO, "Throwing.so");
    ASSERT_TRUE(Install(fake, "Throwing"));
    quillfen::platform::SharedLibrary held;
    ASSERT_TRUE(held.Open(fake)) << held.Error();
    FakeEngineLog& log = LogOf(held);
    log.throwInGetState = true;
    Boxes().boxes.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Wrapfold::CreateEffect(&Host::Callback, "Throwing"), nullptr);
    const std::string text = testing::internal::GetCapturedStderr();
    log.throwInGetState = false;
    EXPECT_EQ(log.processes, 0);
    EXPECT_EQ(log.processesAtLastRelease, 0);
    EXPECT_EQ(log.references, 0);
    EXPECT_TRUE(Boxes().boxes.empty());
    EXPECT_NE(text.find("Wrapfold: the effect could not be created"), std::string::npos) << text;

    // The engine is whole afterwards: the next instance gets a process of its own.
    Vst::AEffect* effect = Wrapfold::CreateEffect(&Host::Callback, "Throwing");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(log.processes, 1);
    Vst::dispatch(effect, Vst::effClose);
    EXPECT_EQ(log.processes, 0);
}

TEST(Binding, TheInstallScriptRefusesAnEngineOthersCouldChange) {
    const std::string loose = Place(FAKE_ENGINE_SO, "Loose.so");
    Mode(loose, 0777);
    EXPECT_FALSE(Install(loose, "Loose"));
    EXPECT_FALSE(fs::exists(KeyFile("Loose")));
}

// A user installs without root into the per-user layer: the shell binds from there, and that
// installation wins over a machine-wide one for the same base name (the user's own engine and ID).
TEST(Binding, APerUserInstallationBindsAndWinsOverTheMachineWideOne) {
    const std::string machineEngine = Place(FAKE_ENGINE_SO, "MachineEngine.so");
    const std::string userEngine = Place(FAKE_ENGINE_SO, "UserEngine.so");
    ASSERT_TRUE(Install(userEngine, "PerUser", "UsrA", Layer::User));
    EXPECT_TRUE(fs::exists(KeyFile("PerUser", Layer::User)));
    EXPECT_FALSE(fs::exists(KeyFile("PerUser")));
    Boxes().boxes.clear();
    Vst::AEffect* alone = Wrapfold::CreateEffect(&Host::Callback, "PerUser");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->uniqueID, 0x55737241);
    Vst::dispatch(alone, Vst::effClose);

    ASSERT_TRUE(Install(machineEngine, "PerUser", "MchB"));
    quillfen::platform::SharedLibrary user, machine;
    ASSERT_TRUE(user.Open(userEngine)) << user.Error();
    ASSERT_TRUE(machine.Open(machineEngine)) << machine.Error();
    Vst::AEffect* effect = Wrapfold::CreateEffect(&Host::Callback, "PerUser");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->uniqueID, 0x55737241);
    EXPECT_EQ(LogOf(user).processes, 1);
    EXPECT_EQ(LogOf(machine).processes, 0);
    Vst::dispatch(effect, Vst::effClose);
    EXPECT_TRUE(Boxes().boxes.empty());

    // Without the user's key the machine-wide installation serves.
    fs::remove(KeyFile("PerUser", Layer::User));
    effect = Wrapfold::CreateEffect(&Host::Callback, "PerUser");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->uniqueID, 0x4D636842);
    EXPECT_EQ(LogOf(machine).processes, 1);
    Vst::dispatch(effect, Vst::effClose);
}

TEST(Binding, TwoInstancesShareOneEngineUntilTheLastIsDeleted) {
    const std::string fake = Place(FAKE_ENGINE_SO, "Shared.so");
    ASSERT_TRUE(Install(fake, "Shared", "WfAB"));
    quillfen::platform::SharedLibrary held;
    ASSERT_TRUE(held.Open(fake));
    FakeEngineLog& log = LogOf(held);
    log.referenceHistory.clear();

    Vst::AEffect* first = Wrapfold::CreateEffect(&Host::Callback, "Shared");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->uniqueID, 0x57664142);
    Vst::AEffect* second = Wrapfold::CreateEffect(&Host::Callback, "Shared");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(log.processes, 2);
    Vst::dispatch(first, Vst::effClose);
    // The second instance still reaches its engine.
    char name[64] = {};
    EXPECT_EQ(Vst::dispatch(second, Vst::effGetVendorString, 0, 0, name), 1);
    EXPECT_STREQ(name, "Fake vendor");
    Vst::dispatch(second, Vst::effClose);
    EXPECT_EQ(log.referenceHistory, (std::vector<int>{1, 2, 1, 0}));
    EXPECT_EQ(log.processes, 0);
}

}  // namespace
