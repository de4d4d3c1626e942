// Binding the engine: the base name and ID rules, every way an installation can be unusable
// (one install-error report each, no instance, the host unharmed), and reference counting over
// two instances.
#include <gtest/gtest.h>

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
};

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
    const Failure failures[] = {
        {"no key", [](const std::string&) {}},
        {"a key in the per-user layer only",
         [&](const std::string& base) {
             auto key = quillfen::platform::RegistryKey::Open(
                 quillfen::platform::RegistryRoot::CurrentUser, "Software\\Voskware\\" + base,
                 true);
             ASSERT_NE(key, nullptr);
             key->SetString("SPM2Path", fake);
             key->SetString("VstID", "ABCD");
             key->Flush();
         }},
        {"no SPM2Path",
         [](const std::string& base) {
             fs::create_directories(KeyFile(base).parent_path());
             std::ofstream(KeyFile(base)) << "sz\tVstID\tABCD\n";
         }},
        {"a relative path",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base));
             std::ofstream(KeyFile(base)) << "sz\tSPM2Path\tlib/FakeEngine.so\n";
         }},
        {"a group-writable library",
         loosened(Place(fake, "GroupWritable.so"), Root() / "lib" / "GroupWritable.so", 0775)},
        {"a world-writable library",
         loosened(Place(fake, "WorldWritable.so"), Root() / "lib" / "WorldWritable.so", 0757)},
        {"a world-writable key file", loosened(fake, {}, 0646)},
        {"a missing library",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(Place(fake, "Gone.so"), base));
             fs::remove(Root() / "lib" / "Gone.so");
         }},
        {"a library without SPM2Acquire",
         [&](const std::string& base) { ASSERT_TRUE(Install(noAcquire, base)); }},
        {"a null acquire",
         [&](const std::string& base) {
             ASSERT_TRUE(Install(fake, base));
             LogOf(held).nullAcquire = true;
         }},
    };
    int n = 0;
    for (const Failure& failure : failures) {
        const std::string base = "Case" + std::to_string(n++);
        failure.install(base);
        Boxes().boxes.clear();
        EXPECT_EQ(Wrapfold::CreateEffect(&Host::Callback, base), nullptr) << failure.what;
        ASSERT_EQ(Boxes().boxes.size(), 1u) << failure.what;
        EXPECT_EQ(Boxes().boxes[0].first, "Registry error");
        EXPECT_EQ(Boxes().boxes[0].second,
                  "Please ensure this product has been installed properly");
        LogOf(held).nullAcquire = false;
    }
    EXPECT_EQ(LogOf(held).references, 0);

    // A world-writable folder: its library is refused even though the file itself is guarded.
    const fs::path open = Root() / "open";
    fs::create_directories(open);
    Mode(open, 0755);
    fs::copy_file(fake, open / "FakeEngine.so", fs::copy_options::overwrite_existing);
    Mode(open / "FakeEngine.so", 0755);
    ASSERT_TRUE(Install((open / "FakeEngine.so").string(), "OpenFolder"));
    Mode(open, 0777);
    Boxes().boxes.clear();
    EXPECT_EQ(Wrapfold::CreateEffect(&Host::Callback, "OpenFolder"), nullptr);
    EXPECT_EQ(Boxes().boxes.size(), 1u);

    // A host that says it has no interface version gets nothing, and no report.
    ASSERT_TRUE(Install(fake, "Refused"));
    Boxes().boxes.clear();
    EXPECT_EQ(Wrapfold::CreateEffect(&Host::Refusing, "Refused"), nullptr);
    EXPECT_TRUE(Boxes().boxes.empty());
}

TEST(Binding, TheInstallScriptRefusesAnEngineOthersCouldChange) {
    const std::string loose = Place(FAKE_ENGINE_SO, "Loose.so");
    Mode(loose, 0777);
    EXPECT_FALSE(Install(loose, "Loose"));
    EXPECT_FALSE(fs::exists(KeyFile("Loose")));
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
