#pragma once
// File names for exported takes and presets, made from titles that users and collaborators type.

#include "core/DString.h"

namespace quillfen {

// The title made safe as a file name: path separators, characters that file systems refuse and
// control characters become "_", leading dots and spaces are dropped, and an empty result
// becomes "untitled". The result never names another folder.
DString SanitisedFileName(const DString& title);
// folder + name + extension, or, when that exists, the first free "name(n)" + extension.
DString FreeFileName(const DString& folder, const DString& name, const DString& extension);

}  // namespace quillfen
