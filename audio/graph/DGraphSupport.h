#pragma once
// What the bay graph uses of the core runtime (nodes, messages, loopers), the DSP buffers and
// the parameter nodes. Each comes from its own library; until a library provides it, the graph
// builds against the narrow stand-in below, which offers only what the bays call.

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

#if __has_include("core/DLooper.h")
#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DNode.h"
#define LM_GRAPH_CORE_STANDIN 0
#else
#define LM_GRAPH_CORE_STANDIN 1
namespace quillfen {

class DNode;
class DLooper;

// Stand-in message: a command code and named typed items.
class DMessage {
public:
    explicit DMessage(long what = 0) : mWhat(what) {}
    long What() const { return mWhat; }
    void AddString(const DString& key, const DString& value) { mItems[key] = value; }
    void AddFloat(const DString& key, float value) { mItems[key] = value; }
    void AddInt(const DString& key, int32_t value) { mItems[key] = value; }
    void AddNode(const DString& key, DNode* value) { mItems[key] = value; }
    bool FindString(const DString& key, DString& out) const { return Find(key, out); }
    bool FindFloat(const DString& key, float& out) const { return Find(key, out); }
    bool FindInt(const DString& key, int32_t& out) const { return Find(key, out); }
    bool FindNode(const DString& key, DNode*& out) const { return Find(key, out); }
    bool HasItem(const DString& key) const { return mItems.count(key) != 0; }

private:
    template <class T>
    bool Find(const DString& key, T& out) const {
        auto it = mItems.find(key);
        if (it == mItems.end() || !std::holds_alternative<T>(it->second)) return false;
        out = std::get<T>(it->second);
        return true;
    }
    long mWhat;
    std::map<DString, std::variant<DString, float, int32_t, DNode*>> mItems;
};
using DMessagePtr = std::shared_ptr<DMessage>;

// Stand-in node: name, parent, children, looper and a message handler.
class DNode {
public:
    DNode(const DString& name, const DString& className) : mName(name), mClassName(className) {}
    virtual ~DNode() = default;
    DNode(const DNode&) = delete;
    DNode& operator=(const DNode&) = delete;

