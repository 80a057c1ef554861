#include "loader.h"

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "dialog_ids.h"
#include "files/unzip.h"
#include "http/exchange.h"
#include "http/server_address.h"
#include "package_signature.h"
#include "platform/held_file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/progress_dialog.h"
#include "rbr/addresses.h"
#include "transfers/background_download.h"
#include "transfers/body_file.h"

namespace grn::stub {

namespace {

// Below the game folder (the folder above the loader's own, "Plugins").
constexpr char kMainPluginFile[] = "grndata\\Gravelrunner.dll";
constexpr char kPackageFile[] = "grndata\\Gravelrunner.zip";
constexpr char kLoadedFile[] = "grndata\\Gravelrunner.loaded";
constexpr char kPackagePath[] = "plugin/data/Gravelrunner.zip";
constexpr char kPluginPath[] = "plugin/data/Gravelrunner.dll";
constexpr char kEntryName[] = "RBR_CreatePlugin";
constexpr char kDialogTitle[] = "Please Wait..";
constexpr char kFailureMessage[] =
    "Unable to locate or open the Gravelrunner plugin. Server or connection may be down.";
constexpr char kNoKeyMessage[] =
    "This GRNstub.dll was built without an update key, so it loads and installs nothing. "
    "Install GRNstub.dll from your rally service's own release.";
constexpr char kFolderMessage[] =
    "The game folder's path is too long or has characters Gravelrunner cannot use. Move the game to a short "
    "path of plain letters, such as C:\\Games\\RBR.";
// The longest path the loader makes below the game folder: the plug-in's
// signature while it is written (transfers::BodyFile adds ".download";
// unpacking's ".grnpart" is shorter).
constexpr std::size_t kLongestBelowGame = sizeof "grndata\\Gravelrunner.dll.sig.download" - 1;
constexpr int kPollMs = 50;
constexpr char kSigSuffix[] = ".sig";  // kSignatureSuffix, as C text

// No main plug-in older than this is loaded or installed, whatever the
// service or the game folder hold: the version this loader was released with.
constexpr Version kVersionFloor{0, 40, 1460};

// The loader's own limits (docs/loader.md "Limits"): a package or plug-in
// body of at most 24 MiB (the plug-in is under 4 MiB) taking at most five
// minutes, a signature file of at most 128 bytes taking at most 30 seconds.
constexpr std::size_t kMaxPackageBytes = std::size_t{24} << 20;
constexpr int kPackageTotalMs = 300'000;
constexpr int kSignatureTotalMs = 30'000;

constexpr platform::ProgressDialogResource kDialog{GRN_STUB_DIALOG, GRN_STUB_TEXT, GRN_STUB_PROGRESS};

struct LoaderState {
    // Without it the dialog is never made: the host is not the supported build.
    bool hostSupported = false;
    // Ends in a backslash; empty when the loader cannot work there (its own
    // path could not be told, or not spelled in the ANSI code page, or a path
    // below it would be too long for the ANSI file functions).
    std::string gameFolder;
    platform::Module mainPlugin;
    int packageTotalMs = kPackageTotalMs;
    int signatureTotalMs = kSignatureTotalMs;
};

LoaderState& state() {
    static LoaderState s;
    return s;
}

std::string in_game(const char* relative) { return state().gameFolder + relative; }

http::Options exchange_options(std::size_t maxBytes, int totalMs) {
    http::Options options{http::kHttp11};
    options.max_body_bytes = maxBytes;
    options.total_ms = totalMs;
    return options;
}

// The loader asks for its files with HTTP/1.1 request lines, each kind
// through a background download of its own with its own limits. Their
// threads hold the library (platform/library_thread.h), so a download still
// running when the host unloads us keeps our code until it ends on its own,
// which its total limit bounds.
struct Downloads {
    transfers::BackgroundDownload package{exchange_options(kMaxPackageBytes, state().packageTotalMs)};
    transfers::BackgroundDownload signature{exchange_options(kMaxSignatureFileBytes, state().signatureTotalMs)};
};

Downloads& downloads() {
    static Downloads d;
    return d;
}

transfers::BackgroundDownload& package_download() { return downloads().package; }
transfers::BackgroundDownload& signature_download() { return downloads().signature; }

bool write_file(const std::string& path, const std::string& body) {
    transfers::BodyFile file(path);
    return file.write(body) && file.commit();
}

// "grndata\Gravelrunner.loaded" records the version last loaded and the key
// its signature verified with: "0.40.1461 <the key in hex>\n". A record of
// another key (an older loader's, or a key since replaced) starts afresh from
// the floor, so a release of a revoked key cannot hold back the new key's;
// a record that cannot be read counts as none, never as a lock-out.
constexpr std::size_t kMaxRecordBytes = 128;

std::optional<Version> last_loaded() {
    platform::HeldFile file;
    std::string text;
    if (!file.hold(in_game(kLoadedFile)) || !file.read_all(text, kMaxRecordBytes)) return std::nullopt;
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    const std::size_t space = text.find(' ');
    if (space == std::string::npos || std::string_view(text).substr(space + 1) != update_public_key_hex())
        return std::nullopt;
    return parse_version(std::string_view(text).substr(0, space));
}

// No main plug-in below this is loaded or installed.
Version minimum_version() {
    const std::optional<Version> loaded = last_loaded();
    return loaded && kVersionFloor < *loaded ? *loaded : kVersionFloor;
}

void record_loaded(const Version& version) {
    const std::optional<Version> loaded = last_loaded();
    if (!loaded || *loaded < version)
        write_file(in_game(kLoadedFile), version_text(version) + " " + std::string(update_public_key_hex()) + "\n");
}

// Loads the main plug-in only when the signature kept beside it verifies for
// the bytes read through a handle that keeps it from changing until it is
// loaded from the same full path. Anything else counts as no main plug-in;
// `unverified` tells a plug-in there whose signature is missing or not its
// own (an unpacking that stopped between the two files) from none at all.
IRBRPlugin* load_attempt(IRBRGame* game, bool* unverified = nullptr) {
    platform::Module& module = state().mainPlugin;
    module.close();
    const std::string path = in_game(kMainPluginFile);
    platform::HeldFile dll;
    std::string bytes, signature;
    if (!dll.hold(path) || !dll.read_all(bytes, kMaxPackageBytes)) return nullptr;
    if (unverified) *unverified = true;
    {
        platform::HeldFile sig;
        if (!sig.hold(path + kSigSuffix) || !sig.read_all(signature, kMaxSignatureFileBytes))
            return nullptr;
    }
    const std::optional<Version> version = signed_version(bytes, signature, Role::dll);
    if (!version || *version < minimum_version()) return nullptr;
    if (unverified) *unverified = false;
    bytes = std::string();
    const bool loaded = platform::load_exact(module, path);
    dll.release();
    if (!loaded) return nullptr;
    auto* entry = reinterpret_cast<RBR_CreatePlugin_fn*>(module.symbol(kEntryName));
    IRBRPlugin* plugin = entry ? entry(game) : nullptr;
    if (!plugin) {
        module.close();  // it declined: a newer one may replace its file
        return nullptr;
    }
    record_loaded(*version);
    return plugin;
}

// The package is renamed into place whole before it is unpacked: unpacked
// again, it puts back a pair left apart, by a start that stopped in the
// middle of its unpacking or by an unpacking that failed for one of the two
// files (the other one is still unpacked). So a start ends with no such
// pair behind it unless the second unpacking fails too.
IRBRPlugin* load_or_mend(IRBRGame* game) {
    bool unverified = false;
    if (IRBRPlugin* plugin = load_attempt(game, &unverified)) return plugin;
    return unverified && files::unzip(in_game(kPackageFile), true) == 0 ? load_attempt(game) : nullptr;
}

// One download behind the dialog: the file, then its signature.
struct Fetch {
    const char* path;
    std::string body;
    std::string signature;
};

// Waits for `download`, moving the dialog's bar; false when it failed or the
// player cancelled.
bool wait_for(platform::ProgressDialog& dialog, transfers::BackgroundDownload& download) {
    int p = 1;
    while (p > 0) {
        dialog.set_progress(p);
        p = download.dl_status();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        if (dialog.cancelled()) return false;
    }
    return p == 0;
}

// `context` points to the Fetch of this showing: show() first waits for the
// worker of the one before, so no worker outlives its Fetch's turn.
bool wait_for_download(platform::ProgressDialog& dialog, void* context) {
    auto& fetch = **static_cast<Fetch**>(context);
    try {
        if (dialog.cancelled()) return false;
        dialog.set_text("Downloading update..");
        dialog.set_progress(0);
        if (!wait_for(dialog, package_download())) return false;
        fetch.body = package_download().dl_take();
        // An empty body ends here: there is nothing to check or write.
        if (!fetch.body.empty()) {
            if (!signature_download().dl_async(std::string(fetch.path) + kSigSuffix)) return false;
            if (!wait_for(dialog, signature_download())) return false;
            fetch.signature = signature_download().dl_take();
        }
        dialog.set_text("Done!");
        dialog.set_progress(100);
        return true;
    } catch (...) {
        return false;  // out of memory: the download counts as failed
    }
}

enum class Fetched { failed, empty, verified, cancelled };

// One file (package or plug-in) and its signature, behind the dialog. On
// verified, `fetch` holds both, the signature for this role, of a version
// not below the minimum.
Fetched fetch_verified(platform::ProgressDialog* dialog, Fetch& fetch, Role role) {
    if (!package_download().dl_async(fetch.path)) return Fetched::failed;
    if (!dialog) return Fetched::failed;
    const int result = dialog->show();
    if (result == platform::ProgressDialog::kCancelled) return Fetched::cancelled;
    if (result != platform::ProgressDialog::kDone) return Fetched::failed;
    if (fetch.body.empty()) return Fetched::empty;
    const std::optional<Version> version = signed_version(fetch.body, fetch.signature, role);
    if (version && !(*version < minimum_version())) return Fetched::verified;
    fetch.body = std::string();
    return Fetched::failed;
}

// False when the player cancelled: nothing more is fetched, installed or
// loaded in this start.
bool update_main_plugin() {
    Fetch package{kPackagePath, {}, {}};
    Fetch plugin{kPluginPath, {}, {}};
    Fetch* current = &package;
    platform::ProgressDialog dialog(kDialog, kDialogTitle, true, &wait_for_download, &current);
    platform::ProgressDialog* shown = state().hostSupported ? &dialog : nullptr;
    switch (fetch_verified(shown, package, Role::zip)) {
        case Fetched::verified:
            // The plug-in and the signature the loader checks it with at every
            // load arrive together in the package.
            if (write_file(in_game(kPackageFile), package.body)) {
                package.body = std::string();
                files::unzip(in_game(kPackageFile), true);
            }
            return true;
        case Fetched::empty:
            return true;
        case Fetched::cancelled:
            return false;
        case Fetched::failed:
            break;
    }
    current = &plugin;
    const Fetched fetched = fetch_verified(shown, plugin, Role::dll);
    if (fetched != Fetched::verified) return fetched != Fetched::cancelled;
    // The signature first: a plug-in without its own is never loaded.
    const std::string path = in_game(kMainPluginFile);
    if (write_file(path + kSigSuffix, plugin.signature)) write_file(path, plugin.body);
    return true;
}

}  // namespace

void library_loaded() {
    using namespace rbr::addr;
    const auto* byte = at<const std::uint8_t>(kBuildByte);
    state().hostSupported = platform::is_readable(byte, 1) && *byte == kSupportedBuildByte;
    // The game folder is the one above the loader's own ("Plugins"); every
    // path made below it must fit the ANSI file functions, or none is made.
    std::string folder = platform::own_library_dir(1);
    if (folder.size() + kLongestBelowGame <= platform::kMaxAnsiPath) state().gameFolder = std::move(folder);
    platform::init_progress_controls();
}

void library_unloading() {
    state().mainPlugin.close();
}

void set_total_limits_for_test(int packageMs, int signatureMs) {
    state().packageTotalMs = packageMs;
    state().signatureTotalMs = signatureMs;
}

IRBRPlugin* create_plugin(IRBRGame* game) {
    // Nothing could verify: neither a plug-in on disk nor a download.
    if (!update_key_configured()) {
        platform::message_box(kNoKeyMessage);
        return nullptr;
    }
    // Without a game folder every path would name the working folder's
    // files: none is touched, not even the redirect files.
    if (state().gameFolder.empty()) {
        platform::message_box(kFolderMessage);
        return nullptr;
    }
    // Nothing thrown may cross into the game: the player gets the message.
    try {
        http::apply_redirect_files();
        if (IRBRPlugin* plugin = load_or_mend(game)) return plugin;
        if (update_main_plugin())
            if (IRBRPlugin* plugin = load_or_mend(game)) return plugin;
    } catch (...) {
    }
    platform::message_box(kFailureMessage);
    return nullptr;
}

}  // namespace grn::stub
