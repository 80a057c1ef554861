// grn_release keygen: a deployment's own update key pair (release.h). Only
// the Linux program has it; the Windows test flavours link the rest.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "release.h"
#include "release_files.h"

namespace grn::release {

namespace fs = std::filesystem;
using namespace detail;

// Swaps only the last extension, so update-key.pem gives update-key.pub and a bare name such as
// key gives key.pub. The caller's final message uses it too, so the path shown is the one written.
std::string public_key_path(const std::string& path) { return fs::path(path).replace_extension(".pub").string(); }

// Every check that can refuse runs before anything is written, and the public file comes last, so
// a new .pub appears only once the encrypted private key is in place.
bool make_key(const std::string& path, std::string& publicKeyHex, std::string& error) {
    std::error_code ec;
    const fs::path pem = path, pub = public_key_path(path);
    // For k.pub both paths would be the same file, and the public half written at the end would
    // replace the private key.
    if (pem == pub) {
        error = "'" + path + "' ends in .pub, the name its public half gets: name the private key FILE.pem";
        return false;
    }
    if (fs::exists(pem, ec) || fs::exists(pub, ec)) {
        error = "'" + path + "' or its .pub exists already: a key is never replaced (move it away first)";
        return false;
    }
    // The passphrase from the environment (unattended) or the terminal, asked
    // twice without echo; an empty one would leave the key in the clear.
    std::string passphrase;
    // A variable that is set but empty still counts as the answer: the terminal is not asked, and
    // the empty check below refuses it.
    if (const char* fromEnvironment = std::getenv(kPassphraseVariable)) {
        passphrase = fromEnvironment;
    } else {
        char buffer[1024];
        if (EVP_read_pw_string(buffer, sizeof buffer, "Passphrase for the new update key: ", 1) != 0) {
            OPENSSL_cleanse(buffer, sizeof buffer);
            error = "no passphrase read (or the two did not match)";
            return false;
        }
        passphrase = buffer;
        OPENSSL_cleanse(buffer, sizeof buffer);
    }
    // Catches an empty answer from either source.
    if (passphrase.empty()) {
        error = "an empty passphrase: the private key is only ever written encrypted";
        return false;
    }
    // The key may be null here; the empty hex text then stands for both failures, generating the
    // key and reading its public half.
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    publicKeyHex = key ? public_hex(key.get()) : std::string();
    if (publicKeyHex.empty()) {
        error = "cannot make an Ed25519 key";
        return false;
    }
    // Readable by the owner only from its first byte, then renamed into place.
    fs::path temporary = pem;
    temporary += ".tmp";
    // A leftover from an interrupted run would make the exclusive create below fail.
    fs::remove(temporary, ec);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // Once fdopen succeeds the stream owns the descriptor and closes it; when it fails the
    // descriptor is still ours, hence the separate close below.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(fd >= 0 ? ::fdopen(fd, "wb") : nullptr, &std::fclose);
    if (!out) {
        if (fd >= 0) ::close(fd);
        error = "cannot create " + temporary.string();
        return false;
    }
    // The flush hands the stream's buffer to the system and fsync forces it to disk, so the rename
    // never puts a name on data that has not been stored.
    const bool written =
        PEM_write_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(),
                             reinterpret_cast<unsigned char*>(passphrase.data()), static_cast<int>(passphrase.size()),
                             nullptr, nullptr) == 1 &&
        std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    // Closed before the file is removed or renamed.
    out.reset();
    if (!written) {
        fs::remove(temporary, ec);
        error = "cannot write " + temporary.string();
        return false;
    }
    fs::rename(temporary, pem, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot rename " + temporary.string() + " to " + path;
        return false;
    }
    return write_file(pub, publicKeyHex + "\n", error);
}

}  // namespace grn::release
