/*
 * Finds an installed LV2 plug-in through a process-wide lilv world, instantiates it with a fixed
 * set of features and runs audio through it in bounded pieces. Load checks the required features
 * and the ports, fills in control values, instantiates, connects the lasting buffers, starts a
 * worker thread if one is wanted and activates, in that order. While running, the plug-in queues
 * work through a callback into one ring, the worker side drains it and queues answers in a second
 * ring, and the caller's side hands those back around the next run. The Impl object holds the
 * memory that the plug-in keeps pointers into, so it must stay at one address until the instance
 * is freed.
 */
#include "bench/lv2/Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>

namespace lmbench {

namespace {

// The lilv world, loaded once per process, and the URID map every plug-in shares. Plug-ins map
// URIs while they are instantiated (on the caller's thread), never while they run; the lock only
// keeps two hosts in two threads from meeting.
class World {
public:
    static World& Get() {
        static World world;
        return world;
    }

    // Takes the lilv lock itself, and the mutex is not recursive, so a caller must not already
    // hold LilvLock. The result is null for an unknown URI; otherwise it belongs to the world and
    // is not freed by the caller.
    const LilvPlugin* Find(const std::string& uri) {
        std::lock_guard<std::mutex> lock(mLilvLock);
        LilvNode* node = lilv_new_uri(mWorld, uri.c_str());
        const LilvPlugin* plugin =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(mWorld), node);
        lilv_node_free(node);
        return plugin;
    }
    LilvWorld* Lilv() { return mWorld; }
    std::mutex& LilvLock() { return mLilvLock; }

    // Ids are positions in mUris plus one, so 0 stays free to mean "no URID" as LV2 expects. The
    // first URI mapped gets 1 and Unmap(1) reads mUris[0]; mapping the same text again returns the
    // id it already has. Entries are not removed, which keeps ids valid for the life of the
    // process.
    LV2_URID Map(const char* uri) {
        std::lock_guard<std::mutex> lock(mUridLock);
        auto found = mIds.find(uri);
        if (found != mIds.end()) return found->second;
        mUris.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(mUris.size());
        mIds.emplace(mUris.back(), id);
        return id;
    }
    const char* Unmap(LV2_URID id) {
        std::lock_guard<std::mutex> lock(mUridLock);
        // The lower bound matters as much as the upper: id 0 would otherwise index mUris[-1].
        // Unknown ids give null.
        return id >= 1 && id <= mUris.size() ? mUris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map* MapFeature() { return &mMap; }
    LV2_URID_Unmap* UnmapFeature() { return &mUnmap; }

private:
    World() : mWorld(lilv_world_new()) {
        lilv_world_load_all(mWorld);
        // The C callbacks carry no state of their own, so the handle leads them back to this
        // object. That works because the one World is a static that does not move.
        mMap.handle = this;
        mMap.map = [](LV2_URID_Map_Handle h, const char* uri) {
            return static_cast<World*>(h)->Map(uri);
        };
        mUnmap.handle = this;
        mUnmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) {
            return static_cast<World*>(h)->Unmap(id);
        };
    }
    ~World() { lilv_world_free(mWorld); }

    LilvWorld* mWorld;
    std::mutex mLilvLock;
    // Separate from mLilvLock because Load holds that lock while the plug-in is instantiated, and
    // the plug-in may call Map from there. With one mutex for both, that call would block on a
    // lock its own thread holds.
    std::mutex mUridLock;
    std::deque<std::string> mUris;  // a deque: the texts handed out by Unmap never move
    std::unordered_map<std::string, LV2_URID> mIds;
    LV2_URID_Map mMap{};
    LV2_URID_Unmap mUnmap{};
};

// A single-producer, single-consumer ring of messages (a 32-bit size, then the bytes). Push and
// Pop neither allocate nor lock.
class MessageRing {
public:
    explicit MessageRing(size_t capacity) : mBytes(capacity) {}

