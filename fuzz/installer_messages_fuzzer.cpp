// The installer's messages as the Windows Installer's message adapter turns them into observer
// calls, and as the engine's observer then moves the bar and takes the product: progress texts and
// information lines. An input is a sequence of messages, each a type byte (odd: progress, even:
// information) and its text up to the next NUL, as the installer hands over C strings.

#include <memory>

#include "engine/package_installer_observer.h"
#include "engine/run_context.h"
#include "fuzz_input.h"
#include "logging/init_logging.h"
#include "platform/message_target.h"
#include "platform/package_installer_service.h"
#include "platform/windows_installer_messages.h"

using namespace engine;
using namespace install;
using namespace logging;

namespace {

// The page, which lets every message go.
class NoPage : public platform::MessageTarget {
public:
    bool Post(platform::PageMessage) override { return true; }
};

RunContext* g_run = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One run for the whole process; it writes its log into the working folder.
    const auto page = std::make_shared<NoPage>();
    init_logging(page);
    g_run = new RunContext(page, platform::Platform{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input is an installation of its own, so that a finding replays alone.
    g_run->installProgress = InstallProgressState{};
    const std::string input = InputText(data, size);
    PackageInstallerObserver observer(*g_run);
    platform::WindowsInstallerMessages messages(observer);
    for (std::size_t at = 0; at < input.size();) {
        const std::uint32_t type =
            input[at] % 2 != 0 ? platform::INSTALLMESSAGE_PROGRESS : platform::INSTALLMESSAGE_INFO;
        const std::size_t end = std::min(input.find('\0', at + 1), input.size());
        const std::string text = input.substr(at + 1, end - at - 1);
        messages.Deliver(type, text.c_str());
        at = end + 1;
    }
    // What the Windows build does once the installer returns.
    observer.ProductResolved(messages.Product());
    return 0;
}
