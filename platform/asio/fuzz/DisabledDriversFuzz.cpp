// The disabled-driver list is a file the user edits by hand: any bytes give a list or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/asio/AsioDisabledDrivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillfen::asio::DisabledDrivers list;
    std::string error;
    std::string text(reinterpret_cast<const char*>(data), size);
    bool ok = quillfen::asio::ParseDisabledDrivers(text, list, error);
    if (!ok && error.empty()) __builtin_trap();
    for (const auto& [name, value] : list.items) (void)list.IsDisabled(name);
    return 0;
}
