// The release tool as a release manager runs it: the program, a dist folder,
// this build's test key; what it writes is read back as the game's player and
// the update loader read it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/unzip.h"
#include "platform/test_files.h"
#include "signature_format.h"
#include "test_signature.h"
#include "update_test_key.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::files_below;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Unpacked with the plug-in's own unzip, which takes the game's paths
// (backslashes) and unpacks beside the archive.
int unzip_beside(const fs::path& zip) {
    std::string path = zip.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return grn::files::unzip(path, true);
}

// A key as PEM: the private key, or only its public half.
void write_key(const fs::path& path, EVP_PKEY* key, bool publicOnly = false) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    ASSERT_TRUE(out);
    ASSERT_EQ(publicOnly ? PEM_write_PUBKEY(out.get(), key)
                         : PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
              1);
}

// This build's test key, written encrypted (AES-256-CBC) with `passphrase`.
void write_encrypted(const fs::path& path, const char* passphrase) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(grn::testkey::private_key_pem, "rb"),
                                                          &std::fclose);
    ASSERT_TRUE(in);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    ASSERT_TRUE(out);
    ASSERT_EQ(PEM_write_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                   const_cast<char*>(passphrase)),
              1);
}

struct Outcome {
    int status;
    std::string out, err;
};

class ReleaseTool : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("grn-release-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "dist");
        write_file(root / "dist" / "GRNstub.dll", loader);
        write_file(root / "dist" / "Gravelrunner.dll", main);
    }
    void TearDown() override { fs::remove_all(root); }

    // The paths are the test's own; each is quoted for the shell.
    Outcome run(const std::vector<std::string>& args) {
        std::string command = std::string("'") + GRN_RELEASE_PROGRAM + "'";
        for (const auto& a : args) command += " '" + a + "'";
        command += " >'" + (root / "stdout").string() + "' 2>'" + (root / "stderr").string() + "'";
        const int raw = std::system(command.c_str());
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, platform::testing::file_bytes(root / "stdout"),
                  platform::testing::file_bytes(root / "stderr")};
        fs::remove(root / "stdout");
        fs::remove(root / "stderr");
        return r;
    }
    Outcome release(const std::string& key = grn::testkey::private_key_pem) {
        return run({"--key", key, "--version", "0.40.1461", "--dist", (root / "dist").string(), "--out",
                    (root / "out").string()});
    }

    fs::path root;
    // A loader built to trust this build's test key holds its public half as text.
    const std::string loader =
        std::string("MZ\x90\0loader", 10) + std::string(3000, 'L') + grn::testkey::public_key_hex + "\0";
    const std::string main = std::string("MZ\x90\0main", 8) + std::string(5000, 'M');
};

