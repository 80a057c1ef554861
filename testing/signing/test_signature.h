#pragma once
// A detached Ed25519 signature checked against the build's test key, with
// OpenSSL: the loader checks with libsodium and the release tool signs with
// OpenSSL's signing half, so the tests meet both with a third path.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "update_test_key.h"

namespace testkey_check {

inline bool verifies(const std::string& data, const std::string& signature) {
    const std::string hex = grn::testkey::public_key_hex;
    if (hex.size() != 64 || signature.size() != 64) return false;
    unsigned char raw[32];
    for (std::size_t i = 0; i < sizeof raw; ++i)
        raw[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace testkey_check
