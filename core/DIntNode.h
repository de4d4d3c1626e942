#pragma once
// A node holding a signed 64-bit value. The value is read and written without a lock from any
// thread (it is atomic); a change goes to the targets as a value notice (code 9, inline name the
// node's path, inline kind 3).

#include <atomic>

#include "core/DNode.h"

namespace quillfen {

class DIntNode : public DNode {
public:
    DIntNode(const DString& name, int64_t value);
    DIntNode(const DIntNode& other);
    DNode* Clone() const override;

    int64_t Value() const { return mValue.load(); }
    void SetValue(int64_t value);

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

private:
    std::atomic<int64_t> mValue;
};

}  // namespace quillfen
