/*
 * Runs a private Xvfb server for a test and inspects its windows over XCB. Start forks and execs
 * Xvfb, then blocks until the server writes its display number to a pipe. The destructor relies on
 * m_server, and ShowsWindowWithIcon relies on m_name. An empty m_name means the server never
 * reported a number. ShowsWindowWithIcon opens a fresh connection on each call and closes it
 * again.
 */
#include "support/x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

// The display number Xvfb writes once it accepts connections; empty when it ended first.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    char byte = 0;
    for (;;) {
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // A read error, end of file (every write end closed, for example because Xvfb exited) or a
        // newline ends the number; EINTR is retried.
        if (got <= 0 || byte == '\n') break;
        number += byte;
    }
    return number;
}

// Holds an XCB reply, which must be released with free.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&free)>;

std::string Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    // The length is counted in 32-bit units, so up to 4 MiB of a property of any type is fetched
    // without deleting it. A failed request gives no reply, and the result is an empty string.
    const Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                               nullptr),
        &free);
    if (!reply) return {};
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
    const Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* connection) {
    // Only the first screen's root is searched, and Xvfb is started here with screen 0 alone.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const Owned<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &free);
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

bool Viewable(xcb_connection_t* connection, xcb_window_t window) {
    const Owned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                        nullptr),
        &free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

XDisplay::XDisplay() {
    Start({});
}

XDisplay::XDisplay(int number) {
    Start(":" + std::to_string(number));
}

// Xvfb reports the display number once it accepts connections, the one it picked itself when
// none is requested.
void XDisplay::Start(const std::string& requested) {
    int ready[2];
    // Both ends close on exec, so none of them reaches the server except the duplicate made below.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for Xvfb";
        return;
    }
    // The one descriptor the server inherits: the end it reports its display number on.
    const int report = fcntl(ready[1], F_DUPFD, 3);
    const std::string reportFd = std::to_string(report);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_server = fork();
    if (m_server == 0) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Without -noreset the server resets whenever its last client leaves, and refuses the next
        // one meanwhile: the display check, the polling and the wizard each come and go.
        const char* display =
            requested.empty() ? static_cast<const char*>(nullptr) : requested.c_str();
        // With no display requested, the null pointer in place of the display ends the argument
        // list one argument early, and Xvfb then picks a free number itself.
        execl(QUARN_XVFB_PATH, "Xvfb", "-displayfd", reportFd.c_str(), "-noreset", "-nolisten",
              "tcp", "-screen", "0", "1024x768x24", display, static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent must drop its copies of the write end. Otherwise ReadDisplayNumber would never
    // see end of file if Xvfb died before writing.
    close(quiet);
    close(report);
    close(ready[1]);
    // A failed fork (-1) skips the read and leaves m_name empty, so the expectation below fails.
    if (m_server > 0) {
        const std::string number = ReadDisplayNumber(ready[0]);
        if (!number.empty()) m_name = ":" + number;
    }
    close(ready[0]);
    EXPECT_FALSE(m_name.empty()) << "Xvfb did not start";
}

XDisplay::~XDisplay() {
    // -1 means fork failed, so there is no server to end.
    if (m_server <= 0) return;
    kill(m_server, SIGTERM);
    // Reaps the server, retrying on EINTR, so no zombie outlives the object.
    while (waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool XDisplay::ShowsWindowWithIcon(const std::string& title) const {
    xcb_connection_t* connection = xcb_connect(m_name.c_str(), nullptr);
    bool shown = false;
    // xcb_connect returns a connection object even on failure. That is why the error is checked
    // here and xcb_disconnect runs either way.
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_atom_t name = Atom(connection, "_NET_WM_NAME");
        const xcb_atom_t icon = Atom(connection, "_NET_WM_ICON");
        for (const xcb_window_t window : TopLevelWindows(connection)) {
            // The title may be carried by the legacy WM_NAME or by _NET_WM_NAME; both are compared
            // as raw bytes.
            const bool titled = Property(connection, window, XCB_ATOM_WM_NAME) == title ||
                                Property(connection, window, name) == title;
            if (titled && Viewable(connection, window) &&
                !Property(connection, window, icon).empty()) {
                shown = true;
            }
        }
    }
    xcb_disconnect(connection);
    return shown;
}
