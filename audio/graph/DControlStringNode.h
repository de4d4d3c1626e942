#pragma once
// A text setting with an ordered list of allowed texts (its choices): drum parts, effect types,
// preset and device names, transport modes. Bays and the application change it; popup labels,
// selectors and buttons observe it and change it through the same operations.
//
// Threads: the value is read and written under the owning looper's lock; the choices and the
// cached index under a small lock of their own, so a view may read them while a bay replaces
// them. Notices are sent after both locks are released.
//
// The audio thread never sets the value itself (that takes the tree lock and builds the notice):
// it asks for a value, and the node makes the change on the looper the request is posted to (the
// "settling" looper), in a message made with the node. Requests are ordered before every later
// change: a change made while a request waits makes the request first, so observers see the
// requested value and then the later one. The value changes of a pooled node hold the tree lock
// until their notice is sent, so a request settled on one thread and a change made on another
// cannot cross.
//
// A window writes the node by posting it a restore (a button's or a popup's value), which a graph
// node receives on the audio thread. There the write is not made: the message goes on to the
// graph looper's offload looper (the application's, DLooper::HandOffFromRealtimeThread), behind
// any request the audio thread made before, and the value changes on that thread. The end of the
// edit (code 16) goes the same way, so it still follows the write.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/graph/DControlValueNode.h"
#include "core/DChoiceSource.h"
#include "core/DLockGuard.h"

namespace quillfen {

class DControlStringNode : public DControlValueNode, public DChoiceSource {
public:
    DControlStringNode(const DString& name, const DString& value, bool pooled = false);
    DControlStringNode(const DControlStringNode& other);
    ~DControlStringNode() override;

    DString Value() const;
    void SetValue(const DString& text);
    // Audio thread, pooled nodes only (others ignore it): asks for 'text' (a literal: it is kept
    // as a pointer) to become the value when 'settler' handles the request (the node's own looper
    // when null), which must outlive the node. A request not yet settled is replaced. Neither
    // locks nor allocates.
    void RequestValueFromAudioThread(const char* text, DLooper* settler);
    // Any thread but the audio thread: makes a waiting request now (nothing when none waits).
    void SettleRequest();
    bool HasRequest() const { return mRequested.load(std::memory_order_acquire) != nullptr; }
    // Replaces the caller's list with a copy of the choices and returns it.
    DStringList& Choices(DStringList& list) const override;
    void SetChoices(const DStringList& list);
    size_t ChoiceCount() const;
    void SelectIndex(int32_t index) override;
    // Position of the value among the choices (the first equal one), -1 when it is not there.
    int32_t SelectedIndex() const;

    void Handle(DMessagePtr message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

    static constexpr int32_t kChoicesChanged = 10;

protected:
    // Under the tree lock, as the value changes: a subclass may mirror it where a reader that
    // must not lock (the audio thread) finds it.
    virtual void ValueStored(const DString& value) {}
    void AddValue(DMessage& message) const override;
    bool TakeValue(const DMessage& message) override;

private:
    void SendValue(int32_t what, const DString& value);
    void ChangeValue(const DString& text);
    void SettleLocked();
    void Settle() override { SettleRequest(); }

    mutable std::mutex mChoicesLock;
    DStringList mChoices;
    DString mValue;
    mutable bool mIndexStale = true;
    mutable int32_t mCachedIndex = -1;
    // The text asked for and not yet settled (null when none waits).
    std::atomic<const char*> mRequested{nullptr};
};

}  // namespace quillfen
