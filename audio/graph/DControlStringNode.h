#pragma once
// A text setting with an ordered list of allowed texts (its choices): drum parts, effect types,
// preset and device names, transport modes. Bays and the application change it; popup labels,
// selectors and buttons observe it and change it through the same operations.
//
// Threads: the value is read and written under the owning looper's lock; the choices and the
// cached index under a small lock of their own, so a view may read them while a bay replaces
// them. Notices are sent after both locks are released.

#include <cstdint>
#include <mutex>

#include "audio/graph/DControlValueNode.h"
#include "core/DLockGuard.h"

namespace quillfen {

class DControlStringNode : public DControlValueNode {
public:
    DControlStringNode(const DString& name, const DString& value, bool pooled = false);
    DControlStringNode(const DControlStringNode& other);
    ~DControlStringNode() override;

    DString Value() const;
    void SetValue(const DString& text);
    // Replaces the caller's list with a copy of the choices and returns it.
    virtual DStringList& Choices(DStringList& list) const;
    void SetChoices(const DStringList& list);
    size_t ChoiceCount() const;
    void SelectIndex(int32_t index);
    // Position of the value among the choices (the first equal one), -1 when it is not there.
    int32_t SelectedIndex() const;

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

    static constexpr int32_t kChoicesChanged = 10;

protected:
    void AddValue(DMessage& message) const override;
    bool TakeValue(const DMessage& message) override;

private:
    void SendValue(int32_t what, const DString& value);

    mutable std::mutex mChoicesLock;
    DStringList mChoices;
    DString mValue;
    mutable bool mIndexStale = true;
    mutable int32_t mCachedIndex = -1;
};

}  // namespace quillfen
