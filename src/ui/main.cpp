// QuarnSetup: installs Quarn Remote Control as its own file name says, or with --uninstall removes
// it again. Start-up checks come first, each one leaving the machine as it found it when it
// refuses: no log file, no lock, no folder.

#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/linux_instance_lock.h"
#include "platform/linux_kernel.h"
#include "ui/command_line.h"
#include "ui/display.h"
#include "ui/embedded_wizard.h"
#include "ui/exit_status.h"
#include "ui/plan_command.h"
#include "ui/status_command.h"
#include "ui/terminal_front_end.h"
#include "ui/terminal_text.h"
#include "ui/uninstall_command.h"

namespace {

using namespace ui;

constexpr std::string_view kHelp =
    "QuarnSetup installs Quarn Remote Control on this machine: Quarn Host, the side that is\n"
    "reached, or Quarn Guest, the console that reaches it.\n"
    "\n"
    "It takes everything it needs from its own file name, so copy or rename it to one of:\n"
    "  host,<portal address>,<configuration code>.exe   Quarn Host, enrolled with the portal\n"
    "  guest,<portal address>.exe                       Quarn Guest\n"
    "Keep the .exe ending: the name is read up to its last dot, so without it a dotted portal\n"
    "address would lose its last part.\n"
    "\n"
    "Any user of the machine can read a running program's command line (ps), so start a host's\n"
    "setup through a symbolic link of another name, such as QuarnSetup, kept with the file in a\n"
    "folder only root can open: the name is read from the file the link leads to.\n"
    "\n"
    "Run it as root. With a display (an X display that DISPLAY names) it shows a wizard: the\n"
    "license agreement, then the installation's progress. Without one it works in the terminal:\n"
    "it shows the license agreement and asks you to accept it (one line from standard input: y\n"
    "or yes accepts), then installs. Either way every step goes to QuarnSetup.log in the current\n"
    "directory, and Cancel, Ctrl-C or SIGTERM cancels the installation and rolls it back.\n"
    "\n"
    "Options, for runs without anyone at the keyboard (they always work in the terminal):\n"
    "  --accept-license   accept the license agreement without showing it or asking\n"
    "  --json             write one JSON object per line to standard output: the run's lines\n"
    "                     and progress, then its outcome (needs --accept-license; with\n"
    "                     --uninstall, --yes; with --plan, nothing)\n"
    "  --status           list the Quarn products installed here (with --json as JSON lines);\n"
    "                     needs no root, changes nothing; exit status 0 when the side the file\n"
    "                     name names (any, for a name without one) is installed, 1 when not\n"
    "  --uninstall        remove the Quarn product of the side the file name names (every Quarn\n"
    "                     product, for a name without one): its running programs are ended, the\n"
    "                     product removed, then its profile files and, for a guest, its qrc://\n"
    "                     handler; it lists what it will remove and asks first (y or yes goes\n"
    "                     on). Needs root; Ctrl-C or SIGTERM cancels and rolls the removal back\n"
    "  --yes              remove without asking (with --uninstall only; --uninstall --json\n"
    "                     needs it)\n"
    "  --plan             show what a run would do, changing nothing: asks the portal, downloads\n"
    "                     and checks the package as a run would, then reports the side, product,\n"
    "                     version and folder it would install and the products it would remove\n"
    "                     (with --json as JSON lines). Needs root, not --accept-license; its\n"
    "                     log is QuarnSetup-plan.log. Exit status 0 a run would go ahead, 1 it\n"
    "                     would not, 3 another setup is running, 5 cancelled\n"
    "  --help             show this text\n"
    "\n"
    "Through an HTTP proxy: set https_proxy (or HTTPS_PROXY) to http://<proxy>:<port>, and\n"
    "no_proxy (or NO_PROXY) to the hosts to reach directly, comma-separated. The proxy only\n"
    "tunnels: the portal's own certificate is still checked. sudo keeps these variables only\n"
    "when told to, for example: sudo --preserve-env=https_proxy,no_proxy\n"
    "\n"
    "Exit status: 0 installed (with --uninstall: removed, or nothing to remove); 1 failed,\n"
    "cancelled or not started; 2 license not accepted (with --uninstall: removal not confirmed);\n"
    "3 another setup is running on this machine; 4 unknown or conflicting options.\n";

constexpr std::string_view kNeedsRoot =
    "QuarnSetup needs administrator (root) rights to install Quarn Remote Control. "
    "Run it again as root, for example with sudo.\n";
constexpr std::string_view kAlreadyRunning =
    "Another Quarn Remote Control setup is already running on this machine.\n";
constexpr std::string_view kLockFailed =
    "QuarnSetup could not make sure that no other setup is running on this machine.\n";

void Complain(std::string_view text) {
    WriteAll(STDERR_FILENO, text);
}

// The options, or the exit status when they end the start.
std::variant<Options, int> TakeArguments(int argc, char* argv[]) {
    auto parsed = ParseOptions(argc, argv);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        Complain("QuarnSetup: " + error->message + "\n");
        return exit_status::UsageError;
    }
    const Options options = std::get<Options>(parsed);
    if (options.help) {
        WriteAll(STDOUT_FILENO, kHelp);
        return exit_status::Succeeded;
    }
    return options;
}

