/*
 * Loads shared objects through dlopen and uses dladdr to find which loaded object holds an
 * address.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace quillfen::platform {

SharedLibrary::~SharedLibrary() { Close(); }

bool SharedLibrary::Open(const std::string& path) {
    // Any library already open is let go first, even if the new one then fails to load, so symbols
    // taken from it must no longer be used.
    Close();
    error_.clear();
    // RTLD_NOW resolves functions at load, so a missing one fails here and not at its first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        error_ = message ? message : "cannot load " + path;
        return false;
    }
    return true;
}

void SharedLibrary::Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool KeepLoaded(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // Already loaded: this only marks it never to be unloaded, and the reference it took goes.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

std::string LibraryPathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

}  // namespace quillfen::platform
