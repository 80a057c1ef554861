/*
 * Turns the built loader and plug-in into a player's zip and a service folder of signed downloads.
 * The command line is parsed into options first; make_release then loads the key, reads both
 * libraries and checks that the loader trusts the key and that the plug-in's version is above the
 * published one. Only then does it sign and pack, all in memory, and files are written once every
 * output exists. Functions report failure through their return value and leave the reason in an
 * error string for the caller to print. The hex, file writing and passphrase variable name in the
 * detail namespace also serve key generation.
 */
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

#include "release_files.h"
#include "signature_format.h"
#include "zip_builder.h"

namespace grn::release {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: grn_release --key FILE [--dist DIR] [--out DIR]\n"
    "       grn_release keygen --out FILE\n"
    "  --key FILE  the Ed25519 private key to sign with, PEM (grn_release keygen makes one),\n"
    "              encrypted or not; the passphrase comes from GRN_RELEASE_KEY_PASSPHRASE or,\n"
    "              without it, is asked for on the terminal\n"
    "  --dist DIR  where GRNstub.dll and Gravelrunner.dll are (default dist)\n"
    "  --out DIR   where the packages go (default dist/release)\n"
    "Signs the version Gravelrunner.dll was built as, which must be above the one OUT/service\n"
    "already publishes. Writes OUT/GRNstub-player.zip and OUT/service/ (Gravelrunner.zip,\n"
    "Gravelrunner.dll and their .sig files, docs/signing.md).\n"
    "keygen writes a new encrypted private key to FILE (e.g. update-key.pem) and its public half\n"
    "to FILE with the extension .pub (update-key.pub), the file a build of dist/ trusts\n"
    "(GRN_UPDATE_KEY_FILE, docs/signing.md), and prints the public half.\n";

using namespace detail;

namespace detail {

// A const at namespace scope is local to its source file by default; extern gives it the linkage
// that key generation needs to use the same name.
extern const char kPassphraseVariable[] = "GRN_RELEASE_KEY_PASSPHRASE";

// Gives 64 lowercase digits for the 32 raw bytes, high half first, so 0xa7 becomes "a7". An empty
// string means the raw key could not be read or had another length. The lower case matters:
// make_release searches a lowercased copy of the loader for this text.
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

// Beside the target under a temporary name, then renamed into place: a
// failure leaves the old file or the new one, never half of one.
bool write_file(const fs::path& path, const std::string& bytes, std::string& error) {
    // The suffix is appended, not swapped in, so x.zip is written as x.zip.tmp in the same folder.
    // That keeps the rename within one file system.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the last buffered bytes, so the check below also sees an error that
        // shows up only then, such as a full disk.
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

}  // namespace detail

namespace {

constexpr char kLoaderFile[] = "GRNstub.dll";
constexpr char kMainFile[] = "Gravelrunner.dll";
constexpr char kPackageFile[] = "Gravelrunner.zip";
constexpr char kPlayerPackage[] = "GRNstub-player.zip";
constexpr char kServiceFolder[] = "service";
constexpr char kVersionMarker[] = "GRN-PLUGIN-VERSION ";  // host/version.h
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


// An encrypted key's passphrase from the environment (unattended releases);
// asked for only when the key is encrypted.
int passphrase_from_environment(char* buffer, int size, int, void* text) {
    // OpenSSL passes load_key's last argument through as this pointer. The text is copied without
    // a terminator, as the returned length says where it ends, and a passphrase longer than the
    // buffer is refused with -1 instead of being cut short.
    const auto* passphrase = static_cast<const char*>(text);
    const std::size_t length = std::strlen(passphrase);
    if (size <= 0 || length > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase, length);
    return static_cast<int>(length);
}

// Returns an empty pointer with the reason in error on any failure, so callers test only the key.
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
    // The callback is used only when the variable is set. The cast is needed because OpenSSL takes
    // a non-const pointer; the callback only reads through it.
    key.reset(passphrase ? PEM_read_PrivateKey(in.get(), nullptr, &passphrase_from_environment,
                                               const_cast<char*>(passphrase))
                         : PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) {
        error = "'" + path + "' holds no readable PEM private key (or the passphrase, from " +
                kPassphraseVariable + " or the terminal, is wrong)";
        return key;
    }
    // Any other key type would parse just as well but could not give the signatures the .sig
    // format needs, so it is dropped and the caller sees an empty key.
    if (!EVP_PKEY_is_a(key.get(), "ED25519")) {
        error = "'" + path + "' is not an Ed25519 key (openssl genpkey -algorithm ed25519 makes one)";
        key.reset();
    }
    return key;
}


// The `.sig` file of `data` in its role and version (stub/signature_format.h):
// the header line, then the Ed25519 signature of that line followed by the
// SHA-512 digest of `data`.
bool sign(EVP_PKEY* key, const std::string& data, grn::stub::Role role, const grn::stub::Version& version,
          std::string& signatureFile) {
    // The header is part of the signed message, so a signature made for the dll role or for one
    // version does not verify under a header naming another.
    const std::string header = grn::stub::signature_header(role, version);
    unsigned char digest[grn::stub::kDigestBytes];
    unsigned int digestLength = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha512(), nullptr) != 1 ||
        digestLength != sizeof digest)
        return false;
    const std::string message = header + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
    // The context may be null if allocation fails; the condition below tests it before its first
    // use.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so no digest is named and the whole message goes through the
    // one-shot call. The length goes in as the buffer size and comes back as the size written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kSignatureBytes)
        return false;
    signatureFile = header + signature;
    return true;
}

