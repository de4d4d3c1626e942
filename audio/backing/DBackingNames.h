#pragma once
// Names of packs, parts and loops come from part files, riff files, collaborators and the drum
// server. Before one becomes a piece of a path or URL it must be a plain name: no folder
// separators, no parent steps, no drive or scheme colon, no control characters, nothing that a
// URL would read as a query or fragment.

#include "core/DString.h"

namespace quillfen {

inline bool IsSafeContentName(const DString& name) {
    if (name.empty() || name.size() > 255 || name == "." || name.find("..") != DString::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '?' || c == '#' ||
            c == '%' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|')
            return false;
    return true;
}

}  // namespace quillfen
