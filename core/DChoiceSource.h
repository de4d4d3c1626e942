#pragma once
// What a menu needs of a node that offers a list of choices: the list, and a way to pick one.
// The window layer's popup menu sees choice nodes only through this, so it links no audio graph.

#include <cstdint>

#include "core/DString.h"

namespace quillfen {

class DChoiceSource {
public:
    virtual DStringList& Choices(DStringList& list) const = 0;
    virtual void SelectIndex(int32_t index) = 0;

protected:
    ~DChoiceSource() = default;
};

}  // namespace quillfen
