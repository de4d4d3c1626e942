// What the desktop reads to tell a program's top-level windows apart: the class pair (WM_CLASS:
// instance and class name, which window lists and the desktop entry's StartupWMClass match) and
// the UTF-8 title of _NET_WM_NAME. For windows another toolkit made; set over a connection of its
// own, so any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace XcbView {

// False when there is no display or the window is gone.
bool nameWindow(std::uint32_t window, const std::string& instance, const std::string& className,
                const std::string& title);

}  // namespace XcbView
