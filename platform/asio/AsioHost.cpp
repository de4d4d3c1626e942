// The host calls forward to the one loaded driver. The driver list and the loaded driver are
// guarded by one mutex for the control calls; the audio thread never takes it (the callbacks go
// straight from the driver to the host).
#include "platform/asio/AsioHost.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/asio/AsioDriver.h"

namespace quillfen::asio {
namespace {

struct HostState {
    std::mutex mutex;
    std::vector<AsioDriverEntry> testEntries;
    std::optional<std::vector<std::string>> jackServers;  // unset: from the environment
    std::unique_ptr<AsioDriver> driver;
    // The JACK server whose driver is loaded and initialised ("" for a test driver or none).
    std::string jackServer;
    std::string loadedJackServer;  // loaded, initialised or not
    // The same driver for the calls the audio thread makes (output ready, sample position): read
    // without the list lock. Drivers are replaced only while no callback runs.
    std::atomic<AsioDriver*> current{nullptr};
};

HostState& State() {
    static HostState state;
    return state;
}

std::vector<std::string> SplitServers(const char* text) {
    std::vector<std::string> out;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ':' || *p == 0) {
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item += *p;
        }
    }
    return out;
}

std::vector<std::string> JackServersLocked(HostState& s) {
    if (s.jackServers) return *s.jackServers;
    if (const char* list = std::getenv("LM_ASIO_JACK_SERVERS")) return SplitServers(list);
    if (const char* name = std::getenv("JACK_DEFAULT_SERVER"); name && *name) return {name};
    return {"default"};
}

}  // namespace

void AsioAddDriverEntry(AsioDriverEntry entry) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    for (auto& e : s.testEntries) {
        if (e.name == entry.name) {
            e = std::move(entry);
            return;
        }
    }
    s.testEntries.push_back(std::move(entry));
}

void AsioRemoveDriverEntry(const std::string& name) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    std::erase_if(s.testEntries, [&](const AsioDriverEntry& e) { return e.name == name; });
}

ASIOTimeStamp AsioNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AsioCopyName(char* field, std::size_t size, const std::string& text) {
    if (size == 0) return;
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace quillfen::asio

using namespace quillfen::asio;

std::string AsioJackDriverName(const std::string& server) {
    std::string name = "JACK " + server;
    if (name.size() > 31) name.resize(31);
    return name;
}

void AsioSetJackServers(const std::vector<std::string>& servers) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    s.jackServers = servers;
}

std::vector<std::string> AsioJackServers() {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    return JackServersLocked(s);
}

std::vector<std::string> AsioDriverNames() {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    std::vector<std::string> names;
    for (auto& e : s.testEntries) names.push_back(e.name.substr(0, 31));
    for (auto& server : JackServersLocked(s)) names.push_back(AsioJackDriverName(server));
    return names;
}

bool loadAsioDriver(const char* name) {
    auto& s = State();
    std::unique_ptr<AsioDriver> old;
    std::function<std::unique_ptr<AsioDriver>()> create;
    std::string server;
    {
        std::lock_guard guard(s.mutex);
        if (name) {
            for (auto& e : s.testEntries) {
                if (e.name.substr(0, 31) == name) create = e.create;
            }
            if (!create) {
                for (auto& candidate : JackServersLocked(s)) {
                    if (AsioJackDriverName(candidate) == name) {
                        server = candidate;
                        create = [candidate] { return CreateJackAsioDriver(candidate); };
                        break;
                    }
                }
            }
        }
        // Loading the JACK driver that is loaded keeps it: a new client would come with new ports
        // and lose the routes the user made to the old ones.
        if (!server.empty() && s.driver && s.jackServer == server) return true;
        s.current = nullptr;
        old = std::move(s.driver);
        s.jackServer.clear();
        s.loadedJackServer.clear();
    }
    old.reset();  // releases the previous driver outside the list lock
    if (!create) return false;
    auto driver = create();
    if (!driver) return false;
    std::lock_guard guard(s.mutex);
    s.driver = std::move(driver);
    s.current = s.driver.get();
    s.loadedJackServer = server;
    return true;
}

void removeCurrentAsioDriver() {
    auto& s = State();
    std::unique_ptr<AsioDriver> old;
    {
        std::lock_guard guard(s.mutex);
        s.current = nullptr;
        old = std::move(s.driver);
        s.jackServer.clear();
        s.loadedJackServer.clear();
    }
}

bool AsioDriverLoaded() {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    return s.driver != nullptr;
}

namespace {
// The loaded driver. Control calls come from the host's control thread one at a time and the
// audio thread's calls come between start and stop, so the pointer stays valid for the call.
AsioDriver* Current() { return State().current.load(std::memory_order_acquire); }
}  // namespace

#define LM_ASIO_FORWARD(call)      \
    AsioDriver* d = Current();     \
    if (!d) return ASE_NotPresent; \
    return d->call

ASIOError ASIOInit(ASIODriverInfo* info) {
    AsioDriver* d = Current();
    if (!d) {
        if (info) AsioCopyName(info->errorMessage, sizeof info->errorMessage, "No driver loaded");
        return ASE_NotPresent;
    }
    ASIOError result = d->Init(info);
    if (result == ASE_OK) {
        auto& s = State();
        std::lock_guard guard(s.mutex);
        if (s.driver.get() == d) s.jackServer = s.loadedJackServer;
    }
    return result;
}

ASIOError ASIOExit() {
    removeCurrentAsioDriver();
    return ASE_OK;
}

ASIOError ASIOStart() { LM_ASIO_FORWARD(Start()); }
ASIOError ASIOStop() { LM_ASIO_FORWARD(Stop()); }
ASIOError ASIOGetChannels(long* in, long* out) { LM_ASIO_FORWARD(GetChannels(in, out)); }
ASIOError ASIOGetLatencies(long* in, long* out) { LM_ASIO_FORWARD(GetLatencies(in, out)); }
ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity) {
    LM_ASIO_FORWARD(GetBufferSize(minSize, maxSize, preferred, granularity));
}
ASIOError ASIOCanSampleRate(ASIOSampleRate rate) { LM_ASIO_FORWARD(CanSampleRate(rate)); }
ASIOError ASIOGetSampleRate(ASIOSampleRate* rate) { LM_ASIO_FORWARD(GetSampleRate(rate)); }
ASIOError ASIOSetSampleRate(ASIOSampleRate rate) { LM_ASIO_FORWARD(SetSampleRate(rate)); }
ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    LM_ASIO_FORWARD(GetSamplePosition(position, stamp));
}
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) { LM_ASIO_FORWARD(GetChannelInfo(info)); }
ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, long count, long bufferSize,
                            const ASIOCallbacks* callbacks) {
    LM_ASIO_FORWARD(CreateBuffers(infos, count, bufferSize, callbacks));
}
ASIOError ASIODisposeBuffers() { LM_ASIO_FORWARD(DisposeBuffers()); }
ASIOError ASIOControlPanel() { LM_ASIO_FORWARD(ControlPanel()); }
ASIOError ASIOOutputReady() { LM_ASIO_FORWARD(OutputReady()); }
