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
    EXPECT_TRUE(testkey_check::verifies(zip, platform::testing::file_bytes(out / "service" / "Gravelrunner.zip.sig")));
    EXPECT_TRUE(testkey_check::verifies(dll, platform::testing::file_bytes(out / "service" / "Gravelrunner.dll.sig")));
    EXPECT_FALSE(testkey_check::verifies(dll, platform::testing::file_bytes(out / "service" / "Gravelrunner.zip.sig")));

    // Unpacked as the loader and a player unpack them.
    const fs::path unpacked = root / "unpacked";
    fs::create_directories(unpacked / "player");
    fs::create_directories(unpacked / "service");
    fs::copy_file(out / "GRNstub-player.zip", unpacked / "player" / "p.zip");
    fs::copy_file(out / "service" / "Gravelrunner.zip", unpacked / "service" / "s.zip");
    ASSERT_EQ(unzip_beside(unpacked / "player" / "p.zip"), 0);
    ASSERT_EQ(unzip_beside(unpacked / "service" / "s.zip"), 0);
    EXPECT_EQ(files_below(unpacked),
              (std::vector<std::string>{"player/GRNstub.dll", "player/INSTALL.txt", "player/p.zip",
                                        "service/Gravelrunner.dll", "service/s.zip"}));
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
    const std::string key = grn::testkey::private_key_pem;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* distFile;  // a file of dist replaced first, or null
        const char* content;   // its new content, or null: removed
        const char* says;      // part of the message on stderr
    } cases[] = {
        {"no --key", {"--dist", dist, "--out", out}, nullptr, nullptr, "no --key"},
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
        const Outcome r = run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(root / "out"));
    }
}

}  // namespace
