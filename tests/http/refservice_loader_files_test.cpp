// The update loader's downloads from the reference service: the release tool
// writes and signs them at set-up with this build's test key, the service
// serves that folder, and they are fetched as the loader fetches them
// (HTTP/1.1, sized body) and verified as it verifies them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demo_game.h"
#include "http/exchange.h"
#include "http/server_address.h"
#include "options.h"
#include "platform/test_files.h"
#include "release.h"
#include "service.h"
#include "test_signature.h"
#include "update_test_key.h"

namespace fs = std::filesystem;

namespace {

// Builds a signed release in a temporary folder, serves it from a service in the same process and
// compares what comes back with the files on disk. SetUp only writes the files; a test must call
// start with a folder before its first fetch, since start also points the exchange at the
// service's port. Bodies are checked with sized fetches, refusals by the first raw line of the
// reply.
const grn::http::Options kLoaderExchange{grn::http::kHttp11};

// The status line of the reply to `path`.
std::string status_of(const std::string& path) {
    // The lines are copied because they arrive as views, and they are used after the exchange has
    // ended. With no line at all the result is empty, which matches no expected status.
    std::vector<std::string> lines;
    grn::http::fetch_lines(
        grn::http::Request{false, path, ""}, [&](std::string_view line) { lines.emplace_back(line); },
        kLoaderExchange);
    return lines.empty() ? std::string() : lines.front();
}

// The order matters: each signature directly follows its file, and the signature test picks the
// bodies by index, 0 with 1 and 2 with 3.
const char* const kNames[] = {"Gravelrunner.zip", "Gravelrunner.zip.sig", "Gravelrunner.dll",
                              "Gravelrunner.dll.sig"};

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("grn-loader-files-" + std::to_string(::getpid()));
        // The process id keeps runs at the same time apart; a folder left by an earlier process
        // with the same id is cleared first.
        fs::remove_all(root_);
        fs::create_directories(root_ / "dist");
        std::ofstream(root_ / "dist" / "GRNstub.dll", std::ios::binary)
            << "MZ loader" << grn::testkey::public_key_hex;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // make_release reads it. The zero byte is written as a separate char, because inside the
        // literal it would end the text.
        std::ofstream(root_ / "dist" / "Gravelrunner.dll", std::ios::binary)
            << "MZ main plug-in" << std::string(4000, 'x') << "GRN-PLUGIN-VERSION 0.40.1461" << '\0';
        grn::release::Options release;
        release.key = grn::testkey::private_key_pem;
        release.dist = (root_ / "dist").string();
        release.out = (root_ / "release").string();
        std::string publicKey, error;
        grn::stub::Version version;
        ASSERT_TRUE(grn::release::make_release(release, publicKey, version, error)) << error;
        ASSERT_EQ(publicKey, grn::testkey::public_key_hex);
    }
    void TearDown() override {
        service_.stop();
        grn::http::reset_server();
        fs::remove_all(root_);
    }
    void start(const std::string& loaderFiles) {
        refservice::Options options;
        options.loader_files = loaderFiles;
        std::string error;
        ASSERT_TRUE(service_.start(options, error)) << error;
        grn::http::set_server("127.0.0.1", service_.port());
    }

    fs::path root_;
    refservice::Service service_;
};

TEST_F(LoaderFiles, ServesTheReleaseFolderAndEachSignatureVerifies) {
    const fs::path folder = root_ / "release" / "service";
    start(folder.string());
    std::vector<std::string> bodies;
    for (const char* name : kNames) {
        const auto reply =
            grn::http::fetch_sized({false, std::string("plugin/data/") + name, ""}, kLoaderExchange);
        ASSERT_TRUE(reply.ok) << name;
        EXPECT_EQ(reply.body, platform::testing::file_bytes(folder / name)) << name;
        bodies.push_back(reply.body);
    }
    using testkey_check::Role;
    const testkey_check::Version version{0, 40, 1461};
    EXPECT_TRUE(testkey_check::verifies(bodies[0], bodies[1], Role::zip, version));
    EXPECT_TRUE(testkey_check::verifies(bodies[2], bodies[3], Role::dll, version));
    // The library's bytes against the zip's signature must fail, which shows that the two passes
    // above depend on the content.
    EXPECT_FALSE(testkey_check::verifies(bodies[2], bodies[1], Role::zip, version));
    // Only those names: the rest of plugin/data/ is still the demo packages.
    EXPECT_EQ(status_of("plugin/data/Gravelrunner.exe"), "HTTP/1.0 404 Not Found");
    const demo::Package& demoPackage = demo::service_packages().front();
    const auto reply =
        grn::http::fetch_sized({false, "plugin/data/" + demoPackage.path, ""}, kLoaderExchange);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, demoPackage.bytes);
}

TEST_F(LoaderFiles, NoFolderOrAMissingOneAnswers404) {
    // An empty option and a path that was never created must behave alike.
    for (const std::string& folder : {std::string(), (root_ / "nothing").string()}) {
        SCOPED_TRACE(folder);
        start(folder);
        for (const char* name : kNames)
            EXPECT_EQ(status_of(std::string("plugin/data/") + name), "HTTP/1.0 404 Not Found") << name;
        // This name is still answered, so the 404s above come from a running service. It is then
        // stopped so that the next round can start it with the other folder.
        EXPECT_TRUE(grn::http::fetch_sized({false, "plugin/data/gravelrunner.ver", ""}, kLoaderExchange).ok);
        service_.stop();
    }
}

}  // namespace
