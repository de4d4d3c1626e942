#include "audio/graph/DTransportWatcher.h"

#include <algorithm>
#include <vector>

#include "audio/graph/DTransportNode.h"

namespace quillfen {

bool Observes(const DNode* observer, const DNode* source) {
    if (!observer || !source) return false;
    const std::vector<DNode*> sources = observer->Sources();
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// The keys are built here, off the audio thread, so that the first notice decoded there finds
// them ready.
void DTransportWatcher::SetTransport(DTransportNode* transport) {
    if (transport) {
        mTransport.store(transport, std::memory_order_release);
        UpdateKeys();
    } else {
        mTransport.store(nullptr, std::memory_order_release);
    }
    TransportChanged();
}

void DTransportWatcher::Attach(DNode* observer, DTransportNode* transport) {
    DTransportNode* old = Transport();
    if (Observes(observer, old)) old->RemoveTarget(observer);
    mTransport.store(transport, std::memory_order_release);
    if (transport) UpdateKeys();
    if (transport && observer) transport->AddTarget(observer);
    TransportChanged();
}

void DTransportWatcher::UpdateKeys() {
    const DString& base = Transport()->Path();
    if (base == mKeyBase && !mKeys[kPosition].empty()) return;
    mKeyBase = base;
    static const char* const kSuffixes[kKeyCount] = {
        ".position", ".ttllock", ".tempo",    ".timesignumerator", ".timesigdenominator",
        ".length",   ".mode",    ".loopmode", ".samplerate"};
    for (int i = 0; i < kKeyCount; ++i) mKeys[i] = base + kSuffixes[i];
}

void DTransportWatcher::HandleTransportMessage(const DMessage& message) {
    if (!Transport()) return;
    UpdateKeys();
    int64_t number = 0;
    int64_t other = 0;
    DString text;

    if (message.FindInt64(mKeys[kPosition], number)) PositionChanged(number);
    if (message.FindString(mKeys[kLock], text)) {
        if (text == "Locked")
            TransportLocked();
        else if (text == "Unlocked")
            TransportUnlocked();
    }
    if (message.FindInt64(mKeys[kTempo], number)) TempoChanged(number);
    if (message.FindInt64(mKeys[kNumerator], number)) {
        other = 0;
        message.FindInt64(mKeys[kDenominator], other);
        TimeSignatureChanged(number, other);
    }
    if (message.FindInt64(mKeys[kDenominator], number)) {
        other = 0;
        message.FindInt64(mKeys[kNumerator], other);
        TimeSignatureChanged(other, number);
    }
    if (message.FindInt64(mKeys[kLength], number)) LengthChanged(number);
    if (message.FindString(mKeys[kMode], text)) {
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
    if (message.FindString(mKeys[kLoopMode], text)) LoopModeChanged(text == "on");
    float rate = 0.0f;
    if (message.FindFloat(mKeys[kSampleRate], rate)) SampleRateChanged(rate);
}

DTempoSyncer::~DTempoSyncer() { Detach(); }

void DTempoSyncer::Detach() {
    // The transport may have gone before the observer; only a node still observed is alive.
    if (Observes(mObserver, mTempoNode)) mTempoNode->RemoveTarget(mObserver);
    if (Observes(mObserver, mDenominatorNode)) mDenominatorNode->RemoveTarget(mObserver);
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

int64_t DTempoSyncer::Tempo() const { return mTempoNode ? mTempoNode->Value() : 120000; }

int64_t DTempoSyncer::Denominator() const {
    return mDenominatorNode ? mDenominatorNode->Value() : 4;
}

void DTempoSyncer::HandleTempoMessage(const DMessage& message) {
    if (!mTempoNode) return;
    int64_t value = 0;
    if (message.FindInt64(mTempoNode->Path(), value)) TempoChanged(value, Denominator());
    if (mDenominatorNode && message.FindInt64(mDenominatorNode->Path(), value))
        TempoChanged(Tempo(), value);
}

}  // namespace quillfen