    const DString& Name() const { return mName; }
    const DString& ClassName() const { return mClassName; }
    DNode* Parent() const { return mParent; }
    DLooper* Looper() const { return mLooper; }
    virtual void SetLooper(DLooper* looper) {
        mLooper = looper;
        for (DNode* c : mChildren) c->SetLooper(looper);
    }
    virtual void AddChild(DNode* child) {
        mChildren.push_back(child);
        child->mParent = this;
        child->SetLooper(mLooper);
    }
    virtual void RemoveChild(DNode* child) {
        for (auto it = mChildren.begin(); it != mChildren.end(); ++it) {
            if (*it == child) {
                mChildren.erase(it);
                child->mParent = nullptr;
                child->SetLooper(nullptr);
                return;
            }
        }
    }
    DNode* FindChild(const DString& name) const {
        for (DNode* c : mChildren)
            if (c->Name() == name) return c;
        return nullptr;
    }
    size_t CountChildren() const { return mChildren.size(); }
    virtual void Handle(const DMessagePtr&) {}
    void PostMessage(DNode* target, const DMessagePtr& message);

private:
    DString mName;
    DString mClassName;
    DNode* mParent = nullptr;
    DLooper* mLooper = nullptr;
    std::vector<DNode*> mChildren;
};

// Stand-in looper: a queue of (target, message) drained by its own thread, or by an outside
// caller when externally driven; handled at once on the poster's thread when neither.
class DLooper : public DNode {
public:
    explicit DLooper(const DString& name) : DNode(name, "DLooper") { DNode::SetLooper(this); }
    ~DLooper() override {
        Quit(true);
        if (mThread.joinable()) mThread.join();
    }
    void SetLooper(DLooper*) override {}
    void Post(DNode* target, const DMessagePtr& message) {
        if (IsRunning()) {
            std::lock_guard guard(mQueueLock);
            mQueue.emplace_back(target, message);
            return;
        }
        if (target) target->Handle(message);
    }
    bool IsRunning() const { return mExternallyDriven || mRunning; }
    void SetExternallyDriven(bool on) { mExternallyDriven = on; }
    bool IsExternallyDriven() const { return mExternallyDriven; }
    void Run() {
        if (mThread.joinable()) mThread.join();
        mRunning = true;
        mDiscard = false;
        mThread = std::thread([this] {
            while (mRunning) {
                DispatchQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void Quit(bool discard) {
        if (!mRunning) return;
        mDiscard = discard;
        mRunning = false;
    }
    void WaitForThread(int64_t) {
        if (mThread.joinable()) mThread.join();
    }
    void DispatchQueue() {
        while (!mDiscard) {
            std::pair<DNode*, DMessagePtr> entry;
            {
                std::lock_guard guard(mQueueLock);
                if (mQueue.empty()) return;
                entry = std::move(mQueue.front());
                mQueue.pop_front();
            }
            if (entry.first) entry.first->Handle(entry.second);
        }
    }
    std::recursive_mutex& QueueLock() { return mQueueLock; }

private:
    std::recursive_mutex mQueueLock;
    std::deque<std::pair<DNode*, DMessagePtr>> mQueue;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mDiscard{false};
    std::atomic<bool> mExternallyDriven{false};
    std::thread mThread;
};

inline void DNode::PostMessage(DNode* target, const DMessagePtr& message) {
    if (!target) return;
    DLooper* looper = target->Looper() ? target->Looper() : mLooper;
    if (looper) looper->Post(target, message);
}

}  // namespace quillfen
#endif

#if __has_include("dsp/TBuffer.h")
#include "dsp/TBuffer.h"
#define LM_GRAPH_DSP_STANDIN 0
#else
#define LM_GRAPH_DSP_STANDIN 1
namespace TDSP {
// Stand-in sample buffer: one channel of floats with a rate.
class TBuffer {
public:
    TBuffer(uint32_t size, float rate, const char* name) : mSamples(size), mRate(rate), mName(name) {}
    virtual ~TBuffer() = default;
    uint32_t Size() const { return uint32_t(mSamples.size()); }
    float* Data() { return mSamples.data(); }
    const float* Data() const { return mSamples.data(); }
    float SamplingRate() const { return mRate; }
    void Zero() { std::fill(mSamples.begin(), mSamples.end(), 0.0f); }
    void Zero(uint32_t start, uint32_t end) {
        for (uint32_t i = start; i < end && i < Size(); ++i) mSamples[i] = 0.0f;
    }
    void Set(float v) { std::fill(mSamples.begin(), mSamples.end(), v); }
    void Copy(const float* samples, uint32_t count) { std::copy_n(samples, count, mSamples.begin()); }
    void ToFloat(float* out, uint32_t count) const { std::copy_n(mSamples.begin(), count, out); }
    void Add(const TBuffer& a) {
        for (uint32_t i = 0; i < Size(); ++i) mSamples[i] += a.mSamples[i];
    }
    void Multiply(const TBuffer& a) {
        for (uint32_t i = 0; i < Size(); ++i) mSamples[i] *= a.mSamples[i];
    }
    void Multiply(const TBuffer& a, float x) {
        for (uint32_t i = 0; i < Size(); ++i) mSamples[i] = a.mSamples[i] * x;
    }
    void Multiply(const TBuffer& a, const TBuffer& b) {
        for (uint32_t i = 0; i < Size(); ++i) mSamples[i] = a.mSamples[i] * b.mSamples[i];
    }
    float MaxAbs() const {
        float m = mSamples.empty() ? 0.0f : std::fabs(mSamples[0]);
        for (float s : mSamples) m = std::max(m, std::fabs(s));
        return m;
    }

private:
    std::vector<float> mSamples;
    float mRate;
    quillfen::DString mName;
};
inline TBuffer* CreateTBuffer(uint32_t size, float rate, const char* name) { return new TBuffer(size, rate, name); }
}  // namespace TDSP
#endif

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
