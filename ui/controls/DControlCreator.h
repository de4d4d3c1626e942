#pragma once
// Makes the control of a panel's "Custom" kind: the builder hands a creator to the panel view,
// which asks it for the control of the description it found. A creator holds no state, so one
// object serves any number of panels.

#include <memory>

#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DControlCreator {
public:
    virtual ~DControlCreator() = default;
    // A new control, or null.
    virtual std::unique_ptr<DPanelControl> Create(const DString& name, DPanelResourcePtr resource,
                                                  int32_t index) {
        return nullptr;
    }
};

template <class T>
class DPanelControlCreator : public DControlCreator {
public:
    std::unique_ptr<DPanelControl> Create(const DString& name, DPanelResourcePtr resource,
                                          int32_t index) override {
        return std::make_unique<T>(name, std::move(resource), index);
    }
};

}  // namespace quillfen
