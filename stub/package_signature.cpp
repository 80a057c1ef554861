#include "package_signature.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace grn::stub {

namespace {

constexpr std::size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;
static_assert(kSignatureBytes == crypto_sign_BYTES, "an Ed25519 signature is 64 bytes");

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool library_key(std::array<unsigned char, kKeyBytes>& key) {
    const std::string_view hex = update_public_key_hex();
    if (hex.size() != 2 * kKeyBytes) return false;
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

}  // namespace

bool package_signature_valid(std::string_view package, std::string_view signature) {
    if (signature.size() != kSignatureBytes) return false;
    std::array<unsigned char, kKeyBytes> key{};
    if (!library_key(key)) return false;
    // Strict Ed25519: a non-canonical S or a small-order key or R fails, so a
    // signature cannot be reshaped into a second one that also verifies.
    //
    // No sodium_init first. It picks this processor's implementations of the
    // primitives that have several (BLAKE2b, Argon2, ChaCha20, Salsa20,
    // Poly1305, X25519), seeds the random generator and sets up a lock; the
    // Ed25519 check has one implementation (SHA-512 and the ref10 group code)
    // and needs none of that. Calling it would link every implementation it
    // chooses among, about 140 KB, half the loader (docs/loader.md "Size").
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(package.data()),
                                       package.size(), key.data()) == 0;
}

}  // namespace grn::stub
