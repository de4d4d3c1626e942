#pragma once
// A float parameter whose value can follow a curve over the riff's time (a layer's automation
// gain). On every audio block the owning bay lets the node apply the curve at the transport's
// tick position; while a knob bound to the node is held, the knob sets the value and the keys the
// playback passes over are removed.
//
// Threads: the automation view edits the keys on its window thread while the audio thread reads
// them, so the keys have a lock of their own. Editors take it; the audio thread only tries it
// and leaves the value alone for a block when an edit is in progress.

#include <cstdint>
#include <mutex>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTimeValueList.h"
#include "audio/graph/DTransportWatcher.h"

namespace quillfen {

class DControlAutoFloatNode : public DControlFloatNode, public DTransportWatcher {
public:
    static constexpr int32_t kAutomationOn = 11;
    static constexpr int32_t kAutomationOff = 12;
    static constexpr int32_t kControlHeld = 13;
    static constexpr int32_t kControlReleased = 14;

    DControlAutoFloatNode(const DString& name, float minimum, float maximum, float defaultValue,
                          const DString& units, bool pooled = false);
    ~DControlAutoFloatNode() override;

    void EnableAutomation(bool on);
    bool IsAutomationEnabled() const { return mEnabled; }
    int64_t TouchPosition() const { return mTouchPosition; }
    DControlStringNode& AutomationSwitch() { return mSwitch; }

    void ClearAutomation();
    void SetKey(int64_t time, float value);
    float AutomationValueAt(int64_t time);
    bool NextKey(int64_t time, int64_t& keyTime, float& keyValue);
    bool PreviousKey(int64_t time, int64_t& keyTime, float& keyValue);
    void CopyKeysTo(DTimeValueList& list);
    void ResetToBeatGrid();
    // Audio thread, once per block.
    void ApplyAutomation(int64_t tickPosition);
    // Audio thread: AutomationValueAt and NextKey in one try of the keys' lock; false (outputs
    // untouched) while an edit holds it.
    bool TryReadCurve(int64_t time, float& value, bool& hasNext, int64_t& nextTime,
                      float& nextValue);

    bool FindChild(const DString& name, DNode*& out) const override;
    void Handle(DMessagePtr message) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void Notify(DMessagePtr message) override;

private:
    void SetEnabled(bool on);
    void ResetToBeatGridLocked();
    void SendKeyNotice(int64_t time, float value);

    int64_t mTouchPosition = 0;
    DControlStringNode mSwitch;
    bool mEnabled = false;
    mutable std::mutex mKeysLock;
    DTimeValueList mKeys;
};

}  // namespace quillfen
