// The signals of a run, set up as the library starts: the hidden images that killed runs
// left in the working folder are removed, and SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE remove the image being written and then end the run by the signal, at every
// moment of it; a signal that was ignored when the run started stays ignored.
#include "cellcut.h"

#include <allegro.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <pthread.h>

#include "whole_file.h"

int start_system_driver(int system_id) {
    sweep_dead_partials(".", [](const std::string& name) { return image_number(name, "tga") >= 0; });
    // The handlers go in before the library starts, so that they know what each signal
    // did when the run began. The library's system driver for a window puts handlers of
    // its own on SIGINT, SIGTERM and SIGQUIT (also over an ignored signal) that shut the
    // library down from the signal, under a key wait or a drawing call that then runs on
    // freed state or aborts; they are replaced at once. The signals wait meanwhile, and
    // the threads the library starts keep them blocked, so they reach the main thread.
    prepare_whole_file_signals();
    sigset_t before;
    block_whole_file_signals(&before);
    const int status = install_allegro(system_id, &errno, std::atexit);
    restore_whole_file_signals();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return status;
}
