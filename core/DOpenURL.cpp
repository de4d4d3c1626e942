/*
 * Checks an address, then passes it to xdg-open as a separate argument. A failed start is reported
 * from OpenURL itself and a non-zero exit status from the callback, both through one handler kept
 * under a mutex.
 */
#include "core/DOpenURL.h"

#include <mutex>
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

namespace {

std::mutex gFailureLock;
DOpenURLFailure gFailure;

void ReportFailure(const DString& url) {
    DOpenURLFailure failure;
    {
        // The handler is copied under the lock and called after its release, so it may itself
        // install another handler without deadlocking.
        std::lock_guard<std::mutex> guard(gFailureLock);
        failure = gFailure;
    }
    if (failure) failure(url);
}

}  // namespace

void SetOpenURLFailureHandler(DOpenURLFailure handler) {
    std::lock_guard<std::mutex> guard(gFailureLock);
    gFailure = std::move(handler);
}

bool OpenURL(const DString& url) {
    if (!IsBrowsableURL(url)) {
        Log("OpenURL refused an address that is not a plain http or https link\n");
        return false;
    }
    // The opener's exit status is the only word of a desktop that has no browser to start.
    const bool started = platform::StartProgram({"xdg-open", std::string(url)}, [url](int status) {
        if (status == 0) return;
        Log("OpenURL: xdg-open could not open the address (status %d)\n", status);
        ReportFailure(url);
    });
    if (!started) {
        Log("OpenURL could not start xdg-open\n");
        ReportFailure(url);
        return false;
    }
    return true;
}

}  // namespace quillfen
