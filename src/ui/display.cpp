/*
 * Checks, before Qt starts, whether the X display that DISPLAY names will take a connection, and
 * words the reason when it will not. DisplayProblem parses the name with libxcb; for a display on
 * this machine, Listens looks again and again through LocalServer, which asks Probe about the
 * abstract socket and then the socket file, until something listens or the limit passes. Then one
 * real xcb connection is made and closed at once, and ConnectionError puts its error code into
 * words. Nothing is shared between calls but the environment.
 */
#include "ui/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <xcb/xcb.h>

#include "logging/visible_text.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

// With the default limit of ten seconds this is at most about two hundred looks.
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// Accepts: a connection was taken. Absent: nothing listens there yet (refused, or no such file).
// Unknown: the probe itself could not tell. Only Absent is waited on.
enum class Listener { Accepts, Absent, Unknown };

// Whether a stream socket at address, abstract when it starts with a zero byte, takes a
// connection; the connection is closed again before the server reads anything from it.
Listener Probe(std::string_view address) {
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    // The address is zero-initialised, so a file path shorter than sun_path stays terminated; an
    // address that fills it is not tried at all.
    if (address.size() >= sizeof socketAddress.sun_path) return Listener::Unknown;
    std::memcpy(socketAddress.sun_path, address.data(), address.size());
    // The length covers only the family and the address's own bytes, since the zero bytes after an
    // abstract name would otherwise count as part of it: "\0/tmp/.X11-unix/X0" is 18 bytes, so the
    // length is the offset of sun_path plus 18.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Listener::Unknown;
    int result = 0;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length);
    } while (result != 0 && errno == EINTR);
    // Saved before close, which may change errno.
    const int error = errno;
    close(fd);
    if (result == 0) return Listener::Accepts;
    // ECONNREFUSED means a socket with no listener and ENOENT a missing socket file; both fit a
    // server that has not started yet.
    return error == ECONNREFUSED || error == ENOENT ? Listener::Absent : Listener::Unknown;
}

// The local X server of display number, found where libxcb looks for it: its abstract socket,
// then its socket file.
Listener LocalServer(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const Listener abstract = Probe(std::string(1, '\0') + path);
    if (abstract == Listener::Accepts) return abstract;
    const Listener file = Probe(path);
    // A file that is absent does not outweigh an abstract probe that could not tell: abstract
    // Absent with file Absent gives Absent, so the caller waits; abstract Unknown with file Absent
    // gives Unknown, so it does not.
    return file == Listener::Absent && abstract == Listener::Unknown ? abstract : file;
}

// Whether something listens at the local display number within limit; waiting is told once, when
// it does not at first.
bool Listens(int number, std::chrono::milliseconds limit, const std::function<void()>& waiting) {
    const auto deadline = Clock::now() + limit;
    // Both Accepts and Unknown end the loop with true, so a socket that cannot be judged is left
    // to xcb_connect to judge.
    for (bool first = true; LocalServer(number) == Listener::Absent; first = false) {
        // Checked before waiting is told or any sleep, so a limit of zero returns false at the
        // first Absent without calling waiting.
        if (Clock::now() >= deadline) return false;
        if (first && waiting) waiting();
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

// Any other code, such as a broken stream, falls to the default.
std::string ConnectionError(int error) {
    switch (error) {
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension it needs is missing";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "no such screen";
        default:
            return "refused or broken off";
    }
}

}  // namespace

bool DisplayNamed() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && *name != '\0';
}

std::string DisplayProblem(std::chrono::milliseconds limit, const std::function<void()>& waiting) {
    if (!DisplayNamed()) return "DISPLAY is not set";
    const char* name = std::getenv("DISPLAY");
    const std::string shown = logging::VisibleText(name);
    char* host = nullptr;
    int number = 0;
    // Returns 0 for a name it cannot read; only on success is host allocated, which is why it is
    // freed only after this check.
    if (xcb_parse_display(name, &host, &number, nullptr) == 0) {
        return "DISPLAY " + shown + " names no X display";
    }
    // An empty host or "unix" means a local socket; any other host, reached over the network, is
    // not waited for.
    const bool local = *host == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (local && !Listens(number, limit, waiting)) {
        // The limit is shown in whole seconds, cut down: 10000 ms shows as 10, 1500 ms as 1.
        return "no X server listens at " + shown + ", not even after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
               " seconds";
    }
    // xcb_connect returns a connection object even on failure; xcb_connection_has_error reports
    // the failure and xcb_disconnect frees it either way.
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) return {};
    return "the X display " + shown + " took no connection: " + ConnectionError(error);
}

}  // namespace ui
