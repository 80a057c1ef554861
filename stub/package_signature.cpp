#include "package_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "grn_config.h"

namespace grn::stub {

namespace {

constexpr std::size_t kKeyBytes = 32;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool configured_key(std::array<unsigned char, kKeyBytes>& key) {
    constexpr std::string_view hex = config::update_public_key;
    if (hex.size() != 2 * kKeyBytes) return false;
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool cryptoUsed = false;

}  // namespace

void release_crypto() {
    if (cryptoUsed) OPENSSL_cleanup();
    cryptoUsed = false;
}

bool package_signature_valid(std::string_view package, std::string_view signature) {
    if (signature.size() != kSignatureBytes) return false;
    // No process-wide exit handler: it would outlive this library, which the
    // host may unload (release_crypto does the cleanup then). No
    // configuration file either: nothing on the player's machine changes
    // which algorithms verify.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return false;
    cryptoUsed = true;
    std::array<unsigned char, kKeyBytes> key{};
    if (!configured_key(key)) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    // Ed25519 signs the message itself, in one pass: no digest is named.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(package.data()),
                            package.size()) == 1;
}

}  // namespace grn::stub
