// Everything else in the wizard module is hidden, so its copies of the setup's libraries never
// meet the program's. An exception goes on to the program's own handler.

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/wizard_front_end.h"
#include "ui/wizard_module.h"

extern "C" __attribute__((visibility("default"))) int quarn_setup_run_wizard(
    const platform::Platform* platform, char* reason, std::size_t size) {
    std::string why;
    if (const auto status = ui::RunWizardFrontEnd(*platform, why)) return *status;
    if (size > 0) {
        const std::size_t length = std::min(why.size(), size - 1);
        std::memcpy(reason, why.data(), length);
        reason[length] = '\0';
    }
    return kWizardNotStarted;
}
