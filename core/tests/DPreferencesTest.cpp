/*
 * Saves settings messages through DPreferences and reads them back from a registry file on disk.
 * The fixture points XDG_CONFIG_HOME at a new temporary folder before it touches the store, and
 * gathers log entries in a vector that Logged searches. The fixture tests save a message, fetch
 * the stored one with GetMessage and compare items, sometimes writing raw values to the key first.
 * The last test leaves the store out and calls WriteRegistry and ReadRegistry itself, so it makes
 * and removes its own folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/DLog.h"
#include "core/DPreferences.h"
#include "platform/Registry.h"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// Each test gets its own config folder, so the store file starts absent.
struct Preferences : testing::Test {
    fs::path home;
    DPreferences* store = nullptr;
    std::vector<std::string> log;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/lm-prefs-XXXXXX";
        home = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        store = DPreferences::Create("Quillfen Labs", "LutemillQ7");
        store->Save(DMessage());  // drops what an earlier test cached
        // The lambda captures nothing and gets the fixture through the second argument instead.
        SetLogSink([](const char* entry, void* self) { static_cast<Preferences*>(self)->log.push_back(entry); }, this);
    }
    void TearDown() override {
        // The sink holds a raw pointer to this fixture, which is destroyed after TearDown, so it
        // must be detached here.
        SetLogSink(nullptr, nullptr);
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(home);
    }
    bool Logged(const char* text) const {
        for (const auto& entry : log)
            if (entry.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(Preferences, EachValueKindSurvivesASave) {
    // Asking with other names returns the same pointer, and the file checked at the end still
    // carries the names given in SetUp.
    EXPECT_EQ(DPreferences::Create("Other", "Product"), store);  // one store
    EXPECT_EQ(store->GetMessage()->ItemCount(), 0u);
    DMessage settings(8);
    settings.AddFloat("volume", 0.75f);
    settings.AddInt64("buffer", 512);
    settings.AddString("outdevice", "JACK \"system\"");
    // 2000 bytes still fit in one value; a later test shows that 3000 do not.
    settings.AddString("long", DString(2000, 'x'));
    settings.AddInt("skipped", 5);  // a 32-bit item is not a setting
    DMessagePtr before = store->GetMessage();
    store->Save(settings);
    EXPECT_EQ(before->ItemCount(), 0u);  // a message read before the save stays as it was

    DMessagePtr after = store->GetMessage();
    float volume = 0;
    int64_t buffer = 0;
    DString device, text;
    EXPECT_TRUE(after->FindFloat("volume", volume));
    // 0.75 has an exact binary form, so an exact comparison is fine.
    EXPECT_EQ(volume, 0.75f);
    EXPECT_TRUE(after->FindInt64("buffer", buffer));
    EXPECT_EQ(buffer, 512);
    EXPECT_TRUE(after->FindString("outdevice", device));
    EXPECT_EQ(device, "JACK \"system\"");
    EXPECT_TRUE(after->FindString("long", text));
    EXPECT_EQ(text.size(), 2000u);
    EXPECT_FALSE(after->HasItem("skipped"));
    EXPECT_EQ(store->GetMessage(), after);  // cached until the next save
    EXPECT_TRUE(fs::exists(home / "Quillfen Labs" / "LutemillQ7.reg"));
}

TEST_F(Preferences, IntegersKeepTheirLow32BitsAndSayWhenCut) {
    DMessage settings;
    settings.AddInt64("big", 5000000000LL);
    settings.AddInt64("minus", -1);
    store->Save(settings);
    EXPECT_TRUE(Logged("big = 5000000000 is kept as its low 32 bits"));
    DMessagePtr read = store->GetMessage();
    int64_t big = 0, minus = 0;
    int32_t minus32 = 0;
    read->FindInt64("big", big);
    read->FindInt64("minus", minus);
    read->FindInt("minus", minus32);
    // 5000000000 - 4294967296 = 705032704, which is what the low 32 bits hold.
    EXPECT_EQ(big, 705032704);
    // The stored bits of -1 are all ones. Read as 64 bits they are not sign-extended and give
    // 4294967295, while the 32-bit read below gives -1 again.
    EXPECT_EQ(minus, 4294967295LL);
    EXPECT_EQ(minus32, -1);
}

TEST_F(Preferences, AValueTooLargeIsSkippedAndTheRestStillRead) {
    DMessage settings;
    settings.AddString("a-first", "1");
    // The oversized value sits between two small ones, so the read has to carry on past it to find
    // c-after.
    settings.AddString("b-huge", DString(3000, 'y'));
    settings.AddString("c-after", "3");
    store->Save(settings);
    EXPECT_TRUE(Logged("b-huge holds 3000 bytes"));
    DMessagePtr read = store->GetMessage();
    EXPECT_TRUE(read->HasItem("a-first"));
    EXPECT_FALSE(read->HasItem("b-huge"));
    EXPECT_TRUE(read->HasItem("c-after"));
    EXPECT_TRUE(Logged("b-huge (3000 bytes) is too large and was skipped"));
}

TEST_F(Preferences, TheStoreOutlivesTheProcessAndKeepsOtherValues) {
    {
        // Another program run wrote this before.
        auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, store->KeyPath(), true);
        // The key lives only in this block and is released before the store works on the same
        // path.
        key->SetString("IDPath", "/music/drums");
        float f = 2.5f;
        // The four raw bytes of a float, stored as a binary value, are what the store reads back
        // as a float item.
        key->SetValue("scale", platform::RegistryBinary, &f, 4);
        key->SetValue("odd", 7, "zz", 2);  // a kind the program does not use: ignored
    }
    // Saving an empty message deletes nothing: IDPath and scale are still there after both saves.
    // A save also ends the caching, so GetMessage below sees what was written behind the store's
    // back.
    store->Save(DMessage());
    DMessage change;
    change.AddString("outdevice", "dummy");
    store->Save(change);
    DMessagePtr read = store->GetMessage();
    DString path;
    float scale = 0;
    EXPECT_TRUE(read->FindString("IDPath", path));
    EXPECT_EQ(path, "/music/drums");
    EXPECT_TRUE(read->FindFloat("scale", scale));
    EXPECT_EQ(scale, 2.5f);
    EXPECT_FALSE(read->HasItem("odd"));
    EXPECT_TRUE(read->HasItem("outdevice"));
}

TEST(PreferencesMapping, WriteOrderIsFloatsStringsIntegers) {
    char pattern[] = "/tmp/lm-prefs-XXXXXX";
    fs::path home = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    {
        auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software\\M\\P", true);
        DMessage m;
        m.AddInt64("a", 1);
        m.AddString("b", "s");
        m.AddFloat("c", 1.0f);
        DPreferences::WriteRegistry(m, key.get());
    }
    auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software\\M\\P", false);
    platform::RegistryValue v;
    std::vector<std::string> names;
    // EnumValue returns false past the last value, which ends the loop.
    for (size_t i = 0; key->EnumValue(i, v); ++i) names.push_back(v.name);
    // The items were added as integer, string, float and come back in the opposite order, so the
    // kind decides the order and not the sequence of the Add calls.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    DMessage none;
    // A null key is accepted and leaves the message as it was.
    DPreferences::ReadRegistry(none, nullptr);
    EXPECT_EQ(none.ItemCount(), 0u);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(home);
}