    // Stores a whole message or nothing. Head and tail count bytes ever written and read and wrap
    // only when indexing, so head - tail is the fill level and the full capacity is usable. With
    // head 65530 in a 65536-byte ring, a 12-byte message puts its size at 65530 to 65533 and its
    // data at 65534, 65535 and 0 to 9, and head becomes 65546.
    bool Push(const void* data, uint32_t size) {
        const size_t head = mHead.load(std::memory_order_relaxed);
        // Acquire pairs with the release in Pop: the consumer has finished copying the bytes out
        // before they are counted as free and overwritten here.
        const size_t tail = mTail.load(std::memory_order_acquire);
        if (mBytes.size() - (head - tail) < sizeof(size) + size) return false;
        Copy(head, &size, sizeof(size));
        Copy(head + sizeof(size), data, size);
        // Publishing the head last, with release, makes the size and the data visible to the
        // consumer before it can see that a message exists.
        mHead.store(head + sizeof(size) + size, std::memory_order_release);
        return true;
    }
    // Into out (at least the ring's capacity); false when empty.
    bool Pop(uint8_t* out, uint32_t& size) {
        const size_t tail = mTail.load(std::memory_order_relaxed);
        // Equal counters mean an empty ring. A message of size 0 still moves the head by four
        // bytes, so it is delivered as a message and the return value, not size, tells the two
        // apart.
        if (mHead.load(std::memory_order_acquire) == tail) return false;
        Fetch(tail, &size, sizeof(size));
        Fetch(tail + sizeof(size), out, size);
        mTail.store(tail + sizeof(size) + size, std::memory_order_release);
        return true;
    }
    size_t Capacity() const { return mBytes.size(); }

private:
    void Copy(size_t at, const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) mBytes[(at + i) % mBytes.size()] = p[i];
    }
    void Fetch(size_t at, void* data, size_t n) const {
        auto* p = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) p[i] = mBytes[(at + i) % mBytes.size()];
    }

    std::vector<uint8_t> mBytes;
    std::atomic<size_t> mHead{0}, mTail{0};
};

// Also the size of both scratch buffers. A message takes four bytes for its size, so the largest
// one that Push accepts is 65532 bytes and fits into them.
constexpr size_t kRingBytes = 1 << 16;
constexpr uint32_t kAtomBytes = 1 << 14;

enum class PortKind { AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut, Unused };

// For control ports, value is the very memory the plug-in is connected to: it reads inputs from
// there and writes outputs there. The same holds for atom, so neither a Port nor its atom vector
// may move or be resized once Load has connected them.
struct Port {
    PortKind kind = PortKind::Unused;
    std::string symbol;
    float value = 0.0f;
    std::vector<uint64_t> atom;  // 8-byte aligned, as atoms must be
};

}  // namespace

// Lives on the heap and is handed over by pointer, never moved: the options, the schedule handle,
// the connected ports and the worker thread all refer to addresses inside it.
struct Lv2Plugin::Impl {
    Lv2Settings settings;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Port> ports;
    std::vector<uint32_t> audioIns, audioOuts, atomOuts;
    LV2_URID chunkType = 0;
    std::vector<std::string> required;

    // Features; their storage lives as long as the instance.
    int32_t minBlock = 1, maxBlock = 0, sequenceSize = kAtomBytes;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Worker_Schedule schedule{};
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{}, scheduleFeature{};
    std::vector<const LV2_Feature*> features;

