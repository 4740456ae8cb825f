#include "ui/system_qt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>

namespace ui {

namespace {

// What would have Qt load plugins from elsewhere, or pick its platform (with the platform's
// options), theme, style, input method or further plugins by name.
constexpr const char* kQtChoices[] = {
    "QT_PLUGIN_PATH",         "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORM",        "QT_QPA_PLATFORMTHEME",
    "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",           "QT_IM_MODULES",
};

// The qt.conf the wizard carries (system_qt.conf.in). Qt reads a resource of this name before any
// qt.conf beside the program.
const QString kPinnedConfiguration = QStringLiteral(":/qt/etc/qt.conf");

void ForgetQtChoices() {
    for (const char* name : kQtChoices) unsetenv(name);
}

// The folder of the program file, as Qt names it when it adds the folder to its plugin paths.
QString ProgramFolder() {
    const QFileInfo program(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return QDir(program.path()).canonicalPath();
}

// Qt adds the program's folder to its plugin paths while it makes the application object, even
// to paths set before, unless the folder was among the paths it found at its start: those of
// QT_PLUGIN_PATH. So for a moment that variable names the folder, through a descriptor so that
// no character of the folder's name can split the list; Qt then finds it there, and the paths
// set next go without it for good. The paths found, or none when the folder cannot be opened.
QStringList PathsFoundWithProgramFolder() {
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) return {};
    program.resize(static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const int descriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return {};
    setenv("QT_PLUGIN_PATH", ("/proc/self/fd/" + std::to_string(descriptor)).c_str(), 1);
    const QStringList found = QCoreApplication::libraryPaths();
    unsetenv("QT_PLUGIN_PATH");
    close(descriptor);
    return found;
}

}  // namespace

bool SystemQt::Prepare(QString& reason) {
    ForgetQtChoices();
    // The desktop would otherwise pick a platform theme, and a theme plugin loads the desktop's
    // toolkit with the modules its own variables name.
    QGuiApplication::setDesktopSettingsAware(false);
    if (!QFile::exists(kPinnedConfiguration)) {
        reason = QStringLiteral("the wizard carries no Qt configuration");
        return false;
    }
    m_pluginFolder = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    if (!QDir(m_pluginFolder).exists()) {
        reason = QStringLiteral("Qt's plugin folder %1 is missing").arg(m_pluginFolder);
        return false;
    }
    const QString program = ProgramFolder();
    if (!program.isEmpty() && !PathsFoundWithProgramFolder().contains(program)) {
        reason = QStringLiteral("Qt's plugins could not be kept out of %1").arg(program);
        return false;
    }
    QCoreApplication::setLibraryPaths({m_pluginFolder});
    return true;
}

void SystemQt::KeepToSystemFolder() const {
    const QStringList only{m_pluginFolder};
    if (QCoreApplication::libraryPaths() != only) QCoreApplication::setLibraryPaths(only);
}

}  // namespace ui
