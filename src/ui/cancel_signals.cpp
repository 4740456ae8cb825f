#include "ui/cancel_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace ui {

namespace {

// The handler's only link to the object; lock-free, so reading it is safe in a handler.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The handlers the object replaced, given back when it ends; there is one object at a time.
struct sigaction g_previousInterrupt {};
struct sigaction g_previousTerminate {};
struct sigaction g_previousHangUp {};

void OnSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already says that a signal came; the byte that does not fit is not needed.
    [[maybe_unused]] const ssize_t ignored = write(g_writeEnd.load(), &byte, 1);
    errno = savedErrno;
}

// sigaction fails only for a signal or an address that is not valid, neither possible here.
void Install(int signalNumber, struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, &previous);
}

}  // namespace

CancelSignals::CancelSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    int expected = -1;
    if (!g_writeEnd.compare_exchange_strong(expected, ends[1])) {
        close(ends[0]);
        close(ends[1]);
        throw std::logic_error("CancelSignals already exists in this process");
    }
    m_ready = ends[0];
    Install(SIGINT, g_previousInterrupt);
    Install(SIGTERM, g_previousTerminate);
    // A closed terminal (a dropped remote session) would otherwise end the setup in the middle of
    // an installation, with nothing rolled back.
    Install(SIGHUP, g_previousHangUp);
}

CancelSignals::~CancelSignals() {
    sigaction(SIGHUP, &g_previousHangUp, nullptr);
    sigaction(SIGTERM, &g_previousTerminate, nullptr);
    sigaction(SIGINT, &g_previousInterrupt, nullptr);
    close(g_writeEnd.exchange(-1));
    close(m_ready);
}

bool CancelSignals::Take() const {
    bool arrived = false;
    char bytes[64];
    for (;;) {
        const ssize_t count = read(m_ready, bytes, sizeof bytes);
        if (count > 0) {
            arrived = true;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return arrived;
        }
    }
}

}  // namespace ui
