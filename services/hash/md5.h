#pragma once
// MD5 on OpenSSL's MD5_Init/Update/Final (the EVP layer would add about 2 MB to
// the plug-in), with the digest as 32 lower-case hexadecimal characters.
#include <openssl/md5.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace grn::hash {

class Md5 {
public:
    Md5() { begin(); }
    void begin() { MD5_Init(&ctx_); }
    void add(const void* data, std::size_t n) { MD5_Update(&ctx_, data, n); }
    void add(std::string_view text) { add(text.data(), text.size()); }
    // Finishes the digest; begin() starts the next one.
    std::string end_hex();

private:
    MD5_CTX ctx_;
};

// The MD5 text of `data` alone.
std::string md5_hex(std::string_view data);

}  // namespace grn::hash
