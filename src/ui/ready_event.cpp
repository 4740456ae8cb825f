#include "ui/ready_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ui {

namespace {

int MakeEventFd() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

}  // namespace

ReadyEvent::ReadyEvent() : m_handle(MakeEventFd()) {}

ReadyEvent::~ReadyEvent() {
    close(m_handle);
}

void ReadyEvent::Raise() const {
    const std::uint64_t one = 1;
    // The counter only fails to grow when it is already near its limit, still readable then.
    while (write(m_handle, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReadyEvent::Lower() const {
    std::uint64_t count = 0;
    while (read(m_handle, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace ui