// The exit status when this process may not run the setup, nothing when it now holds the lock.
std::optional<int> TakeInstanceLock(platform::InstanceLock& lock) {
    switch (lock.TryAcquire()) {
        case platform::InstanceLockResult::Acquired:
            return std::nullopt;
        case platform::InstanceLockResult::HeldElsewhere:
            Complain(kAlreadyRunning);
            return exit_status::AlreadyRunning;
        case platform::InstanceLockResult::Failed:
            break;
    }
    Complain(kLockFailed);
    return exit_status::Failed;
}

// The wizard, or the terminal when the wizard cannot be loaded (Qt missing, say): the run can
// still be had there.
int RunWizardOrTerminal(const Options& options) {
    std::string reason;
    if (const auto status = RunEmbeddedWizard(reason)) return *status;
    Complain("QuarnSetup could not load its wizard (" + reason +
             "); it works in the terminal instead.\n");
    return RunTerminalFrontEnd(options);
}

using FrontEnd = std::function<int()>;

// How the setup talks to its user: the wizard where a display can show it, the terminal elsewhere
// (a server without one, a remote shell) and whenever nobody is there to answer a wizard.
FrontEnd ChooseFrontEnd(const Options& options) {
    const bool unattended = options.acceptLicense || options.json;
    if (!unattended && DisplayAvailable()) {
        return [options] { return RunWizardOrTerminal(options); };
    }
    return [options] { return RunTerminalFrontEnd(options); };
}

// The installer name is read from the program's own path, as a run reads it.
std::string ExecutablePath(char* argv[]) {
    return platform::LinuxKernel().ExecutablePath().value_or(argv[0]);
}

int Start(int argc, char* argv[]) {
    const auto taken = TakeArguments(argc, argv);
    if (const auto* status = std::get_if<int>(&taken)) return *status;
    const Options& options = std::get<Options>(taken);
    // Reading the records changes nothing, so it needs neither root nor the lock.
    if (options.status) return RunStatusCommand(options.json, ExecutablePath(argv), STDOUT_FILENO);
    if (geteuid() != 0) {
        Complain(kNeedsRoot);
        return exit_status::Failed;
    }
    platform::LinuxInstanceLock lock;
    if (const auto status = TakeInstanceLock(lock)) return *status;
    // Neither has anything to show that a wizard would add, so they always work in the terminal.
    if (options.plan) return RunPlanCommand(options);
    if (options.uninstall) return RunUninstallCommand(options, ExecutablePath(argv));
    return ChooseFrontEnd(options)();
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Start(argc, argv);
    } catch (const std::exception& error) {
        Complain(std::string("QuarnSetup stopped: ") + error.what() + "\n");
        return exit_status::Failed;
    }
}
