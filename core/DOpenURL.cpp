#include "core/DOpenURL.h"

#include <string>
#include <vector>

#include "core/DLog.h"
#include "platform/Process.h"

namespace quillfen {

bool IsBrowsableURL(const DString& url) {
    const DString lower = url.ToLower();
    size_t hostStart = 0;
    if (lower.StartsWith("http://")) {
        hostStart = 7;
    } else if (lower.StartsWith("https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    if (url.size() <= hostStart || url[hostStart] == '/') return false;
    for (unsigned char c : url) {
        if (c < '!' || c > '~') return false;
    }
    return true;
}

bool OpenURL(const DString& url) {
    if (!IsBrowsableURL(url)) {
        Log("OpenURL refused an address that is not a plain http or https link\n");
        return false;
    }
    if (!platform::StartProgram({"xdg-open", std::string(url)})) {
        Log("OpenURL could not start xdg-open\n");
        return false;
    }
    return true;
}

}  // namespace quillfen
