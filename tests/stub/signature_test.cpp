// The loader's signature check against the known-answer vector, which the
// OpenSSL command line made (tests/data/update-signature-vector/make.sh):
// libsodium's verifier and the format's parser meet bytes neither wrote.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "package_signature.h"

// Runs signed_version over a plug-in, its signature and a public key, linked in as byte arrays
// with their sizes. One test takes the untouched set and expects version 0.40.1461; the other
// spoils one input at a time and expects no version. Each test builds its own Vector, so they
// share no altered data.
extern const unsigned char vector_plugin[];
extern const std::size_t vector_plugin_size;
extern const unsigned char vector_signature[];
extern const std::size_t vector_signature_size;
extern const unsigned char vector_public_hex[];
extern const std::size_t vector_public_hex_size;

namespace {

using grn::stub::Role;

std::string bytes(const unsigned char* data, std::size_t size) { return {reinterpret_cast<const char*>(data), size}; }

struct Vector {
    std::string plugin = bytes(vector_plugin, vector_plugin_size);
    std::string signature = bytes(vector_signature, vector_signature_size);
    // Keeps the 64 hex digits of a 32-byte key and drops whatever follows them in the array, such
    // as a line end.
    std::string key = bytes(vector_public_hex, vector_public_hex_size).substr(0, 64);
};

TEST(SignatureVector, VerifiesAsTheIndependentImplementationSigned) {
    const Vector v;
    const auto version = grn::stub::signed_version(v.plugin, v.signature, Role::dll, v.key);
    ASSERT_TRUE(version);
    EXPECT_TRUE(*version == (grn::stub::Version{0, 40, 1461}));
}

TEST(SignatureVector, AnyChangeToFileSignatureRoleOrKeyFails) {
    const Vector v;
    std::string otherKey = v.key;
    // Puts in a hex digit sure to differ from the old one, so the key stays well formed and only
    // its value is wrong.
    otherKey[10] = otherKey[10] == 'a' ? 'b' : 'a';
    // Each row changes one input and keeps the rest. The new header text is 21 characters long,
    // hence the substr(21) that keeps what follows it.
    const struct {
        const char* what;
        std::string plugin, signature, key;
        Role role;
    } cases[] = {
        {"a byte of the file", v.plugin.substr(0, 20) + "X" + v.plugin.substr(21), v.signature, v.key, Role::dll},
        {"a byte of the signature", v.plugin,
         v.signature.substr(0, v.signature.size() - 1) + static_cast<char>(v.signature.back() ^ 1), v.key, Role::dll},
        {"the version in the header", v.plugin, "GRNSIG1 dll 0.40.1462" + v.signature.substr(21), v.key, Role::dll},
        {"the other role", v.plugin, v.signature, v.key, Role::zip},
        {"another key", v.plugin, v.signature, otherKey, Role::dll},
        {"no key", v.plugin, v.signature, "", Role::dll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(grn::stub::signed_version(c.plugin, c.signature, c.role, c.key));
    }
}

}  // namespace
