#pragma once
// The surface's builders over the skin the build ships, made the process's own: for the tests
// that run the whole program (its own resources folder is a scratch one).

#include <memory>
#include <string>

#include "screens/DSurfacePanels.h"

namespace quillfen::testing {

inline std::unique_ptr<DSurfacePanels> UseShippedSurfacePanels(DString& error) {
    const std::string resources = std::string(LM_BINARY_DIR) + "/app/resources/";
    std::unique_ptr<DSurfacePanels> panels =
        DSurfacePanels::Create(resources + "1024/", resources, error);
    SetSurfacePanels(panels.get());
    return panels;
}

}  // namespace quillfen::testing
