/*
 * Turns the value notices of one transport into calls of a watcher's virtual events. A transport
 * is remembered first by SetTransport or Attach, which also publish a table of item names built
 * from its path. HandleTransportMessage then looks those names up in each notice it is handed. The
 * transport and the table are atomics shared between the threads that switch transports and the
 * one that decodes. DTempoSyncer does the same for two value nodes, reading their paths directly
 * and keeping no table.
 */
#include "audio/graph/DTransportWatcher.h"

#include <algorithm>
#include <vector>

#include "audio/graph/DTransportNode.h"
#include "core/DLooper.h"

namespace quillfen {

// Just the observer is dereferenced. The source is compared as an address, so a pointer to a node
// already deleted may be passed.
bool Observes(const DNode* observer, const DNode* source) {
    if (!observer || !source) return false;
    const std::vector<DNode*> sources = observer->Sources();
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// The keys are built here, off the audio thread, so that the first notice decoded there finds
// them ready.
void DTransportWatcher::SetTransport(DTransportNode* transport) {
    if (transport) {
        UpdateKeys(transport);
        mTransport.store(transport, std::memory_order_release);
    } else {
        // The key table stays published; HandleTransportMessage tests the transport first and
        // returns before it looks at any key.
        mTransport.store(nullptr, std::memory_order_release);
    }
    TransportChanged();
}

void DTransportWatcher::Attach(DNode* observer, DTransportNode* transport) {
    DTransportNode* old = Transport();
    if (Observes(observer, old)) old->RemoveTarget(observer);
    // The names first: the audio thread may decode a notice of the new transport at once.
    if (transport) UpdateKeys(transport);
    mTransport.store(transport, std::memory_order_release);
    // The target is added after the store, so a notice arriving at once is decoded against the new
    // transport rather than the old one.
    if (transport && observer) transport->AddTarget(observer);
    TransportChanged();
}

void DTransportWatcher::UpdateKeys(DTransportNode* transport) {
    if (!transport) return;
    const DString& base = transport->Path();
    const KeyTable* current = mKeys.load(std::memory_order_acquire);
    if (current && current->base == base) return;
    // Only the threads that attach and move transports get here; the audio thread finds the
    // table published already and only reads it.
    std::lock_guard<std::mutex> guard(mTablesLock);
    // A path followed before gets its old table back, so switching to and fro between two riffs
    // makes two tables, not one per switch.
    for (const auto& table : mTables) {
        if (table->base == base) {
            mKeys.store(table.get(), std::memory_order_release);
            return;
        }
    }
    // Indexed by Key: the suffixes must stand in the order of that enum, or notices are decoded as
    // the wrong value.
    static const char* const kSuffixes[kKeyCount] = {
        ".position", ".ttllock", ".tempo",    ".timesignumerator", ".timesigdenominator",
        ".length",   ".mode",    ".loopmode", ".samplerate"};
    auto table = std::make_unique<KeyTable>();
    table->base = base;
    for (int i = 0; i < kKeyCount; ++i) table->keys[i] = base + kSuffixes[i];
    mKeys.store(table.get(), std::memory_order_release);
    // Moving the unique_ptr does not move the table, so the address published above stays valid,
    // also when the vector grows.
    mTables.push_back(std::move(table));
}

void DTransportWatcher::HandleTransportMessage(const DMessage& message) {
    DTransportNode* transport = Transport();
    if (!transport) return;
    // A path that changed unannounced is followed here, never on the audio thread, which must
    // neither lock nor allocate.
    if (!DLooper::IsRealtimeThread()) UpdateKeys(transport);
    const KeyTable* table = mKeys.load(std::memory_order_acquire);
    if (!table) return;
    const DString* keys = table->keys;
    int64_t number = 0;
    int64_t other = 0;
    DString text;

    if (message.FindInt64(keys[kPosition], number)) PositionChanged(number);
    if (message.FindString(keys[kLock], text)) {
        if (text == "Locked")
            TransportLocked();
        else if (text == "Unlocked")
            TransportUnlocked();
    }
    if (message.FindInt64(keys[kTempo], number)) TempoChanged(number);
    if (message.FindInt64(keys[kNumerator], number)) {
        // A notice with numerator 3 alone reports (3, 0), so overrides must cope with a 0. One
        // that carries 3 and 8 reports (3, 8) twice, here and in the branch below.
        other = 0;
        message.FindInt64(keys[kDenominator], other);
        TimeSignatureChanged(number, other);
    }
    if (message.FindInt64(keys[kDenominator], number)) {
        other = 0;
        message.FindInt64(keys[kNumerator], other);
        TimeSignatureChanged(other, number);
    }
    if (message.FindInt64(keys[kLength], number)) LengthChanged(number);
    if (message.FindString(keys[kMode], text)) {
        if (text == "Stop")
            Stopped();
        else if (text == "Play")
            Playing();
        else if (text == "Record")
            Recording();
        else if (text == "Armed")
            Armed();
        else if (text == "Seek")
            Seeking();
    }
    if (message.FindString(keys[kLoopMode], text)) LoopModeChanged(text == "on");
    float rate = 0.0f;
    if (message.FindFloat(keys[kSampleRate], rate)) SampleRateChanged(rate);
}

DTempoSyncer::~DTempoSyncer() { Detach(); }

void DTempoSyncer::Detach() {
    // The transport may have gone before the observer; only a node still observed is alive.
    if (Observes(mObserver, mTempoNode)) mTempoNode->RemoveTarget(mObserver);
    if (Observes(mObserver, mDenominatorNode)) mDenominatorNode->RemoveTarget(mObserver);
    // Cleared even when nothing was removed, so a second Detach, as from the destructor, does
    // nothing.
    mTempoNode = nullptr;
    mDenominatorNode = nullptr;
    mObserver = nullptr;
}

void DTempoSyncer::Attach(DNode* observer, DTransportNode* transport) {
    Detach();
    mObserver = observer;
    if (!transport) return;
    mTempoNode = &transport->TempoNode();
    mDenominatorNode = &transport->DenominatorNode();
    if (mObserver) {
        mTempoNode->AddTarget(mObserver);
        mDenominatorNode->AddTarget(mObserver);
    }
}

// Tempo counts thousandths of a BPM: without a transport this is 120 BPM, and Denominator gives 4.
int64_t DTempoSyncer::Tempo() const { return mTempoNode ? mTempoNode->Value() : 120000; }

int64_t DTempoSyncer::Denominator() const {
    return mDenominatorNode ? mDenominatorNode->Value() : 4;
}

void DTempoSyncer::HandleTempoMessage(const DMessage& message) {
    if (!mTempoNode) return;
    int64_t value = 0;
    // The changed value comes from the message and the other from its node. A message with both
    // raises two events.
    if (message.FindInt64(mTempoNode->Path(), value)) TempoChanged(value, Denominator());
    if (mDenominatorNode && message.FindInt64(mDenominatorNode->Path(), value))
        TempoChanged(Tempo(), value);
}

}  // namespace quillfen
