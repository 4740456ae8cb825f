/*
 * Blocks SIGPIPE in the calling thread's mask only; other threads keep theirs.
 */
#include "ui/lost_output.h"

#include <pthread.h>
#include <signal.h>

namespace ui {

void SurviveLostOutput() {
    sigset_t lostOutput;
    sigemptyset(&lostOutput);
    sigaddset(&lostOutput, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &lostOutput, nullptr);
}

}  // namespace ui
