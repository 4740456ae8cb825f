#include "ui/embedded_wizard.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ui/wizard_module.h"

// The module's image, put into the program by wizard_module_image.S.
extern "C" const unsigned char quarn_wizard_image_start[];
extern "C" const unsigned char quarn_wizard_image_end[];

namespace ui {

namespace {

// A file that holds the image and that only this process sees; -1 when none could be made.
int ImageFile() {
    const int fd = memfd_create("quarn-setup-wizard", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (const unsigned char* at = quarn_wizard_image_start; at < quarn_wizard_image_end;) {
        const ssize_t written =
            write(fd, at, static_cast<std::size_t>(quarn_wizard_image_end - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            close(fd);
            return -1;
        }
        at += written;
    }
    return fd;
}

}  // namespace

std::optional<int> RunEmbeddedWizard(const platform::Platform& platform, std::string& reason) {
    const int image = ImageFile();
    if (image < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    // Loaded for good: Qt does not take being unloaded, and the process ends with the wizard.
    void* module =
        dlopen(("/proc/self/fd/" + std::to_string(image)).c_str(), RTLD_LAZY | RTLD_LOCAL);
    // The loader keeps its own mapping of the file.
    close(image);
    const auto entry =
        module != nullptr
            ? reinterpret_cast<decltype(&quarn_setup_run_wizard)>(dlsym(module, QUARN_WIZARD_ENTRY))
            : nullptr;
    if (entry == nullptr) {
        const char* error = dlerror();
        reason = error != nullptr ? error : "no wizard in the module";
        return std::nullopt;
    }
    char why[512] = "";
    const int status = entry(&platform, why, sizeof why);
    if (status != kWizardNotStarted) return status;
    reason = why;
    return std::nullopt;
}

}  // namespace ui