    // The worker.
    const LV2_Worker_Interface* worker = nullptr;
    MessageRing requests{kRingBytes}, responses{kRingBytes};
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kRingBytes);      // the caller's side
    std::vector<uint8_t> workScratch = std::vector<uint8_t>(kRingBytes);  // the worker's side
    // Settle compares these two to learn whether work is outstanding. A request counts as
    // scheduled once it is in the ring and as worked once the plug-in's work call has returned.
    std::atomic<uint64_t> scheduled{0}, worked{0};
    std::counting_semaphore<> wake{0};
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The thread is joined first, because it may be inside the plug-in's work call, which uses the
    // instance freed below. The flag is set before the semaphore is released so that the woken
    // loop sees it; requests still queued at that point are dropped. If Load failed early there is
    // neither thread nor instance, and both steps are skipped.
    ~Impl() {
        if (thread.joinable()) {
            stopping.store(true);
            wake.release();
            thread.join();
        }
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                      const void* data) {
        auto* self = static_cast<Impl*>(h);
        // A full ring is reported to the plug-in and the request is not counted, so Settle does
        // not wait for work that was never queued.
        if (!self->requests.Push(data, size)) return LV2_WORKER_ERR_NO_SPACE;
        self->scheduled.fetch_add(1, std::memory_order_release);
        if (self->settings.worker == Lv2WorkerMode::Threaded) self->wake.release();
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Impl*>(h);
        return self->responses.Push(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    // On the worker's side (its thread, or the caller's in the synchronous mode).
    void DoWork() {
        uint32_t size = 0;
        // Drains the ring rather than taking one item, so one wake-up may serve several requests.
        // The later wake-ups then find the ring empty and do nothing.
        while (requests.Pop(workScratch.data(), size)) {
            if (worker && worker->work)
                worker->work(lilv_instance_get_handle(instance), &Impl::Respond, this, size,
                             workScratch.data());
            // Counted after work has returned, when its responses are already in the ring. Settle
            // relies on this: once the counts match, the responses are there to be delivered.
            worked.fetch_add(1, std::memory_order_release);
        }
    }
    void WorkerLoop() {
        for (;;) {
            wake.acquire();
            if (stopping.load()) return;
            DoWork();
        }
    }

    // On the caller's thread, between runs.
    bool DeliverResponses() {
        bool any = false;
        uint32_t size = 0;
        // The ring is emptied even if the plug-in has no work_response, so that unread responses
        // cannot fill it up. The result tells Settle whether a cycle took place that needs an
        // end_run.
        while (responses.Pop(scratch.data(), size)) {
            any = true;
            if (worker && worker->work_response)
                worker->work_response(lilv_instance_get_handle(instance), size, scratch.data());
        }
        return any;
    }

    void RunPiece(const float* const* inputs, float* const* outputs, uint32_t offset,
                  uint32_t frames) {
        // Audio ports are reconnected for each piece, since the address moves with the offset into
        // the caller's buffers. The const_cast is there because lilv takes a plain pointer for
        // inputs and outputs alike.
        for (size_t i = 0; i < audioIns.size(); ++i)
            lilv_instance_connect_port(instance, audioIns[i],
                                       const_cast<float*>(inputs[i] + offset));
        for (size_t i = 0; i < audioOuts.size(); ++i)
            lilv_instance_connect_port(instance, audioOuts[i], outputs[i] + offset);
        for (uint32_t index : atomOuts) {
            // An output sequence is handed over as an empty chunk of the whole capacity.
            auto* atom = reinterpret_cast<LV2_Atom*>(ports[index].atom.data());
            // Set again before each run, because the plug-in overwrites this header with that of
            // the sequence it writes. The size excludes the 8-byte header itself: 16384 - 8 =
            // 16376 bytes.
            atom->size = kAtomBytes - sizeof(LV2_Atom);
            atom->type = chunkType;
        }
        // Responses that the worker thread finished since the last run are handed over first, so
        // this run can already use them. After the run the synchronous mode does its work before
        // the second delivery, so its responses arrive within the same piece; end_run closes the
        // cycle.
        if (worker) DeliverResponses();
        lilv_instance_run(instance, frames);
        if (worker) {
            if (settings.worker == Lv2WorkerMode::Synchronous) DoWork();
            DeliverResponses();
            if (worker->end_run) worker->end_run(lilv_instance_get_handle(instance));
        }
    }
};

namespace {

bool Is(const LilvPlugin* plugin, const LilvPort* port, const char* classUri) {
    // Load calls this while it holds LilvLock, so the lock must not be taken here.
    LilvNode* node = lilv_new_uri(World::Get().Lilv(), classUri);
    const bool is = lilv_port_is_a(plugin, port, node);
    lilv_node_free(node);
    return is;
}

}  // namespace

bool Lv2Plugin::Installed(const std::string& uri) { return World::Get().Find(uri) != nullptr; }

bool Lv2Plugin::AddBundle(const std::string& directory) {
    World& world = World::Get();
    std::lock_guard<std::mutex> lock(world.LilvLock());
    const unsigned before = lilv_plugins_size(lilv_world_get_all_plugins(world.Lilv()));
    // The slash is added because a bundle URI names a directory and has to end in one.
    LilvNode* bundle = lilv_new_file_uri(world.Lilv(), nullptr, (directory + "/").c_str());
    lilv_world_load_bundle(world.Lilv(), bundle);
    lilv_node_free(bundle);
    // Judged by the number of plug-ins known, so a bundle that adds nothing new, such as one
    // loaded before, also gives false.
    return lilv_plugins_size(lilv_world_get_all_plugins(world.Lilv())) > before;
}

std::unique_ptr<Lv2Plugin> Lv2Plugin::Load(const std::string& uri, const Lv2Settings& settings,
                                           std::string& error) {
    World& world = World::Get();
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->plugin = world.Find(uri);
    if (!impl->plugin) {
        error = "LV2 plug-in not installed: " + uri;
        return nullptr;
    }
    // A maximum of 0 would keep the loop in Run from advancing, and the upper limit of 1048576
    // fits the int32_t option. Writing the rate test as a negated comparison rejects NaN as well
    // as zero and negative rates.
    if (settings.maxBlockLength == 0 || settings.maxBlockLength > (1u << 20) ||
        !(settings.sampleRate > 0)) {
        error = "unusable block length or sample rate for " + uri;
        return nullptr;
    }
    const LilvPlugin* plugin = impl->plugin;

    // The features this host offers, checked against what the plug-in requires.
    impl->maxBlock = static_cast<int32_t>(settings.maxBlockLength);
    impl->rate = static_cast<float>(settings.sampleRate);
    impl->chunkType = world.Map(LV2_ATOM__Chunk);
    const LV2_URID intType = world.Map(LV2_ATOM__Int), floatType = world.Map(LV2_ATOM__Float);
    // One size serves both types, as int32_t and float are four bytes each. The value is kept as a
    // pointer, so it must refer to a member of Impl and not to a local.
    auto option = [&](const char* key, LV2_URID type, const void* value) {
        impl->options.push_back(
            {LV2_OPTIONS_INSTANCE, 0, world.Map(key), sizeof(int32_t), type, value});
    };
    option(LV2_BUF_SIZE__minBlockLength, intType, &impl->minBlock);
    option(LV2_BUF_SIZE__maxBlockLength, intType, &impl->maxBlock);
    option(LV2_BUF_SIZE__nominalBlockLength, intType, &impl->maxBlock);
    option(LV2_BUF_SIZE__sequenceSize, intType, &impl->sequenceSize);
    option("http://lv2plug.in/ns/ext/parameters#sampleRate", floatType, &impl->rate);
    // The zeroed entry ends the list for the plug-in. It must be pushed before options.data() is
    // taken below, since a later push_back could move the array.
    impl->options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    impl->schedule = {impl.get(), &Impl::Schedule};
    impl->mapFeature = {LV2_URID__map, world.MapFeature()};
    impl->unmapFeature = {LV2_URID__unmap, world.UnmapFeature()};
    impl->optionsFeature = {LV2_OPTIONS__options, impl->options.data()};
    impl->boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    impl->scheduleFeature = {LV2_WORKER__schedule, &impl->schedule};
    impl->features = {&impl->mapFeature,     &impl->unmapFeature,    &impl->optionsFeature,
                      &impl->boundedFeature, &impl->scheduleFeature, nullptr};

    std::string missing;
    {
        // Held through the whole scan of features and ports. World::Map may be called meanwhile
        // because it uses the other mutex, but World::Find may not.
        std::lock_guard<std::mutex> lock(world.LilvLock());
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        LILV_FOREACH(nodes, i, required) {
            const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, i));
            impl->required.push_back(feature);
            const bool offered =
                std::any_of(impl->features.begin(), impl->features.end() - 1,
                            [&](const LV2_Feature* f) { return feature == f->URI; });
            if (!offered) missing += " " + feature;
        }
        lilv_nodes_free(required);

        // Ports: kinds, symbols and default values.
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(count), maxs(count), defaults(count);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
        impl->ports.resize(count);
        // The error text doubles as the stop flag: the first port that cannot be connected ends
        // the loop. The caller is therefore expected to pass error in empty.
        for (uint32_t p = 0; p < count && error.empty(); ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            Port& ours = impl->ports[p];
            ours.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            const bool input = Is(plugin, port, LV2_CORE__InputPort);
            if (Is(plugin, port, LV2_CORE__AudioPort)) {
                ours.kind = input ? PortKind::AudioIn : PortKind::AudioOut;
                (input ? impl->audioIns : impl->audioOuts).push_back(p);
            } else if (Is(plugin, port, LV2_CORE__ControlPort)) {
                ours.kind = input ? PortKind::ControlIn : PortKind::ControlOut;
                const float d = defaults[p];
                // lilv reports an undeclared range value as NaN. A port with no default and a
                // minimum of -20 starts at -20, and one with neither starts at 0.
                ours.value = std::isnan(d) ? (std::isnan(mins[p]) ? 0.0f : mins[p]) : d;
            } else if (Is(plugin, port, LV2_ATOM__AtomPort)) {
                ours.kind = input ? PortKind::AtomIn : PortKind::AtomOut;
                ours.atom.assign(kAtomBytes / sizeof(uint64_t), 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(ours.atom.data());
                // A sequence whose size covers just its body header holds no events, so an atom
                // input reads as "nothing happened". Output ports get their header anew in
                // RunPiece.
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                sequence->atom.type = world.Map(LV2_ATOM__Sequence);
                if (!input) impl->atomOuts.push_back(p);
            } else if (!Is(plugin, port, LV2_CORE__connectionOptional)) {
                error = "LV2 plug-in " + uri + ": cannot connect port '" + ours.symbol + "'";
            }
        }
    }
    if (!missing.empty()) {
        error = "LV2 plug-in " + uri + " requires features this host does not offer:" + missing;
        return nullptr;
    }
    if (!error.empty()) return nullptr;
    // Applied before the plug-in is instantiated, so the first run already sees the overrides. If
    // a symbol is listed twice, the later value wins.
    for (const auto& [symbol, value] : settings.controls) {
        auto port = std::find_if(impl->ports.begin(), impl->ports.end(), [&](const Port& p) {
            return p.kind == PortKind::ControlIn && p.symbol == symbol;
        });
        if (port == impl->ports.end()) {
            error = "LV2 plug-in " + uri + " has no control input '" + symbol + "'";
            return nullptr;
        }
        port->value = value;
    }

    {
        std::lock_guard<std::mutex> lock(world.LilvLock());
        impl->instance =
            lilv_plugin_instantiate(plugin, settings.sampleRate, impl->features.data());
    }
    if (!impl->instance) {
        error = "LV2 plug-in " + uri + " failed to instantiate";
        return nullptr;
    }
    // The plug-in's library stays loaded for the life of the process: plug-ins may keep threads
    // or static state beyond their instances, and the next instance finds it ready.
    {
        std::lock_guard<std::mutex> lock(world.LilvLock());
        const LilvNode* library = lilv_plugin_get_library_uri(plugin);
        // The string is allocated by lilv and so is released with lilv_free; it is null if the URI
        // is not a file URI.
        char* path = lilv_file_uri_parse(lilv_node_as_uri(library), nullptr);
        if (path) quillfen::platform::KeepLibraryLoaded(path);
        lilv_free(path);
    }
    // Null for a plug-in without a worker; RunPiece and Settle then skip the worker steps, and no
    // thread is started.
    impl->worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(impl->instance, LV2_WORKER__interface));
    for (uint32_t p = 0; p < impl->ports.size(); ++p) {
        Port& port = impl->ports[p];
        switch (port.kind) {
            case PortKind::ControlIn:
            case PortKind::ControlOut:
                lilv_instance_connect_port(impl->instance, p, &port.value);
                break;
            case PortKind::AtomIn:
            case PortKind::AtomOut:
                lilv_instance_connect_port(impl->instance, p, port.atom.data());
                break;
            default:
                break;  // audio ports are connected by each run; optional others stay null
        }
    }
    // Started only after instance and worker are set, since the loop reads both without a lock.
    // The raw pointer stays good when impl is moved into the Lv2Plugin, as only the owning pointer
    // moves.
    if (impl->worker && settings.worker == Lv2WorkerMode::Threaded)
        impl->thread = std::thread([raw = impl.get()] { raw->WorkerLoop(); });
    // Nothing returns between instantiation and this call, which is why the destructor can
    // deactivate any instance it finds.
    lilv_instance_activate(impl->instance);
    return std::unique_ptr<Lv2Plugin>(new Lv2Plugin(std::move(impl)));
}

