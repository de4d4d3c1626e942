#include "plugins/shell/Binding.h"

#include <cstdint>
#include <cstdio>

#include "engine/document/Utilities.h"
#include "platform/PlatformFiles.h"
#include "platform/Registry.h"

namespace Vosk::SPM2 {

namespace {

namespace platform = quillfen::platform;

std::string KeyPath(const std::string& key) { return "Software\\Voskware\\" + key; }

const Host* OwnerOf(Table table) {
    // The owner pointer follows the entries in the same record.
    return *reinterpret_cast<Host* const*>(table + kHostEntries);
}

int IsValidThunk(Table) { return 1; }
float TempoThunk(Table table) {
    return static_cast<float>(const_cast<Host*>(OwnerOf(table))->GetTempo());
}
int AutomateThunk(Table table, int index, float value, float normalized) {
    const_cast<Host*>(OwnerOf(table))->Automate(index, value, normalized);
    return 0;
}

// Why a path others could change is refused, or the empty text when it is owned by root or the
// host's user and not writable by group or others.
std::string Unguarded(const platform::PathInfo& info) {
    if (!info.exists) return "is missing";
    if (info.owner != 0 && info.owner != platform::CurrentUser())
        return "is owned by user " + std::to_string(info.owner) + ", neither root nor the host's";
    if ((info.permissions & 022) != 0) return "is writable by group or others";
    return {};
}

// The layer the engine's path is read from: the user's own key when it holds one, as the
// reading itself goes.
platform::RegistryRoot InstallationLayer(const std::string& key) {
    const auto user =
        platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, KeyPath(key), false);
    platform::RegistryValue value;
    return user && user->QueryValue("SPM2Path", value) ? platform::RegistryRoot::CurrentUser
                                                       : platform::RegistryRoot::LocalMachine;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string BaseNameOf(const std::string& path) {
    auto cut = path.find_last_of('\\');
    if (cut == std::string::npos) cut = path.find_last_of('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string OwnBaseName() {
    return BaseNameOf(platform::LibraryPathOf(reinterpret_cast<const void*>(&OwnBaseName)));
}

bool RegistryReadString(const std::string& key, const std::string& valueName, std::string& out) {
    return Application::RegistryGetString(key, valueName, out);
}

int UniqueIdOf(const std::string& text) {
    if (text.size() < 4) return 0x6E6F6E65;  // 'none'
    // Each character is widened as a signed byte before it is shifted in, as the code has always
    // been formed, so IDs written by earlier installations stay the same.
    std::int32_t id = 0;
    for (int i = 0; i < 4; ++i) {
        const auto widened =
            static_cast<std::int32_t>(static_cast<signed char>(text[static_cast<std::size_t>(i)]));
        id |= static_cast<std::int32_t>(static_cast<std::uint32_t>(widened) << (8 * (3 - i)));
    }
    return static_cast<int>(id);
}

std::string UntrustedReason(const std::string& key, const std::string& path) {
    if (path.empty() || path[0] != '/') return "the engine path \"" + path + "\" is not absolute";
    const std::string store = platform::RegistryFile(InstallationLayer(key), KeyPath(key));
    if (auto why = Unguarded(platform::StatPath(store)); !why.empty())
        return "the installation key's file " + store + " " + why;
    const platform::PathInfo file = platform::StatPath(path);
    if (!file.exists || file.isFolder) return "the engine library " + path + " is missing";
    if (auto why = Unguarded(file); !why.empty()) return "the engine library " + path + " " + why;
    const std::string folder = FolderOf(path);
    if (auto why = Unguarded(platform::StatPath(folder)); !why.empty())
        return "the engine's folder " + folder + " " + why;
    return {};
}

void ShowInstallError() {
    Application::ShowMessageBox("Please ensure this product has been installed properly",
                                "Registry error", 0);
}

Host::Host() {
    table_.entries[kHostIsValid] = reinterpret_cast<Entry>(&IsValidThunk);
    table_.entries[kHostGetTempo] = reinterpret_cast<Entry>(&TempoThunk);
    table_.entries[kHostAutomate] = reinterpret_cast<Entry>(&AutomateThunk);
    table_.owner = this;
}

Host::~Host() { UnloadModule(); }

bool Host::Fail(const std::string& why) {
    // The report says only that the installation is broken; the log says what broke.
    std::fprintf(stderr, "Wrapfold: the engine cannot be bound: %s\n", why.c_str());
    ShowInstallError();
    module_.Close();
    return false;
}

bool Host::LoadModule(const std::string& baseName) {
    UnloadModule();
    const std::string key = "Voskware\\" + baseName;
    std::string path;
    if (!RegistryReadString(baseName, "SPM2Path", path))
        return Fail("no text value \"SPM2Path\" under the key " + key +
                    " of the per-user or the machine-wide layer");
    if (auto why = UntrustedReason(baseName, path); !why.empty()) return Fail(why);
    if (!module_.Open(path))
        return Fail("the engine library " + path + " does not load: " + module_.Error());
    auto acquire = reinterpret_cast<AcquireFn>(module_.Symbol(kAcquireName));
    if (acquire == nullptr)
        return Fail("the library " + path + " has no " + std::string(kAcquireName) + " export");
    int version = 0;
    plugIn_ = acquire(kInterfaceVersion, &version);
    if (plugIn_ == nullptr) return Fail("the engine " + path + " refused to be acquired");
    return true;
}

void Host::UnloadModule() {
    if (plugIn_ == nullptr) return;
    if (auto release = reinterpret_cast<ReleaseFn>(module_.Symbol(kReleaseName))) release();
    module_.Close();
    plugIn_ = nullptr;
}

}  // namespace Vosk::SPM2
