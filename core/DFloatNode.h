#pragma once
// A node holding a float. The value is read and written without a lock from any thread (it is
// atomic); a change goes to the targets as a value notice (code 9, inline kind 1).

#include <atomic>

#include "core/DNode.h"

namespace quillfen {

class DFloatNode : public DNode {
public:
    DFloatNode(const DString& name, float value);
    DFloatNode(const DFloatNode& other);
    DNode* Clone() const override;

    float Value() const { return mValue.load(); }
    void SetValue(float value);

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

private:
    std::atomic<float> mValue;
};

}  // namespace quillfen
