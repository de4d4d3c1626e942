#pragma once
// Installing a drum pack file when no instance runs: the pack (a zip archive that must hold at
// least one "*.pdp" drum part) is copied into the drum-pack folder under the drum's name, made
// safe as a file name, with the extension ".qfd". Nothing is written outside that folder,
// whatever the pack's descriptor calls the drum.

#include "core/DAppUser.h"
#include "core/DString.h"

namespace quillfen {

namespace DDrumPackInstall {

// A file name from a drum name: letters, digits, blank, '-', '_', '.', '(' and ')' are kept,
// everything else (separators, control bytes) becomes '_'; leading dots and blanks go; at most
// 100 bytes; "Drum Pack" when nothing is left.
DString SafeFileName(const DString& name);
// The user hears the outcome through the dialogs; true when the pack was installed.
bool Install(const DString& path, DAppUser& user);

}  // namespace DDrumPackInstall

}  // namespace quillfen
