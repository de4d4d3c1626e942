#pragma once
// The program's document types for the desktop: a shared-mime-info package and a .desktop entry
// under the user's data folder ($XDG_DATA_HOME, else ~/.local/share). Each type carries its
// program identifier (the MIME type is "application/x-" and the identifier in lower case), its
// description and its extension; the types the program opens from the desktop are listed in the
// .desktop entry, whose command passes the document path behind the executable.

#include <vector>

#include "core/DString.h"

namespace quillfen {

struct DFileType {
    const char* extension;
    const char* companion;
    const char* programId;
    const char* description;
    int iconIndex;
    bool opens;
};

namespace DFileTypes {

// The five types, in registration order.
const std::vector<DFileType>& Table();
DString MimeType(const DFileType& type);
DString MimePackageText();
DString DesktopEntryText(const DString& executable);
// The user's data folder with a trailing "/".
DString UserDataFolder();
// Writes "mime/packages/lutemill.xml" and "applications/lutemill.desktop" below the data
// folder (each replaced only by a complete file) and asks the desktop's databases to refresh;
// false when a file could not be written or the executable is not an absolute path.
bool Register(const DString& executable);

}  // namespace DFileTypes

}  // namespace quillfen
