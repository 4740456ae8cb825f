// A harmless Qt plugin for tests of where a program loads plugins from: loading it leaves an empty
// file beside it, named after it with ".loaded" added, and it does nothing else. Built twice, as an
// image format plugin and as a platform theme plugin; neither ever makes a handler or a theme.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <QObject>
#include <QtPlugin>

namespace {

__attribute__((constructor)) void LeaveMarker() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&LeaveMarker), &self) == 0 || self.dli_fname == nullptr)
        return;
    const int marker = open((std::string(self.dli_fname) + ".loaded").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
}

}  // namespace

class MarkerPlugin : public QObject {
    Q_OBJECT
#if defined(QUARN_MARKER_IMAGE_FORMAT)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE
                          "marker_image_format.json")
#else
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                          "marker_platform_theme.json")
#endif
};

#include "marker_plugin.moc"
