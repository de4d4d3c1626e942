#pragma once
// Shared objects opened at run time, and the path of the shared object that holds a given
// address (how a library finds its own file, where a system would hand it its instance handle).

#include <string>

namespace quillfen::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();  // closes
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens with its own symbols kept to itself; false with Error() set when it cannot be loaded.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // The exported symbol's address, null when absent or nothing is open.
    void* Symbol(const char* name) const;
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The file of the loaded object (program or shared library) holding `address`; empty when none.
std::string LibraryPathOf(const void* address);

// Keeps the loaded shared object holding `address` in the process for good, even once whoever
// loaded it unloads: for a library whose global state cannot be torn down (its unload would
// strand every block that state holds). False when no loaded object holds the address.
bool KeepLoaded(const void* address);

}  // namespace quillfen::platform
