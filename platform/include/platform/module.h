#pragma once
// A loaded dynamic library, unloaded when the owner goes away.
#include <string>

namespace platform {

class Module {
public:
    Module() = default;
    ~Module() { close(); }
    Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the library at `path`; false (and last_error() says why) on failure.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;
    const std::string& last_error() const { return error_; }
    // Takes over a handle of a library loaded by other means (held_file.h).
    void adopt(void* handle) {
        close();
        handle_ = handle;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
