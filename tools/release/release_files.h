#pragma once
// What the release tool's two commands share: the passphrase's variable, a
// key's public half and the way every output is written.
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

namespace grn::release::detail {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

extern const char kPassphraseVariable[];

// The raw public half in lower-case hex; empty when it cannot be read.
std::string public_hex(EVP_PKEY* key);

// Beside the target under a temporary name, then renamed into place: a
// failure leaves the old file or the new one, never half of one.
bool write_file(const std::filesystem::path& path, const std::string& bytes, std::string& error);

}  // namespace grn::release::detail