TEST_F(ReleaseTool, WritesThePlayersPackageAndTheSignedDownloads) {
    const Outcome r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("update_public_key = ") + grn::testkey::public_key_hex),
              std::string::npos)
        << r.out;
    const fs::path out = root / "out";
    EXPECT_EQ(files_below(out),
              (std::vector<std::string>{"GRNstub-player.zip", "service/Gravelrunner.dll",
                                        "service/Gravelrunner.dll.sig", "service/Gravelrunner.zip",
                                        "service/Gravelrunner.zip.sig"}));

    const std::string zip = platform::testing::file_bytes(out / "service" / "Gravelrunner.zip");
    const std::string dll = platform::testing::file_bytes(out / "service" / "Gravelrunner.dll");
    EXPECT_TRUE(dll == main);
    // Each signature binds its file, its role and the version given.
    using testkey_check::Role;
    const testkey_check::Version version{0, 40, 1461};
    const std::string zipSig = platform::testing::file_bytes(out / "service" / "Gravelrunner.zip.sig");
    const std::string dllSig = platform::testing::file_bytes(out / "service" / "Gravelrunner.dll.sig");
    EXPECT_EQ(zipSig.substr(0, zipSig.find('\n') + 1), "GRNSIG1 zip 0.40.1461\n");
    EXPECT_TRUE(testkey_check::verifies(zip, zipSig, Role::zip, version));
    EXPECT_TRUE(testkey_check::verifies(dll, dllSig, Role::dll, version));
    EXPECT_FALSE(testkey_check::verifies(dll, zipSig, Role::zip, version));
    EXPECT_FALSE(testkey_check::verifies(dll, dllSig, Role::dll, {0, 40, 1460}));

    // Unpacked as the loader and a player unpack them.
    const fs::path unpacked = root / "unpacked";
    fs::create_directories(unpacked / "player");
    fs::create_directories(unpacked / "service");
    fs::copy_file(out / "GRNstub-player.zip", unpacked / "player" / "p.zip");
    fs::copy_file(out / "service" / "Gravelrunner.zip", unpacked / "service" / "s.zip");
    ASSERT_EQ(unzip_beside(unpacked / "player" / "p.zip"), 0);
    ASSERT_EQ(unzip_beside(unpacked / "service" / "s.zip"), 0);
    // The package carries the plug-in's signature, checked at every load.
    EXPECT_EQ(files_below(unpacked),
              (std::vector<std::string>{"player/GRNstub.dll", "player/INSTALL.txt", "player/p.zip",
                                        "service/Gravelrunner.dll", "service/Gravelrunner.dll.sig",
                                        "service/s.zip"}));
    EXPECT_EQ(platform::testing::file_bytes(unpacked / "service" / "Gravelrunner.dll.sig"), dllSig);
    EXPECT_TRUE(platform::testing::file_bytes(unpacked / "player" / "GRNstub.dll") == loader);
    EXPECT_NE(platform::testing::file_bytes(unpacked / "player" / "INSTALL.txt").find("Plugins"), std::string::npos);
    EXPECT_TRUE(platform::testing::file_bytes(unpacked / "service" / "Gravelrunner.dll") == main);

    // Made again from the same dist: the same bytes, so a re-release changes no digest.
    ASSERT_EQ(release().status, 0);
    EXPECT_EQ(platform::testing::file_bytes(out / "service" / "Gravelrunner.zip"), zip);
}

