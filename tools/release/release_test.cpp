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

// An Ed25519 signature checked with OpenSSL against a raw public key in hex.
bool verifies_with(const std::string& publicHex, const std::string& message, const std::string& signature) {
    unsigned char raw[32];
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<unsigned char>(std::stoi(publicHex.substr(2 * i, 2), nullptr, 16));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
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
        return run({"--key", key, "--dist", (root / "dist").string(), "--out", (root / "out").string()});
    }

    fs::path root;
    // A loader built to trust this build's test key holds its public half as text.
    const std::string loader =
        std::string("MZ\x90\0loader", 10) + std::string(3000, 'L') + grn::testkey::public_key_hex + "\0";
    // A plug-in names the version it was built as (host/version.h).
    static std::string plugin(const std::string& version) {
        return std::string("MZ\x90\0main", 8) + std::string(5000, 'M') + "GRN-PLUGIN-VERSION " + version +
               std::string(1, '\0') + std::string(100, 'M');
    }
    const std::string main = plugin("0.40.1461");
};

TEST_F(ReleaseTool, WritesThePlayersPackageAndTheSignedDownloads) {
    const Outcome r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("version 0.40.1461, signed with the update key ") + grn::testkey::public_key_hex),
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

    // The same version again reaches no player (their loaders have it): refused, nothing changed.
    const Outcome again = release();
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("not above 0.40.1461"), std::string::npos) << again.err;
    EXPECT_EQ(platform::testing::file_bytes(out / "service" / "Gravelrunner.zip"), zip);
    EXPECT_EQ(platform::testing::file_bytes(out / "service" / "Gravelrunner.dll.sig"), dllSig);
}

// The version signed is the plug-in's own, and it must go above what the
// service folder publishes: neither a typo nor a step back can be signed.
TEST_F(ReleaseTool, SignsThePluginsOwnVersionOnlyAboveThePublishedOne) {
    const struct {
        const char* what;
        std::string plugin;
        const char* says;  // null: released
    } steps[] = {
        {"no version text", std::string("MZ\x90\0main", 8) + std::string(5000, 'M'), "names no version"},
        {"two version texts", plugin("0.40.1461") + plugin("0.40.1462"), "names no version"},
        {"a version of two fields", plugin("0.40"), "names no version"},
        {"the first release", plugin("0.40.1461"), nullptr},
        {"a lower version", plugin("0.40.1460"), "not above 0.40.1461"},
        {"a higher build, compared as a number", plugin("0.40.10000"), nullptr},
        {"the same version", plugin("0.40.10000"), "not above 0.40.10000"},
        {"a higher minor", plugin("0.41.0"), nullptr},
    };
    std::string published;  // the header line published so far: none yet
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        write_file(root / "dist" / "Gravelrunner.dll", step.plugin);
        const Outcome r = release();
        const std::string sig = platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.dll.sig");
        if (step.says) {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
            EXPECT_EQ(sig.substr(0, sig.find('\n') + 1), published);  // what was there stays
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
            published = sig.substr(0, sig.find('\n') + 1);
            EXPECT_EQ(published.rfind("GRNSIG1 dll ", 0), 0u) << published;
            EXPECT_NE(r.out.find("version " + published.substr(12, published.size() - 13)), std::string::npos)
                << r.out;
        }
    }
    // A damaged published signature is not taken for "nothing published".
    write_file(root / "out" / "service" / "Gravelrunner.zip.sig", "damaged");
    write_file(root / "dist" / "Gravelrunner.dll", plugin("1.0.0"));
    const Outcome r = release();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is not a signature file"), std::string::npos) << r.err;
}

