#pragma once
// A small LV2 host for the side-by-side benchmarks: it loads one plug-in by URI through lilv,
// offers the features that effect plug-ins commonly require (URID map and unmap, options with
// the block lengths and sample rate, bounded block length, the worker), connects every port
// (control inputs start at the plug-in's defaults, overridden by symbol) and runs blocks.
//
// Threads: one caller (the "audio" thread) loads, runs, reads and sets controls, and settles a
// plug-in; nothing else may touch it meanwhile. In the threaded worker mode a worker thread of
// the plug-in's own runs the scheduled work; requests and responses pass through lock-free
// single-producer rings, and responses reach the plug-in only on the caller's thread, between
// runs. In the synchronous mode the work runs on the caller's thread right after the run that
// scheduled it. Run allocates nothing and takes no lock (the plug-in itself may).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lmbench {

enum class Lv2WorkerMode { Threaded, Synchronous };

struct Lv2Settings {
    double sampleRate = 48000.0;
    uint32_t maxBlockLength = 64;  // Run cuts longer blocks into pieces of at most this length
    Lv2WorkerMode worker = Lv2WorkerMode::Threaded;
    std::vector<std::pair<std::string, float>> controls;  // control inputs by symbol
};

class Lv2Plugin {
public:
    // Null with a reason in error when the plug-in is not installed, requires a feature this host
    // does not offer, has a port it cannot connect, names an unknown control, or fails to start.
    static std::unique_ptr<Lv2Plugin> Load(const std::string& uri, const Lv2Settings& settings,
                                           std::string& error);
    // True when the plug-in is installed (the world is searched once per process).
    static bool Installed(const std::string& uri);
    // Adds a bundle that lies outside the LV2 search path; false when it holds no plug-in.
    static bool AddBundle(const std::string& directory);

    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    uint32_t AudioInputCount() const;
    uint32_t AudioOutputCount() const;
    // The feature URIs the plug-in declares as required (all of them offered, or Load failed).
    const std::vector<std::string>& RequiredFeatures() const;
    bool HasWorker() const;

    // Control inputs only; false for an unknown symbol.
    bool SetControl(const std::string& symbol, float value);
    // Control inputs and outputs; NaN for an unknown symbol.
    float Control(const std::string& symbol) const;

    // inputs[AudioInputCount()], outputs[AudioOutputCount()], each of frames samples. Responses
    // to earlier work are delivered before the plug-in runs; synchronous work follows the run.
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames);
    // Waits (up to timeoutMs) until every scheduled work item has run, then delivers the
    // responses. True when nothing is left outstanding.
    bool Settle(int timeoutMs = 5000);
    // Work items the worker has run so far.
    uint64_t WorkCount() const;

private:
    struct Impl;
    explicit Lv2Plugin(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace lmbench
