#pragma once

#include <sys/types.h>

#include <string>

// A virtual X display of the test's own: an Xvfb server on a display number it picks itself, so
// that tests beside each other never meet. Listens on no network at all, only on its local socket,
// and is ended with the object.
class XDisplay {
public:
    XDisplay();  // fails the test when the server cannot start
    // The same on the given display number, which the test has made sure is free.
    explicit XDisplay(int number);
    ~XDisplay();

    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // What DISPLAY names it by, ":<number>"; empty when it did not start.
    const std::string& Name() const { return m_name; }

    // Whether a window of this title is on the screen with its icon given to the window system:
    // a program that shows it has read the icon's image by then.
    bool ShowsWindowWithIcon(const std::string& title) const;

private:
    void Start(const std::string& requested);

    pid_t m_server = -1;
    std::string m_name;
};
