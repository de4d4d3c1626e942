/*
 * Keeps the desktop bounds provider in an atomic pointer and asks it anew on each call, so the
 * answer is not cached.
 */
#include "core/DGeometry.h"

#include <atomic>

namespace quillfen {

namespace {
std::atomic<DDesktopBoundsProvider> gDesktopBoundsProvider{nullptr};
}

DDesktopBoundsProvider SetDesktopBoundsProvider(DDesktopBoundsProvider provider) {
    return gDesktopBoundsProvider.exchange(provider);
}

DRect DesktopBounds() {
    // One load serves both the test and the call.
    const DDesktopBoundsProvider provider = gDesktopBoundsProvider.load();
    return provider ? provider() : DRect{};
}

}  // namespace quillfen
