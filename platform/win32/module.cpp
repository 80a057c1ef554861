#include "platform/module.h"

#include <windows.h>

namespace platform {

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool Module::open(const std::string& path) {
    close();
    handle_ = LoadLibraryA(path.c_str());
    if (!handle_) {
        error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    error_.clear();
    return true;
}

void Module::close() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* Module::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
