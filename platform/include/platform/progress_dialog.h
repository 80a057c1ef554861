#pragma once
// The update loader's modal progress dialog: a dialog template of the library
// this code is linked into (a static text, a progress bar and a Cancel
// button), shown while a work function runs on a worker thread of its own.
// Windows only: the loader is a Windows-only library (docs/loader.md).
//
// Results of show(): kDone when the work function returned true, kFailed when
// it returned false or the worker could not start, kCancelled when the user
// pressed Cancel or chose Close, kNotShown when the dialog could not be made.
#include <cstdint>
#include <string>

namespace platform {

struct ProgressDialogResource {
    int dialog;    // the template's identifier
    int text;      // the static text
    int progress;  // the progress bar, range 0..100
};

class ProgressDialog {
public:
    static constexpr int kNotShown = -1;
    static constexpr int kDone = 1;
    static constexpr int kFailed = 2;
    static constexpr int kCancelled = 65538;

    // Runs on the worker thread; true when the work succeeded. It talks to the
    // dialog only through set_text, set_progress and cancelled.
    using Work = bool (*)(ProgressDialog& dialog, void* context);

    ProgressDialog(ProgressDialogResource resource, std::string title, bool allowCancel, Work work,
                   void* context);
    // Destruction: waits up to 500 ms for the worker; one still inside the
    // work function then is terminated, one that has left it (finishing its
    // exit) is waited for until it has ended.
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Shows the dialog without owner window and returns its result once it closed.
    int show();

    // For the work function; delivered to the dialog's own thread.
    void set_text(const char* text);
    void set_progress(int percent);
    bool cancelled() const;

    struct Impl;

private:
    Impl* impl_;
};

// Registers the progress bar's window class (the common controls); the loader
// does it when it is loaded.
void init_progress_controls();

}  // namespace platform
