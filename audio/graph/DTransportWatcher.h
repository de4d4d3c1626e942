#pragma once
// Followers of a transport: a second base class that remembers one transport and turns its value
// notices into named events. The owner is a node registered as a target of the transport and
// hands every notice it receives to HandleTransportMessage. DTempoSyncer is the lighter form for
// owners that need only the tempo and the time-signature denominator.
//
// Threads: events run on the thread that handles the owner's messages.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/DNode.h"

namespace quillfen {

class DTransportNode;
class DControlIntNode;

// Whether the observer is still among the source's targets. A node that is deleted leaves the
// source lists of its observers, so a true answer also means the source is still alive.
bool Observes(const DNode* observer, const DNode* source);

class DTransportWatcher {
public:
    DTransportWatcher() = default;
    virtual ~DTransportWatcher() = default;

    virtual void TransportChanged() {}
    virtual void TransportLocked() {}
    virtual void TransportUnlocked() {}
    virtual void TempoChanged(int64_t tempo) {}
    virtual void TimeSignatureChanged(int64_t numerator, int64_t denominator) {}
    virtual void LengthChanged(int64_t bars) {}
    virtual void PositionChanged(int64_t ticks) {}
    virtual void Stopped() {}
    virtual void Playing() {}
    virtual void Recording() {}
    virtual void Armed() {}
    virtual void Seeking() {}
    virtual void LoopModeChanged(bool on) {}
    // The graph the transport runs in took a device's rate: lengths in samples change with it.
    virtual void SampleRateChanged(float rate) {}

    DTransportNode* Transport() const { return mTransport.load(std::memory_order_acquire); }
    // Remembers the transport without registering anyone as its target.
    void SetTransport(DTransportNode* transport);
    // Moves the observer from the old transport's targets to the new one's.
    void Attach(DNode* observer, DTransportNode* transport);
    void HandleTransportMessage(const DMessage& message);
    // The transport was moved in the node tree (a riff hung under the root): the keys follow on
    // the thread that moved it, before the next notice is decoded on the audio thread.
    void TransportPathChanged() { UpdateKeys(Transport()); }

private:
    enum Key {
        kPosition,
        kLock,
        kTempo,
        kNumerator,
        kDenominator,
        kLength,
        kMode,
        kLoopMode,
        kSampleRate,
        kKeyCount
    };
    // The item names under one transport path. A table is never changed once published: the
    // song player switches transports on its control looper while the audio thread decodes the
    // notices of the one it watched, so a switch publishes another table instead of rewriting
    // the names under the reader. Tables live as long as the watcher (one per path it followed).
    struct KeyTable {
        DString base;
        DString keys[kKeyCount];
    };
    // Publishes the table of the transport's path, made here when it is new: off the audio
    // thread, so that decoding there builds no strings.
    void UpdateKeys(DTransportNode* transport);

    // Attached by a looper while the audio thread may read it (a mixer advancing its transport).
    std::atomic<DTransportNode*> mTransport{nullptr};
    std::atomic<const KeyTable*> mKeys{nullptr};
    std::mutex mTablesLock;
    std::vector<std::unique_ptr<KeyTable>> mTables;
};

class DTempoSyncer {
public:
    DTempoSyncer() = default;
    DTempoSyncer(const DTempoSyncer&) = delete;
    DTempoSyncer& operator=(const DTempoSyncer&) = delete;
    virtual ~DTempoSyncer();

    virtual void TempoChanged(int64_t tempo, int64_t denominator) {}

    void Attach(DNode* observer, DTransportNode* transport);
    int64_t Tempo() const;
    int64_t Denominator() const;
    void HandleTempoMessage(const DMessage& message);
    static float MilliBpmToBpm(int64_t tempo) { return static_cast<float>(tempo) * 0.001f; }

private:
    void Detach();

    DControlIntNode* mTempoNode = nullptr;
    DControlIntNode* mDenominatorNode = nullptr;
    DNode* mObserver = nullptr;
};

}  // namespace quillfen
