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

// A file path a collaborator sent (a loop of a slot): usable only as a plain local path, never a
// URL or an archive entry, with no parent steps and no control characters. Backslashes stay: the
// caller rewrites them as it does for riff files.
inline bool IsPlainLocalPath(const DString& path) {
    if (path.empty() || path.size() > 4096 || path.find("://") != DString::npos ||
        path.StartsWith("http:") || path.StartsWith(".net.") || path.find('?') != DString::npos)
        return false;
    DString forward = path;
    for (char& c : forward)
        if (c == '\\') c = '/';
    if (forward == ".." || forward.StartsWith("../") || forward.EndsWith("/..") ||
        forward.find("/../") != DString::npos)
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace quillfen
