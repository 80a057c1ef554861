#include "package_signature.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace grn::stub {

namespace {

constexpr std::size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;
static_assert(kSignatureBytes == crypto_sign_BYTES, "an Ed25519 signature is 64 bytes");
static_assert(kDigestBytes == crypto_hash_sha512_BYTES, "a SHA-512 digest is 64 bytes");

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_key(std::string_view hex, std::array<unsigned char, kKeyBytes>& key) {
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

bool update_key_configured() {
    std::array<unsigned char, kKeyBytes> key{};
    return parse_key(update_public_key_hex(), key);
}

std::optional<Version> signed_version(std::string_view file, std::string_view signatureFile, Role role) {
    return signed_version(file, signatureFile, role, update_public_key_hex());
}

std::optional<Version> signed_version(std::string_view file, std::string_view signatureFile, Role role,
                                      std::string_view publicKeyHex) {
    const std::optional<SignatureFile> parsed = parse_signature_file(signatureFile);
    if (!parsed || parsed->role != role) return std::nullopt;
    std::array<unsigned char, kKeyBytes> key{};
    if (!parse_key(publicKeyHex, key)) return std::nullopt;
    // What was signed: the header line, then the file's digest. The digest
    // keeps the signed message small, so no copy of the file is made.
    std::array<unsigned char, kMaxHeaderBytes + kDigestBytes> message{};
    const std::size_t headerBytes = parsed->header.size();
    for (std::size_t i = 0; i < headerBytes; ++i) message[i] = static_cast<unsigned char>(parsed->header[i]);
    crypto_hash_sha512(message.data() + headerBytes, reinterpret_cast<const unsigned char*>(file.data()),
                       file.size());
    // Strict Ed25519: a non-canonical S or a small-order key or R fails, so a
    // signature cannot be reshaped into a second one that also verifies.
    //
    // No sodium_init first. It picks this processor's implementations of the
    // primitives that have several (BLAKE2b, Argon2, ChaCha20, Salsa20,
    // Poly1305, X25519), seeds the random generator and sets up a lock; the
    // Ed25519 check has one implementation (SHA-512 and the ref10 group code)
    // and needs none of that. Calling it would link every implementation it
    // chooses among, about 140 KB, half the loader (docs/loader.md "Size").
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parsed->signature.data()),
                                    message.data(), headerBytes + kDigestBytes, key.data()) != 0)
        return std::nullopt;
    return parsed->version;
}

}  // namespace grn::stub
