#pragma once
// The texts that identify the program: the maker's name (preferences key, user folders), the
// running application's name, version and build, the joined identification the collaboration
// client sends, and the version record a program file carries. The program's version block is
// made from the build's constants (ui/dialogs/CMakeLists.txt) and kept in the program file, where
// ReadVersionBlock finds it again.
//
// Threads: any.

#include <cstdint>

#include "core/DString.h"

namespace quillfen {

class DApplication;

namespace DIdentity {

DString CompanyName();
// The application's own answers; "0" each without an application.
DString ApplicationName(const DApplication* application);
DString ApplicationVersion(const DApplication* application);
DString ApplicationBuild(const DApplication* application);
// Name, version and build joined by "_".
DString UserAgentText(const DApplication* application);

struct VersionRecord {
    DString productName, productVersion, fileVersion, privateBuild;
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
};
// The version block of a program file; the empty record for a file without one, one that cannot
// be read, or anything but a regular file.
VersionRecord ReadVersionBlock(const DString& path);
// The numbers of a file version text ("1.2" gives 1, 2, 0, 0).
void SplitFileVersion(const DString& fileVersion, VersionRecord& record);

}  // namespace DIdentity

}  // namespace quillfen