// An empty file reads successfully and gives empty bytes, so a caller that needs content has to
// check for that itself, as make_release does.
bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    return !in.bad();
}


// Players' loaders refuse a version not above the one they last loaded, so a
// release that does not go above what this service folder already publishes
// would reach nobody (or, when lower, roll nobody back): it is not made.
bool above_published(const fs::path& service, const grn::stub::Version& version, std::string& error) {
    // Both signatures are checked because either may carry the higher version. One that does not
    // exist is skipped, so the first release into a new folder passes.
    for (const char* name : {kMainFile, kPackageFile}) {
        const fs::path sig = service / (std::string(name) + ".sig");
        std::error_code ec;
        if (!fs::exists(sig, ec)) continue;
        std::string bytes;
        const std::optional<grn::stub::SignatureFile> parsed =
            read_file(sig, bytes) ? grn::stub::parse_signature_file(bytes) : std::nullopt;
        // An unreadable file and one that does not parse end up here alike: without a known
        // published version the comparison cannot be made, so the release stops.
        if (!parsed) {
            error = sig.string() + " is not a signature file: remove the folder's release files or fix them first";
            return false;
        }
        // Equal versions are refused too: with 1.2.0 published, building 1.2.0 again stops here
        // and 1.2.1 goes on.
        if (!(parsed->version < version)) {
            error = "Gravelrunner.dll is version " + grn::stub::version_text(version) + ", not above " +
                    grn::stub::version_text(parsed->version) + " that " + sig.string() +
                    " publishes: raise the plug-in's version (host/version.h and the scripts' buildver)";
            return false;
        }
    }
    return true;
}

// One finished file and where it goes; make_release collects them all before the first is written.
struct Output {
    fs::path path;
    std::string bytes;
};

}  // namespace

// After an optional leading keygen, arguments are read in pairs of name and value. The word after
// a name is its value whatever it looks like, and a repeated option keeps the last one.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "keygen") {
        options.keygen = true;
        // Drops the default output folder, so that the check at the end can tell whether --out was
        // given; a key must not land under a release folder's name.
        options.out.clear();
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Tested before the value check, so it gets its own explanation even as the last argument.
        if (name == "--version") {
            error = "--version is not taken: the version signed is the one Gravelrunner.dll was built as";
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(name);
            return false;
        }
        const char* value = argv[++i];
        // With keygen, --key and --dist fall through to the unknown option error instead of being
        // silently ignored.
        if (name == "--key" && !options.keygen) {
            options.key = value;
        } else if (name == "--dist" && !options.keygen) {
            options.dist = value;
        } else if (name == "--out") {
            options.out = value;
        } else {
            error = "unknown option: " + std::string(name);
            return false;
        }
    }
    if (options.keygen && options.out.empty()) {
        error = "no --out given: the file the new private key goes to";
        return false;
    }
    if (!options.keygen && options.key.empty()) {
        error = "no --key given: the Ed25519 private key to sign with";
        return false;
    }
    return true;
}

