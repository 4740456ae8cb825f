#pragma once

#include <QString>
#include <QStringList>

namespace ui {

// Qt as the setup's root process starts it: code only from the system's Qt plugin folder, and
// nothing of its platform, theme, style or plugins chosen by the environment or the command line.
// Left to itself, Qt would load plugins from the folder the program runs from (a download folder,
// /tmp, anybody's), from QT_PLUGIN_PATH and from folders a qt.conf there names.
// Threads: the user-interface thread, before and around the application object's construction.
class SystemQt {
public:
    SystemQt() = default;
    SystemQt(const SystemQt&) = delete;
    SystemQt& operator=(const SystemQt&) = delete;

    // Before the application object exists. False, with why in reason, when Qt cannot be kept to
    // the system's folder: it must not start then.
    bool Prepare(QString& reason);

    // Once the application object exists: sets Qt's plugin paths to the system's folder again
    // wherever Qt added another while it started.
    void KeepToSystemFolder() const;

    // The command line Qt is given in place of the program's own: the X platform, nothing else.
    int& Argc() { return m_argc; }
    char** Argv() { return m_argv; }

private:
    QString m_pluginFolder;
    // Qt keeps the command line and may reorder it, so it is the object's own.
    char m_name[11] = "QuarnSetup";
    char m_option[10] = "-platform";
    char m_platform[4] = "xcb";
    int m_argc = 3;
    char* m_argv[4] = {m_name, m_option, m_platform, nullptr};
};

}  // namespace ui
