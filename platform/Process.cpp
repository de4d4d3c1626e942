#include "platform/Process.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen::platform {

bool IgnoreBrokenPipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void WriteText(int fd, const char* text) {
    if (fd < 0 || !text) return;
    size_t length = std::strlen(text);
    while (length) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

bool KeepLibraryLoaded(const std::string& path) {
    // The extra reference is never given back, so the library outlives every other handle.
    return dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace quillfen::platform
