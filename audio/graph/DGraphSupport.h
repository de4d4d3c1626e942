#pragma once
// What the bay graph uses of the core runtime (nodes, messages, loopers), the DSP buffers, the
// parameter nodes and the transport. Until the parameter nodes and the transport watcher are
// part of this library, the graph builds against the narrow stand-ins below, which offer only
// what the bays call.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "core/DException.h"
#include "core/DString.h"

#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DNode.h"
#include "dsp/TBuffer.h"

#if __has_include("audio/graph/DControlFloatNode.h")
#include "audio/graph/DControlFloatNode.h"
#define LM_GRAPH_PARAM_STANDIN 0
#else
#define LM_GRAPH_PARAM_STANDIN 1
namespace quillfen {
// Stand-in parameter node: a float value clamped to its range; readers on other threads read it
// without a lock.
class DControlFloatNode : public DNode {
public:
    DControlFloatNode(const DString& name, float minimum, float maximum, float defaultValue, const DString& units,
                      bool pooled, bool alwaysNotify = false)
        : DNode(name, "DControlFloatNode"), mMin(minimum), mMax(maximum), mValue(defaultValue), mUnits(units) {}
    virtual void SetValue(float value) { mValue = std::min(mMax, std::max(mMin, value)); }
    float Value() const { return mValue; }
    float Min() const { return mMin; }
    float Max() const { return mMax; }
    const DString& Units() const { return mUnits; }

private:
    float mMin, mMax;
    std::atomic<float> mValue;
    DString mUnits;
};
}  // namespace quillfen
#endif

#if __has_include("audio/graph/DTransportWatcher.h")
#include "audio/graph/DTransportNode.h"
#include "audio/graph/DTransportWatcher.h"
#define LM_GRAPH_TRANSPORT_STANDIN 0
#else
#define LM_GRAPH_TRANSPORT_STANDIN 1
namespace quillfen {
// Stand-in transport: a sample position that advances while not stopped.
class DTransportNode : public DNode {
public:
    explicit DTransportNode(const DString& name) : DNode(name, "DTransportNode") {}
    bool IsStopped() const { return mStopped; }
    void SetStopped(bool stopped) { mStopped = stopped; }
    void Advance(int frames) { mSamplePosition += frames; }
    int64_t SamplePosition() const { return mSamplePosition; }

private:
    bool mStopped = true;
    int64_t mSamplePosition = 0;
};

class DTransportWatcher {
public:
    virtual ~DTransportWatcher() = default;
    DTransportNode* Transport() const { return mTransport; }
    void SetTransport(DTransportNode* transport) {
        mTransport = transport;
        TransportChanged();
    }
    virtual void TransportChanged() {}
    virtual void Stopped() {}

protected:
    DTransportNode* mTransport = nullptr;
};
}  // namespace quillfen
#endif