TEST_F(ReleaseTool, RefusesBadKeysAndMissingFilesWithoutWritingAnything) {
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    const Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    const Key ed448(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"), &EVP_PKEY_free);
    ASSERT_TRUE(ec && ed448);
    write_key(root / "ec.pem", ec.get());
    write_key(root / "ed448.pem", ed448.get());
    write_file(root / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n");
    {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(grn::testkey::private_key_pem, "rb"),
                                                              &std::fclose);
        ASSERT_TRUE(in);
        const Key ours(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        ASSERT_TRUE(ours);
        write_key(root / "public.pem", ours.get(), true);
    }
    const std::string dist = (root / "dist").string(), out = (root / "out").string();
    write_encrypted(root / "encrypted.pem", "right horse");
    const std::string key = grn::testkey::private_key_pem;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* distFile;  // a file of dist replaced first, or null
        const char* content;   // its new content, or null: removed
        const char* says;      // part of the message on stderr
    } cases[] = {
        {"no --key", {"--version", "1.0.0", "--dist", dist, "--out", out}, nullptr, nullptr, "no --key"},
        {"no --version", {"--key", key, "--dist", dist, "--out", out}, nullptr, nullptr, "no --version"},
        {"a version of two fields", {"--key", key, "--version", "0.40", "--dist", dist, "--out", out}, nullptr,
         nullptr, "no --version"},
        {"a version field of ten digits", {"--key", key, "--version", "0.40.4294967296", "--dist", dist, "--out", out},
         nullptr, nullptr, "no --version"},
        // GRN_RELEASE_KEY_PASSPHRASE is set to another passphrase for this run.
        {"encrypted key, wrong passphrase",
         {"--key", (root / "encrypted.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"key file missing",
         {"--key", (root / "nothing.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no private key file"},
        {"EC key",
         {"--key", (root / "ec.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "not an Ed25519 key"},
        {"Ed448 key",
         {"--key", (root / "ed448.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "not an Ed25519 key"},
        {"not a key",
         {"--key", (root / "garbage.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"public half only",
         {"--key", (root / "public.pem").string(), "--version", "1.0.0", "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"unknown option", {"--key", key, "--sign", "x"}, nullptr, nullptr, "unknown option"},
        {"no GRNstub.dll",
         {"--key", key, "--version", "1.0.0", "--dist", dist, "--out", out},
         "GRNstub.dll",
         nullptr,
         "GRNstub.dll"},
        {"empty Gravelrunner.dll",
         {"--key", key, "--version", "1.0.0", "--dist", dist, "--out", out},
         "Gravelrunner.dll",
         "",
         "Gravelrunner.dll"},
        // Its updates would all be refused: the release is for another build.
        {"a loader that trusts another key",
         {"--key", key, "--version", "1.0.0", "--dist", dist, "--out", out},
         "GRNstub.dll",
         "MZ a loader built with another update_public_key",
         "does not trust this key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(root / "dist" / "GRNstub.dll", loader);
        write_file(root / "dist" / "Gravelrunner.dll", main);
        if (c.distFile && c.content) write_file(root / "dist" / c.distFile, c.content);
        if (c.distFile && !c.content) fs::remove(root / "dist" / c.distFile);
        setenv("GRN_RELEASE_KEY_PASSPHRASE", "wrong horse", 1);
        const Outcome r = run(c.args);
        unsetenv("GRN_RELEASE_KEY_PASSPHRASE");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(root / "out"));
    }
}

// A key kept encrypted: the passphrase comes from the environment, and the
// release it makes is the one the plain key makes.
TEST_F(ReleaseTool, SignsWithAnEncryptedKeyGivenItsPassphrase) {
    write_encrypted(root / "encrypted.pem", "right horse");
    ASSERT_NE(platform::testing::file_bytes(root / "encrypted.pem").find("ENCRYPTED"), std::string::npos);
    setenv("GRN_RELEASE_KEY_PASSPHRASE", "right horse", 1);
    const Outcome r = release((root / "encrypted.pem").string());
    unsetenv("GRN_RELEASE_KEY_PASSPHRASE");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string zip = platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.zip");
    EXPECT_TRUE(testkey_check::verifies(zip,
                                        platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.zip.sig"),
                                        testkey_check::Role::zip, {0, 40, 1461}));
}

// The format the release tool writes and the loader reads: only the exact form.
TEST(SignatureFormat, VersionsAndSignatureFilesParseOnlyInTheirExactForm) {
    using grn::stub::parse_signature_file;
    using grn::stub::parse_version;
    EXPECT_TRUE(parse_version("0.40.1460") == (grn::stub::Version{0, 40, 1460}));
    EXPECT_TRUE(parse_version("999999999.0.7") == (grn::stub::Version{999999999, 0, 7}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.3 ", " 1.2.3", "1.2.x", "-1.2.3",
                            "1.2.1000000000", "1.2.4294967297"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    EXPECT_TRUE((grn::stub::Version{0, 40, 1460} < grn::stub::Version{0, 41, 0}));
    EXPECT_TRUE((grn::stub::Version{0, 40, 9} < grn::stub::Version{0, 40, 10}));  // numbers, not text

    const std::string signature(64, 'S');
    const std::string file = "GRNSIG1 dll 0.40.1461\n" + signature;  // the views point into it
    const auto parsed = parse_signature_file(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->role, grn::stub::Role::dll);
    EXPECT_TRUE(parsed->version == (grn::stub::Version{0, 40, 1461}));
    EXPECT_EQ(parsed->header, "GRNSIG1 dll 0.40.1461\n");
    EXPECT_EQ(parsed->signature, signature);
    EXPECT_EQ(parse_signature_file("GRNSIG1 zip 1.0.0\n" + signature)->role, grn::stub::Role::zip);
    for (const std::string& bad :
         {signature, signature + "x", "GRNSIG1 dll 0.40.1461\n" + signature + "x",
          "GRNSIG1 dll 0.40.1461\n" + signature.substr(1), "GRNSIG1 exe 0.40.1461\n" + signature,
          "GRNSIG2 dll 0.40.1461\n" + signature, "GRNSIG1 dll 0.40\n" + signature,
          "GRNSIG1  dll 0.40.1461\n" + signature, "GRNSIG1 dll 0.40.1461\r\n" + signature,
          "GRNSIG1 dll 0.40.1461 \n" + signature, "GRNSIG1 dll " + std::string(60, '1') + "\n" + signature})
        EXPECT_FALSE(parse_signature_file(bad)) << bad.substr(0, bad.find('\n'));
}

}  // namespace
