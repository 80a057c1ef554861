#include "release.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "signature_format.h"
#include "zip_builder.h"

namespace grn::release {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: grn_release --key FILE --version X.Y.Z [--dist DIR] [--out DIR]\n"
    "  --key FILE  the Ed25519 private key to sign with, PEM (openssl genpkey -algorithm ed25519),\n"
    "              encrypted or not; the passphrase comes from GRN_RELEASE_KEY_PASSPHRASE or,\n"
    "              without it, is asked for on the terminal\n"
    "  --version X.Y.Z  the main plug-in's version, which the signatures bind (never below an\n"
    "              earlier release's: players' loaders refuse it)\n"
    "  --dist DIR  where GRNstub.dll and Gravelrunner.dll are (default dist)\n"
    "  --out DIR   where the packages go (default dist/release)\n"
    "Writes OUT/GRNstub-player.zip and OUT/service/ (Gravelrunner.zip, Gravelrunner.dll and\n"
    "their .sig files, docs/signing.md), then prints the key's public half: update_public_key in config/service.conf.\n";

namespace {

constexpr char kLoaderFile[] = "GRNstub.dll";
constexpr char kMainFile[] = "Gravelrunner.dll";
constexpr char kPackageFile[] = "Gravelrunner.zip";
constexpr char kPlayerPackage[] = "GRNstub-player.zip";
constexpr char kServiceFolder[] = "service";
using grn::stub::kSignatureBytes;

// Notepad is where most players read it: CR LF.
constexpr char kInstallNote[] =
    "Gravelrunner for Richard Burns Rally\r\n"
    "\r\n"
    "1. Copy GRNstub.dll into the Plugins folder of the game\r\n"
    "   (for example C:\\Richard Burns Rally\\Plugins).\r\n"
    "2. Start the game and open Gravelrunner from the plug-in menu.\r\n"
    "\r\n"
    "On its first start GRNstub.dll downloads the Gravelrunner plug-in into the\r\n"
    "game's grndata folder, checks its signature and starts it; later updates\r\n"
    "arrive the same way. To remove it, delete Plugins\\GRNstub.dll and the\r\n"
    "grndata folder.\r\n";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr char kPassphraseVariable[] = "GRN_RELEASE_KEY_PASSPHRASE";

// An encrypted key's passphrase from the environment (unattended releases);
// asked for only when the key is encrypted.
int passphrase_from_environment(char* buffer, int size, int, void* text) {
    const auto* passphrase = static_cast<const char*>(text);
    const std::size_t length = std::strlen(passphrase);
    if (size <= 0 || length > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase, length);
    return static_cast<int>(length);
}

Key load_key(const std::string& path, std::string& error) {
    Key key(nullptr, &EVP_PKEY_free);
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        error = "no private key file at '" + path + "'";
        return key;
    }
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = "cannot open the private key file '" + path + "'";
        return key;
    }
    // Without the variable, OpenSSL's own callback asks on the terminal
    // (without echo) when the key is encrypted.
    const char* passphrase = std::getenv(kPassphraseVariable);
    key.reset(passphrase ? PEM_read_PrivateKey(in.get(), nullptr, &passphrase_from_environment,
                                               const_cast<char*>(passphrase))
                         : PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) {
        error = "'" + path + "' holds no readable PEM private key (or the passphrase, from " +
                kPassphraseVariable + " or the terminal, is wrong)";
        return key;
    }
    if (!EVP_PKEY_is_a(key.get(), "ED25519")) {
        error = "'" + path + "' is not an Ed25519 key (openssl genpkey -algorithm ed25519 makes one)";
        key.reset();
    }
    return key;
}

std::string public_hex(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }
    return hex;
}

// The `.sig` file of `data` in its role and version (stub/signature_format.h):
// the header line, then the Ed25519 signature of that line followed by the
// SHA-512 digest of `data`.
bool sign(EVP_PKEY* key, const std::string& data, grn::stub::Role role, const grn::stub::Version& version,
          std::string& signatureFile) {
    const std::string header = grn::stub::signature_header(role, version);
    unsigned char digest[grn::stub::kDigestBytes];
    unsigned int digestLength = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha512(), nullptr) != 1 ||
        digestLength != sizeof digest)
        return false;
    const std::string message = header + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kSignatureBytes)
        return false;
    signatureFile = header + signature;
    return true;
}

bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    return !in.bad();
}

// Beside the target under a temporary name, then renamed into place: a
// failure leaves the old file or the new one, never half of one.
bool write_file(const fs::path& path, const std::string& bytes, std::string& error) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot rename " + temporary.string() + " to " + path.string();
        return false;
    }
    return true;
}

struct Output {
    fs::path path;
    std::string bytes;
};

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(name);
            return false;
        }
        const char* value = argv[++i];
        if (name == "--key") {
            options.key = value;
        } else if (name == "--dist") {
            options.dist = value;
        } else if (name == "--out") {
            options.out = value;
        } else if (name == "--version") {
            options.version = value;
        } else {
            error = "unknown option: " + std::string(name);
            return false;
        }
    }
    if (options.key.empty()) {
        error = "no --key given: the Ed25519 private key to sign with";
        return false;
    }
    if (!grn::stub::parse_version(options.version)) {
        error = "no --version X.Y.Z given (three numbers of up to nine digits): the version the signatures bind";
        return false;
    }
    return true;
}

bool make_release(const Options& options, std::string& publicKeyHex, std::string& error) {
    Key key = load_key(options.key, error);
    if (!key) return false;
    publicKeyHex = public_hex(key.get());
    if (publicKeyHex.empty()) {
        error = "cannot read the public half of the key";
        return false;
    }

    const fs::path dist = options.dist;
    std::string loader, main;
    for (auto [name, bytes] : {std::pair{kLoaderFile, &loader}, std::pair{kMainFile, &main}}) {
        if (!read_file(dist / name, *bytes) || bytes->empty()) {
            error = "missing or empty " + (dist / name).string() + " (build the win32 preset first)";
            return false;
        }
    }

    // The loader holds the key it trusts as text (update_public_key, hex). A
    // release signed with any other key would have every update refused, so
    // it is not made. Hex of either case counts, as the loader reads both.
    std::string lower(loader);
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower.find(publicKeyHex) == std::string::npos) {
        error = (dist / kLoaderFile).string() +
                " does not trust this key: it was not built with update_public_key = " + publicKeyHex;
        return false;
    }

    // Built in memory, byte for byte the same from the same dist: a release
    // made twice has the same digests and signatures. The package carries the
    // plug-in's own signature, which the loader checks at every load.
    const grn::stub::Version version = *grn::stub::parse_version(options.version);
    std::string mainSignature;
    if (!sign(key.get(), main, grn::stub::Role::dll, version, mainSignature)) {
        error = std::string("signing ") + kMainFile + " failed";
        return false;
    }
    const std::string player = demo::build_zip({{kLoaderFile, loader}, {"INSTALL.txt", kInstallNote}});
    const std::string package =
        demo::build_zip({{kMainFile, main}, {std::string(kMainFile) + ".sig", mainSignature}});
    if (player.empty() || package.empty()) {
        error = "cannot build the zip archives";
        return false;
    }
    std::string packageSignature;
    if (!sign(key.get(), package, grn::stub::Role::zip, version, packageSignature)) {
        error = std::string("signing ") + kPackageFile + " failed";
        return false;
    }
    const fs::path service = fs::path(options.out) / kServiceFolder;
    const std::vector<Output> outputs{{fs::path(options.out) / kPlayerPackage, player},
                                      {service / kPackageFile, package},
                                      {service / (std::string(kPackageFile) + ".sig"), packageSignature},
                                      {service / kMainFile, main},
                                      {service / (std::string(kMainFile) + ".sig"), mainSignature}};
    key.reset();

    std::error_code ec;
    fs::create_directories(service, ec);
    if (ec) {
        error = "cannot create " + service.string();
        return false;
    }
    for (const Output& o : outputs)
        if (!write_file(o.path, o.bytes, error)) return false;
    return true;
}

}  // namespace grn::release
