// The signals of a run, set up as it starts (around the start of the library's system
// driver in a window run): the hidden images that killed runs left in the working folder
// are removed, and SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove the image being
// written and then end the run by the signal, at every moment of it; a signal that was
// ignored when the run started stays ignored.
#include "cellcut.h"

#include <csignal>

#include <pthread.h>

#include "whole_file.h"

namespace {

// The signal mask from before the library's start, put back after it.
sigset_t mask_before;
bool mask_kept = false;

}  // namespace

void before_library_start() {
    sweep_dead_partials(".", [](const std::string& name) { return image_number(name, "tga") >= 0; });
    // The handlers go in before the library starts, so that they know what each signal
    // did when the run began. The library's system driver for a window puts handlers of
    // its own on SIGINT, SIGTERM and SIGQUIT (also over an ignored signal) that shut the
    // library down from the signal, under a key wait or a drawing call that then runs on
    // freed state or aborts; they are replaced at once. The signals wait meanwhile, and
    // the threads the library starts keep them blocked, so they reach the main thread.
    prepare_whole_file_signals();
    mask_kept = block_whole_file_signals(&mask_before);
}

void after_library_start() {
    restore_whole_file_signals();
    if (mask_kept) {
        pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
        mask_kept = false;
    }
}

void start_run_signals() {
    before_library_start();
    after_library_start();
}