Lv2Plugin::Lv2Plugin(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete Impl.
Lv2Plugin::~Lv2Plugin() = default;

uint32_t Lv2Plugin::AudioInputCount() const {
    return static_cast<uint32_t>(mImpl->audioIns.size());
}
uint32_t Lv2Plugin::AudioOutputCount() const {
    return static_cast<uint32_t>(mImpl->audioOuts.size());
}
const std::vector<std::string>& Lv2Plugin::RequiredFeatures() const { return mImpl->required; }
bool Lv2Plugin::HasWorker() const { return mImpl->worker != nullptr; }
uint64_t Lv2Plugin::WorkCount() const { return mImpl->worked.load(std::memory_order_acquire); }

bool Lv2Plugin::SetControl(const std::string& symbol, float value) {
    for (Port& port : mImpl->ports)
        if (port.kind == PortKind::ControlIn && port.symbol == symbol) {
            // Writes straight into the connected memory, so the plug-in sees the value at its next
            // run without being reconnected.
            port.value = value;
            return true;
        }
    return false;
}

float Lv2Plugin::Control(const std::string& symbol) const {
    for (const Port& port : mImpl->ports)
        if ((port.kind == PortKind::ControlIn || port.kind == PortKind::ControlOut) &&
            port.symbol == symbol)
            return port.value;
    return std::numeric_limits<float>::quiet_NaN();
}

void Lv2Plugin::Run(const float* const* inputs, float* const* outputs, uint32_t frames) {
    const uint32_t most = mImpl->settings.maxBlockLength;
    // With a maximum of 64, a block of 150 frames runs as 64, 64 and 22 at offsets 0, 64 and 128.
    // A block of 0 frames does nothing at all, not even deliver responses.
    for (uint32_t done = 0; done < frames; done += most)
        mImpl->RunPiece(inputs, outputs, done, std::min(most, frames - done));
}

bool Lv2Plugin::Settle(int timeoutMs) {
    Impl& impl = *mImpl;
    if (!impl.worker) return true;
    // Nobody else drains the requests in this mode, so any still queued, such as those made while
    // responses were being delivered, are run here; otherwise the wait below would last until the
    // timeout.
    if (impl.settings.worker == Lv2WorkerMode::Synchronous) impl.DoWork();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (impl.worked.load(std::memory_order_acquire) <
           impl.scheduled.load(std::memory_order_acquire)) {
        // The counts are compared before the clock, so finished work succeeds even with a timeout
        // of 0. After a timeout, responses stay in the ring and are delivered by a later Run or
        // Settle.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    // Unlike RunPiece, this calls end_run only if a response was delivered, so settling an idle
    // plug-in does not reach it.
    if (impl.DeliverResponses() && impl.worker->end_run)
        impl.worker->end_run(lilv_instance_get_handle(impl.instance));
    return true;
}

}  // namespace lmbench
