#include "app/DFileTypes.h"

#include <cstdlib>

#include "core/DPath.h"
#include "platform/Process.h"

namespace quillfen::DFileTypes {

const std::vector<DFileType>& Table() {
    static const std::vector<DFileType> table = {
        {".lmc", ".lmc-qfl", "Lutemill.Collaboration.2", "Lutemill Collaboration", 3, true},
        {".lmp", ".lmp-qfl", "Lutemill.Preset.2", "Lutemill Preset", 1, false},
        {".lmf", ".lmf-qfl", "Lutemill.Riff.2", "Lutemill Riff", 4, false},
        {".lms", ".lms-qfl", "Lutemill.Song.2", "Lutemill Song", 5, true},
        {".qfd", ".qfd-qfl", "QuillfenLabs.Drummer.2", "Quillfen Labs Drummer", 6, true},
    };
    return table;
}

DString MimeType(const DFileType& type) {
    return DString("application/x-") + DString(type.programId).ToLower();
}

DString MimePackageText() {
    DString text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const DFileType& type : Table()) {
        text += "  <mime-type type=\"" + MimeType(type) + "\">\n";
        text += "    <comment>" + DString(type.description) + "</comment>\n";
        text += "    <glob pattern=\"*" + DString(type.extension) + "\"/>\n";
        text += "    <glob pattern=\"*" + DString(type.companion) + "\"/>\n";
        text += "  </mime-type>\n";
    }
    return text + "</mime-info>\n";
}

// The program's path as the Exec key's first argument. An argument holding a reserved character
// goes in double quotes, with '"', '`', '$' and a backslash escaped by a backslash; a plain one stays bare
// (openers that split the key at white space cannot take quotes off). '%' opens a field code, so a
// literal one is doubled. Then the rule of every string value: a backslash is written twice.
static DString FileTypesExecArgument(const DString& path) {
    DString argument;
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == DString::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += "\"";
    }
    DString value;
    for (char c : argument) {
        if (c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    return value;
}

DString DesktopEntryText(const DString& executable) {
    DString types;
    for (const DFileType& type : Table())
        if (type.opens) types += MimeType(type) + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lutemill\n"
           "Comment=Song-writing and recording studio for guitarists\n"
           "Exec=" +
           FileTypesExecArgument(executable) +
           " %f\n"
           "Terminal=false\n"
           "StartupWMClass=Lutemill\n"
           "Categories=AudioVideo;Audio;\n"
           "MimeType=" +
           types + "\n";
}

DString UserDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return DPath::WithTrailingSlash(data);
    const char* home = std::getenv("HOME");
    return DPath::WithTrailingSlash(home && *home ? home : "/tmp") + ".local/share/";
}

// A fresh account may lack even "~/.local": every missing folder of the path is made, from the
// root down.
bool FileTypesMakeFolders(const DString& folder) {
    if (DPath::IsFolder(folder)) return true;
    const size_t end =
        folder.size() > 1 && folder.back() == '/' ? folder.size() - 1 : folder.size();
    const size_t slash = folder.rfind('/', end - 1);
    if (slash != DString::npos && slash > 0 && !FileTypesMakeFolders(folder.substr(0, slash + 1)))
        return false;
    return DPath::CreateFolder(folder) || DPath::IsFolder(folder);
}

bool Register(const DString& executable) {
    // The desktop runs the entry by this path: a relative one, or one no entry can hold, would
    // start nothing.
    if (executable.empty() || executable[0] != '/' ||
        executable.find_first_of("\n\r") != DString::npos)
        return false;
    const DString data = UserDataFolder();
    const DString mime = data + "mime/";
    const DString applications = data + "applications/";
    for (const DString& folder : {mime + "packages/", applications})
        if (!FileTypesMakeFolders(folder)) return false;
    if (!DPath::WriteTextToPath(mime + "packages/lutemill.xml", MimePackageText())) return false;
    if (!DPath::WriteTextToPath(applications + "lutemill.desktop", DesktopEntryText(executable)))
        return false;
    // The desktop picks the files up from its databases; a missing tool only delays that.
    platform::StartProgram({"update-mime-database", std::string(mime)});
    platform::StartProgram({"update-desktop-database", std::string(applications)});
    return true;
}

}  // namespace quillfen::DFileTypes