// Reads the version out of the library's raw bytes, without loading it. With the 19-character
// marker at offset 1000 and "1.2.3" after it, the text runs from 1019 to the zero byte at 1024,
// and those five characters are parsed.
std::optional<grn::stub::Version> plugin_version(const std::string& dll) {
    const std::string_view bytes = dll;
    const std::size_t at = bytes.find(kVersionMarker);
    // A second marker would leave it open which version is meant, so it counts as no version, the
    // same as a missing one.
    if (at == std::string_view::npos || bytes.find(kVersionMarker, at + 1) != std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + std::strlen(kVersionMarker);
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    return grn::stub::parse_version(bytes.substr(start, end - start));
}

// The public key and version are set as soon as they are known, so they may hold values even when
// the result is false. Nothing is written to disk until all checks, signatures and archives have
// succeeded.
bool make_release(const Options& options, std::string& publicKeyHex, grn::stub::Version& version,
                  std::string& error) {
    Key key = load_key(options.key, error);
    if (!key) return false;
    publicKeyHex = public_hex(key.get());
    if (publicKeyHex.empty()) {
        error = "cannot read the public half of the key";
        return false;
    }

    const fs::path dist = options.dist;
    std::string loader, main;
    // Each name is paired with the string its bytes go into, so both libraries pass the same check
    // for a missing or empty file.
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
    // Digits have no case, so only A to F need folding. This works on a copy: the loader's own
    // bytes go into the player's zip unchanged.
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower.find(publicKeyHex) == std::string::npos) {
        error = (dist / kLoaderFile).string() +
                " does not trust this key: it was not built with update_public_key = " + publicKeyHex;
        return false;
    }

    // The version signed is the one the plug-in compares itself with: a
    // plug-in published as higher than it is would decline itself at every
    // start, one published too high would hold back every later release.
    const std::optional<grn::stub::Version> built = plugin_version(main);
    if (!built) {
        error = (dist / kMainFile).string() + " names no version (\"" + kVersionMarker +
                "X.Y.Z\" once): build it from this tree's win32 preset";
        return false;
    }
    // Every signature below is made with this one value, so the library and the package cannot be
    // published under different versions.
    version = *built;
    const fs::path service = fs::path(options.out) / kServiceFolder;
    if (!above_published(service, version, error)) return false;

    // Built in memory, byte for byte the same from the same dist: a release
    // made twice has the same digests and signatures. The package carries the
    // plug-in's own signature, which the loader checks at every load.
    std::string mainSignature;
    // Has to come before the package is built, because the signature is packed beside the plug-in.
    // The same bytes are also published as a separate file.
    if (!sign(key.get(), main, grn::stub::Role::dll, version, mainSignature)) {
        error = std::string("signing ") + kMainFile + " failed";
        return false;
    }
    const std::string player = demo::build_zip({{kLoaderFile, loader}, {"INSTALL.txt", kInstallNote}});
    const std::string package =
        demo::build_zip({{kMainFile, main}, {std::string(kMainFile) + ".sig", mainSignature}});
    // An empty result from either archive is treated as a failed build; it must not be signed or
    // published.
    if (player.empty() || package.empty()) {
        error = "cannot build the zip archives";
        return false;
    }
    std::string packageSignature;
    // The package gets a signature of its own under the zip role, covering the finished archive,
    // so any change to how the zip is built has to stay above this call.
    if (!sign(key.get(), package, grn::stub::Role::zip, version, packageSignature)) {
        error = std::string("signing ") + kPackageFile + " failed";
        return false;
    }
    // The player's zip goes to the output folder itself and the rest to the service folder below
    // it. Each signature follows the file it belongs to, and the files are written in this order.
    const std::vector<Output> outputs{{fs::path(options.out) / kPlayerPackage, player},
                                      {service / kPackageFile, package},
                                      {service / (std::string(kPackageFile) + ".sig"), packageSignature},
                                      {service / kMainFile, main},
                                      {service / (std::string(kMainFile) + ".sig"), mainSignature}};
    // Both signatures exist by now, so the private key is freed before any file is written.
    key.reset();

    std::error_code ec;
    // Creates the output folder on the way, which the player's zip needs. Folders that already
    // exist are no error.
    fs::create_directories(service, ec);
    if (ec) {
        error = "cannot create " + service.string();
        return false;
    }
    // Stops at the first failure with the reason from write_file; files already put in place
    // before it stay there.
    for (const Output& o : outputs)
        if (!write_file(o.path, o.bytes, error)) return false;
    return true;
}

}  // namespace grn::release
