#include "loader.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "dialog_ids.h"
#include "files/unzip.h"
#include "http/exchange.h"
#include "http/server_address.h"
#include "package_signature.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/progress_dialog.h"
#include "rbr/addresses.h"
#include "transfers/background_download.h"
#include "transfers/body_file.h"

namespace grn::stub {

namespace {

constexpr char kMainPluginFile[] = "grndata\\Gravelrunner.dll";
constexpr char kPackageFile[] = "grndata\\Gravelrunner.zip";
constexpr char kPackagePath[] = "plugin/data/Gravelrunner.zip";
constexpr char kPluginPath[] = "plugin/data/Gravelrunner.dll";
constexpr char kEntryName[] = "RBR_CreatePlugin";
constexpr char kDialogTitle[] = "Please Wait..";
constexpr char kFailureMessage[] =
    "Unable to locate or open the Gravelrunner plugin. Server or connection may be down.";
constexpr int kPollMs = 50;

constexpr platform::ProgressDialogResource kDialog{GRN_STUB_DIALOG, GRN_STUB_TEXT, GRN_STUB_PROGRESS};

struct LoaderState {
    // Without it the dialog is never made: the host is not the supported build.
    bool hostSupported = false;
    platform::Module mainPlugin;
};

LoaderState& state() {
    static LoaderState s;
    return s;
}

// The loader asks for its packages with HTTP/1.1 request lines. Its thread
// holds the library (platform/library_thread.h), so a download still running
// when the host unloads us keeps our code until it ends on its own.
transfers::BackgroundDownload& download() {
    static transfers::BackgroundDownload d(http::Options{http::kHttp11});
    return d;
}

IRBRPlugin* load_attempt(IRBRGame* game) {
    platform::Module& module = state().mainPlugin;
    module.close();
    if (!module.open(kMainPluginFile)) return nullptr;
    auto* entry = reinterpret_cast<RBR_CreatePlugin_fn*>(module.symbol(kEntryName));
    IRBRPlugin* plugin = entry ? entry(game) : nullptr;
    if (!plugin) module.close();  // it declined: a newer one may replace its file
    return plugin;
}

bool wait_for_download(platform::ProgressDialog& dialog, void*) {
    if (dialog.cancelled()) return false;
    dialog.set_text("Downloading update..");
    dialog.set_progress(0);
    int p = 1;
    while (p > 0) {
        dialog.set_progress(p);
        p = download().dl_status();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        if (dialog.cancelled()) break;
    }
    if (p != 0) return false;
    dialog.set_text("Done!");
    dialog.set_progress(100);
    return true;
}

enum class Fetched { failed, empty, verified };

// One package through the background download behind the dialog, then its
// signature. `body` holds the package only when it is verified.
Fetched fetch_package(platform::ProgressDialog* dialog, const char* path, std::string& body) {
    if (!download().dl_async(path)) return Fetched::failed;
    if (!dialog || dialog->show() != platform::ProgressDialog::kDone) return Fetched::failed;
    body = download().dl_getall();
    download().dl_flush();
    if (body.empty()) return Fetched::empty;
    http::Request request;
    request.path = std::string(path) + std::string(kSignatureSuffix);
    const http::SizedReply signature = http::fetch_sized(request, http::Options{http::kHttp11});
    if (signature.ok && package_signature_valid(body, signature.body)) return Fetched::verified;
    body.clear();
    return Fetched::failed;
}

// Under a temporary name beside the target, then renamed into place.
bool write_file(const char* path, const std::string& body) {
    transfers::BodyFile file(path);
    return file.write(body) && file.commit();
}

void update_main_plugin() {
    platform::ProgressDialog dialog(kDialog, kDialogTitle, true, &wait_for_download, nullptr);
    platform::ProgressDialog* shown = state().hostSupported ? &dialog : nullptr;
    std::string body;
    switch (fetch_package(shown, kPackagePath, body)) {
        case Fetched::verified:
            if (write_file(kPackageFile, body)) {
                body = std::string();
                files::unzip(kPackageFile, true);
            }
            return;
        case Fetched::empty:
            return;
        case Fetched::failed:
            break;
    }
    if (fetch_package(shown, kPluginPath, body) == Fetched::verified) write_file(kMainPluginFile, body);
}

}  // namespace

void library_loaded() {
    using namespace rbr::addr;
    const auto* byte = at<const std::uint8_t>(kBuildByte);
    state().hostSupported = platform::is_readable(byte, 1) && *byte == kSupportedBuildByte;
    platform::init_progress_controls();
}

void library_unloading() {
    state().mainPlugin.close();
}

IRBRPlugin* create_plugin(IRBRGame* game) {
    http::apply_redirect_files();
    if (IRBRPlugin* plugin = load_attempt(game)) return plugin;
    update_main_plugin();
    IRBRPlugin* plugin = load_attempt(game);
    if (!plugin) platform::message_box(kFailureMessage);
    return plugin;
}

}  // namespace grn::stub
