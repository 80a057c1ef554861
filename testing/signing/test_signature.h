#pragma once
// Update signature files (stub/signature_format.h) made and checked with
// OpenSSL against the build's test key: the loader checks with libsodium and
// the release tool signs with OpenSSL's signing half, so the tests meet both
// with a third path.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "signature_format.h"
#include "update_test_key.h"

namespace testkey_check {

using grn::stub::Role;
using grn::stub::Version;

// What a signature file signs: its header line, then the file's SHA-512.
inline std::string signed_message(const std::string& header, const std::string& data) {
    unsigned char digest[64];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha512(), nullptr) != 1 || length != 64) return {};
    return header + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The raw 64-byte Ed25519 signature of `message` with `seed`.
inline std::string raw_signature(const unsigned char (&seed)[32], const std::string& message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return {};
    return signature;
}

// A signature file for `data` in `role` at `version`, signed with `seed`.
inline std::string signature_file(const unsigned char (&seed)[32], const std::string& data, Role role,
                                  const Version& version) {
    const std::string header = grn::stub::signature_header(role, version);
    return header + raw_signature(seed, signed_message(header, data));
}

// The same with this build's test key.
inline std::string signature_file(const std::string& data, Role role, const Version& version) {
    return signature_file(grn::testkey::private_seed, data, role, version);
}

// True when `file` is a signature file of `data` for `role` at `version`,
// made with this build's test key.
inline bool verifies(const std::string& data, const std::string& file, Role role, const Version& version) {
    const auto parsed = grn::stub::parse_signature_file(file);
    if (!parsed || parsed->role != role || !(parsed->version == version)) return false;
    const std::string hex = grn::testkey::public_key_hex;
    if (hex.size() != 64) return false;
    unsigned char raw[32];
    for (std::size_t i = 0; i < sizeof raw; ++i)
        raw[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const std::string message = signed_message(std::string(parsed->header), data);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(parsed->signature.data()),
                            parsed->signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace testkey_check