// The known-answer vector, made with the OpenSSL command line alone
// (tests/data/update-signature-vector/make.sh): Ed25519 is deterministic, so
// the tool's signature of the same plug-in with the same key is those bytes.
TEST_F(ReleaseTool, SignsThePluginAsTheIndependentVectorDoes) {
    const fs::path vector = GRN_SIGNATURE_VECTOR_DIR;
    const std::string publicHex = platform::testing::file_bytes(vector / "public.hex").substr(0, 64);
    write_file(root / "dist" / "Gravelrunner.dll", platform::testing::file_bytes(vector / "plugin.bin"));
    write_file(root / "dist" / "GRNstub.dll", "MZ a loader trusting " + publicHex);
    const Outcome r = release((vector / "key.pem").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = platform::testing::file_bytes(vector / "plugin.bin.sig");
    ASSERT_EQ(expected.size(), 86u);
    EXPECT_TRUE(platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.dll.sig") == expected);
}

// A deployment's key as a new operator makes it: encrypted, readable by its
// owner only, never replaced; its .pub is the file a build of dist/ takes
// (cmake/update-key.cmake), and a release signed with it verifies with it.
TEST_F(ReleaseTool, KeygenMakesAnEncryptedKeyAndTheFileTheBuildTrusts) {
    const fs::path key = root / "secure" / "update-key.pem";
    fs::create_directories(key.parent_path());
    unsetenv("GRN_RELEASE_KEY_PASSPHRASE");
    setenv("GRN_RELEASE_KEY_PASSPHRASE", "", 1);
    Outcome r = run({"keygen", "--out", key.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("empty passphrase"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(key));

    setenv("GRN_RELEASE_KEY_PASSPHRASE", "a long release passphrase", 1);
    r = run({"keygen", "--out", key.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pem = platform::testing::file_bytes(key);
    EXPECT_NE(pem.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos) << pem;
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string pub = platform::testing::file_bytes(root / "secure" / "update-key.pub");
    ASSERT_EQ(pub.size(), 65u) << pub;
    const std::string publicHex = pub.substr(0, 64);
    EXPECT_NE(r.out.find(publicHex), std::string::npos) << r.out;
    EXPECT_EQ(publicHex.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Never replaced: the old key would be lost with every loader trusting it.
    const Outcome again = run({"keygen", "--out", key.string()});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("never replaced"), std::string::npos) << again.err;
    EXPECT_EQ(platform::testing::file_bytes(key), pem);

    // The build takes the .pub as it is, and refuses a revoked key.
    const auto cmake = [&](const fs::path& file) {
        const fs::path script = root / "take.cmake";
        write_file(script, "cmake_minimum_required(VERSION 3.25)\ninclude(\"" GRN_UPDATE_KEY_CMAKE "\")\n"
                           "grn_read_update_key(\"" + file.string() + "\" key)\nmessage(\"key=${key}\")\n");
        const std::string line = std::string("'" GRN_CMAKE_COMMAND "' -P '") + script.string() + "' >'" +
                                 (root / "cmake.out").string() + "' 2>&1";
        const int raw = std::system(line.c_str());
        return std::pair{WIFEXITED(raw) && WEXITSTATUS(raw) == 0, platform::testing::file_bytes(root / "cmake.out")};
    };
    const auto taken = cmake(root / "secure" / "update-key.pub");
    EXPECT_TRUE(taken.first) << taken.second;
    EXPECT_NE(taken.second.find("key=" + publicHex), std::string::npos) << taken.second;
    write_file(root / "revoked.pub", "3a98a5496b343d442a9609e73405b60391ebb7650a1a3e4bd4bc618ed9e5fe8a\n");
    const auto refused = cmake(root / "revoked.pub");
    EXPECT_FALSE(refused.first) << refused.second;
    EXPECT_NE(refused.second.find("revoked"), std::string::npos) << refused.second;

    // A release signed with it, for a loader holding its public half.
    write_file(root / "dist" / "GRNstub.dll", "MZ a loader trusting " + publicHex);
    r = release(key.string());
    unsetenv("GRN_RELEASE_KEY_PASSPHRASE");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(publicHex), std::string::npos) << r.out;
    const std::string dll = platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.dll");
    const std::string sig = platform::testing::file_bytes(root / "out" / "service" / "Gravelrunner.dll.sig");
    EXPECT_TRUE(verifies_with(publicHex, testkey_check::signed_message(sig.substr(0, sig.find('\n') + 1), dll),
                              sig.substr(sig.find('\n') + 1)));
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
        {"no --key", {"--dist", dist, "--out", out}, nullptr, nullptr, "no --key"},
        {"a --version of its own", {"--key", key, "--version", "0.40.1461", "--dist", dist, "--out", out}, nullptr,
         nullptr, "--version is not taken"},
        // GRN_RELEASE_KEY_PASSPHRASE is set to another passphrase for this run.
        {"encrypted key, wrong passphrase",
         {"--key", (root / "encrypted.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"key file missing",
         {"--key", (root / "nothing.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no private key file"},
        {"EC key",
         {"--key", (root / "ec.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "not an Ed25519 key"},
        {"Ed448 key",
         {"--key", (root / "ed448.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "not an Ed25519 key"},
        {"not a key",
         {"--key", (root / "garbage.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"public half only",
         {"--key", (root / "public.pem").string(), "--dist", dist, "--out", out},
         nullptr,
         nullptr,
         "no readable PEM private key"},
        {"unknown option", {"--key", key, "--sign", "x"}, nullptr, nullptr, "unknown option"},
        {"no GRNstub.dll",
         {"--key", key, "--dist", dist, "--out", out},
         "GRNstub.dll",
         nullptr,
         "GRNstub.dll"},
        {"empty Gravelrunner.dll",
         {"--key", key, "--dist", dist, "--out", out},
         "Gravelrunner.dll",
         "",
         "Gravelrunner.dll"},
        // Its updates would all be refused: the release is for another build.
        {"a loader that trusts another key",
         {"--key", key, "--dist", dist, "--out", out},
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
