/*
 * Presents a caught DException as an error notice or a log line, and shortens source paths for its
 * texts.
 */
#include "core/DException.h"

#include <cstring>

#include "core/DLog.h"
#include "core/DNotifier.h"

namespace quillfen {

void DException::Show() const {
    char text[2048];
    // Text beyond 2047 characters is cut off.
    std::snprintf(text, sizeof text, "%s\n\rCode %ld at %s:line %ld", mText.CStr(), mCode,
                  mSourceFile.CStr(), mLine);
    Notify("An exception has occurred", text, NotifyKind::Error);
}

void DException::Log() const {
    quillfen::Log("DException caught: %s, %s, %ld\n", mText.CStr(), mSourceFile.CStr(), mLine);
}

DString DExceptionSourceName(const char* file) {
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    // Searched after the folders are cut away, so a dot in a folder name does not count:
    // a.b/DLog.cpp gives .\DLog.
    const char* dot = std::strrchr(base, '.');
    DString stem = dot ? DString(base, static_cast<size_t>(dot - base)) : DString(base);
    return DString(".\\") + stem;
}

}  // namespace quillfen
