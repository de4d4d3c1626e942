// A probe plug-in for the host's tests: it requires the features the reference plug-ins require,
// reports what the options said, and round-trips a value through the worker so the tests can see
// when work ran and when its response arrived.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <new>

namespace {

// Passes its input through to its output and publishes five diagnostic values on control ports.
// Instantiate reads the host's features and options once and stores the results in Probe, from
// which Run copies them to the ports on each call. A changed trigger travels from Run through
// schedule_work to Work, and WorkResponse brings the result back into the answer field. The ports
// must be connected before the first Run, which dereferences them directly.
enum Port { kTrigger, kAnswer, kSeenInRun, kMaxBlock, kRate, kEndRuns, kIn, kOut, kPortCount };

struct Probe {
    float* ports[kPortCount] = {};
    LV2_Worker_Schedule* schedule = nullptr;
    // lastTrigger starts at 0, so a first trigger of 0 schedules nothing. maxBlock and rate stay 0
    // if their option is absent or has another type.
    float lastTrigger = 0.0f, answer = 0.0f, maxBlock = 0.0f, rate = 0.0f, endRuns = 0.0f;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*,
                       const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    bool bounded = false;
    // The feature array ends with a null pointer; a null array counts as empty.
    for (int i = 0; features && features[i]; ++i) {
        const char* uri = features[i]->URI;
        if (!std::strcmp(uri, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
        if (!std::strcmp(uri, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        if (!std::strcmp(uri, LV2_WORKER__schedule))
            schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        if (!std::strcmp(uri, LV2_BUF_SIZE__boundedBlockLength)) bounded = true;
    }
    // In LV2 a null handle means that instantiation failed, so a host lacking one of the four
    // features gets no plug-in.
    if (!map || !options || !schedule || !bounded) return nullptr;
    auto* probe = new (std::nothrow) Probe;
    if (!probe) return nullptr;
    probe->schedule = schedule;
    const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID rate = map->map(map->handle, "http://lv2plug.in/ns/ext/parameters#sampleRate");
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    // An option with key 0 ends the array.
    for (const LV2_Options_Option* o = options; o->key; ++o) {
        // The value is an untyped pointer, so the type is compared before the cast.
        if (o->key == maxBlock && o->type == intType)
            probe->maxBlock = float(*static_cast<const int32_t*>(o->value));
        if (o->key == rate && o->type == floatType)
            probe->rate = *static_cast<const float*>(o->value);
    }
    return probe;
}

void Connect(LV2_Handle h, uint32_t port, void* data) {
    if (port < kPortCount) static_cast<Probe*>(h)->ports[port] = static_cast<float*>(data);
}

void Run(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<Probe*>(h);
    const float trigger = *p->ports[kTrigger];
    // Only a change schedules work: triggers 0, 3, 3 make one request, whose answer is 6.
    if (trigger != p->lastTrigger) {
        p->lastTrigger = trigger;
        p->schedule->schedule_work(p->schedule->handle, sizeof(float), &trigger);
    }
    *p->ports[kSeenInRun] = p->answer;
    *p->ports[kAnswer] = p->answer;
    *p->ports[kMaxBlock] = p->maxBlock;
    *p->ports[kRate] = p->rate;
    *p->ports[kEndRuns] = p->endRuns;
    // Each sample is read before the same index is written, so this also works when both ports
    // share one buffer.
    for (uint32_t i = 0; i < frames; ++i) p->ports[kOut][i] = p->ports[kIn][i];
}

// The work doubles the value; the response brings it back to the plug-in.
LV2_Worker_Status Work(LV2_Handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    // Work leaves the instance handle unused, so it shares no Probe state with Run.
    if (size != sizeof(float)) return LV2_WORKER_ERR_UNKNOWN;
    const float doubled = 2.0f * *static_cast<const float*>(data);
    return respond(handle, sizeof(float), &doubled);
}

// Writes kAnswer at once but leaves kSeenInRun alone. After a response that follows Run, the two
// ports differ until the next Run, which shows the response's timing.
LV2_Worker_Status WorkResponse(LV2_Handle h, uint32_t size, const void* data) {
    auto* p = static_cast<Probe*>(h);
    if (size != sizeof(float)) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&p->answer, data, sizeof(float));
    *p->ports[kAnswer] = p->answer;
    return LV2_WORKER_SUCCESS;
}

// The count is published here and again by Run, so it survives a port being reconnected.
LV2_Worker_Status EndRun(LV2_Handle h) {
    auto* p = static_cast<Probe*>(h);
    *p->ports[kEndRuns] = ++p->endRuns;
    return LV2_WORKER_SUCCESS;
}

const void* ExtensionData(const char* uri) {
    // Static, because the host keeps using the returned pointer after this call.
    static const LV2_Worker_Interface worker = {Work, WorkResponse, EndRun};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

void Cleanup(LV2_Handle h) { delete static_cast<Probe*>(h); }

// The two null entries are activate and deactivate, which LV2 lets a plug-in omit.
const LV2_Descriptor kDescriptor = {"urn:lutemill:test:lv2probe",
                                    Instantiate,
                                    Connect,
                                    nullptr,
                                    Run,
                                    nullptr,
                                    Cleanup,
                                    ExtensionData};

}  // namespace

// Hosts count up from 0 until they get null, so index 1 ends the list.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
