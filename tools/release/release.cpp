#include "release.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "zip_builder.h"

namespace grn::release {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: grn_release --key FILE [--dist DIR] [--out DIR]\n"
    "  --key FILE  the Ed25519 private key to sign with, PEM (openssl genpkey -algorithm ed25519)\n"
    "  --dist DIR  where GRNstub.dll and Gravelrunner.dll are (default dist)\n"
    "  --out DIR   where the packages go (default dist/release)\n"
    "Writes OUT/GRNstub-player.zip and OUT/service/ (Gravelrunner.zip, Gravelrunner.dll and\n"
    "their .sig files), then prints the key's public half: update_public_key in config/service.conf.\n";

namespace {

constexpr char kLoaderFile[] = "GRNstub.dll";
constexpr char kMainFile[] = "Gravelrunner.dll";
constexpr char kPackageFile[] = "Gravelrunner.zip";
constexpr char kPlayerPackage[] = "GRNstub-player.zip";
constexpr char kServiceFolder[] = "service";
constexpr std::size_t kSignatureBytes = 64;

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

// A passphrase-protected key is refused, not prompted for: the tool runs unattended.
int no_passphrase(char*, int, int, void*) { return -1; }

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
    key.reset(PEM_read_PrivateKey(in.get(), nullptr, &no_passphrase, nullptr));
    if (!key) {
        error = "'" + path + "' holds no readable PEM private key (an unencrypted one is needed)";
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

bool sign(EVP_PKEY* key, const std::string& data, std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    signature.assign(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    return ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
           length == kSignatureBytes;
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
        } else {
            error = "unknown option: " + std::string(name);
            return false;
        }
    }
    if (options.key.empty()) {
        error = "no --key given: the Ed25519 private key to sign with";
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
    // made twice has the same digests and signatures.
    const std::string player = demo::build_zip({{kLoaderFile, loader}, {"INSTALL.txt", kInstallNote}});
    const std::string package = demo::build_zip({{kMainFile, main}});
    if (player.empty() || package.empty()) {
        error = "cannot build the zip archives";
        return false;
    }
    const fs::path service = fs::path(options.out) / kServiceFolder;
    std::vector<Output> outputs{{fs::path(options.out) / kPlayerPackage, player},
                                {service / kPackageFile, package},
                                {service / kMainFile, main}};
    for (std::size_t i = 1; i < 3; ++i) {
        Output signature{outputs[i].path, {}};
        signature.path += ".sig";
        if (!sign(key.get(), outputs[i].bytes, signature.bytes)) {
            error = "signing " + outputs[i].path.filename().string() + " failed";
            return false;
        }
        outputs.push_back(std::move(signature));
    }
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
