// QuarnSetup: installs Quarn Remote Control as its own file name says, or with --uninstall removes
// it again. Start-up checks come first, each one leaving the machine as it found it when it
// refuses: no log file, no lock, no folder.

#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logging/init_logging.h"
#include "logging/visible_text.h"
#include "portal/setup_file_name.h"
#include "resources/setup_version.h"
#include "ui/command_line.h"
#include "ui/exit_status.h"
#include "ui/help_text.h"
#include "ui/instance_lock_wait.h"
#include "ui/log_heading.h"
#include "ui/plan_command.h"
#include "ui/standard_streams.h"
#include "ui/status_command.h"
#include "ui/terminal_front_end.h"
#include "ui/terminal_text.h"
#include "ui/uninstall_command.h"

// Where the platforms differ: whose services the setup runs on, and how it shows its wizard.
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
#include "ui/windows_wizard/interactive_desktop.h"
#include "ui/wizard_front_end.h"
#else
#include "platform/linux/linux_platform.h"
#include "ui/display.h"
#include "ui/embedded_wizard.h"
#endif

namespace {

using namespace ui;

constexpr std::string_view kAlreadyRunning =
    "Another Quarn Remote Control setup is already running on this machine.\n";
constexpr std::string_view kStillRunning =
    "Another Quarn Remote Control setup is still running on this machine; the wait for it is "
    "over.\n";
constexpr std::string_view kWaitCancelled =
    "The wait for the other setup was cancelled; nothing was done.\n";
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
        WriteAll(STDOUT_FILENO, HelpText());
        return exit_status::Succeeded;
    }
    if (options.version) {
        WriteAll(STDOUT_FILENO, "QuarnSetup " + std::string(resources::SetupVersion()) + "\n");
        return exit_status::Succeeded;
    }
    return options;
}

// The exit status when this process may not run the setup, nothing when it now holds the lock.
std::optional<int> TakeInstanceLock(platform::InstanceLock& lock, const Options& options) {
    const std::chrono::seconds limit(options.waitLockSeconds.value_or(0));
    const auto waiting = [&limit] {
        Complain("Another Quarn Remote Control setup is running on this machine; waiting up to " +
                 std::to_string(limit.count()) + " seconds for it to finish.\n");
    };
    switch (AcquireWaiting(lock, limit, waiting)) {
        case LockWait::Acquired:
            return std::nullopt;
        case LockWait::HeldElsewhere:
            Complain(limit.count() > 0 ? kStillRunning : kAlreadyRunning);
            return exit_status::AlreadyRunning;
        case LockWait::Cancelled:
            Complain(kWaitCancelled);
            return exit_status::Cancelled;
        case LockWait::Failed:
            break;
    }
    Complain(kLockFailed);
    return exit_status::Failed;
}

// The copy of the log that --log asks for, opened before anything changes; the exit status when
// the file cannot be used.
std::optional<int> AddLogCopyOf(const Options& options) {
    if (!options.logCopy) return std::nullopt;
    const std::string problem = logging::AddLogCopy(*options.logCopy);
    if (problem.empty()) return std::nullopt;
    Complain("QuarnSetup: --log " + logging::VisibleText(*options.logCopy) +
             " cannot be used: " + problem + ".\n");
    return exit_status::UsageError;
}

// What a run does, as its log's heading names it.
std::string_view RunAction(const Options& options) {
    if (options.plan) return "plan";
    return options.uninstall ? "uninstall" : "install";
}

// Every run's log starts with what ran and for which side, never more of the name than that.
void StartLogWith(std::string_view action, const std::string& executablePath) {
    logging::SetLogHeading(
        LogHeading(action, portal::SetupFileName::FromPath(executablePath).side));
}

using FrontEnd = std::function<int()>;

#ifdef _WIN32

constexpr std::string_view kNeedsAdministrator =
    "QuarnSetup needs administrator rights to install Quarn Remote Control. "
    "Run it again as an administrator, for example from a command prompt started with "
    "\"Run as administrator\".\n";

platform::Platform MachinePlatform() {
    return platform::WindowsPlatform();
}

// Where nobody would see a wizard (a service, a remote shell) the console is the setup's place.
bool WizardCanShow() {
    return InteractiveDesktop();
}

std::optional<int> RunWizard(const platform::Platform& machine, std::string& reason) {
    return RunWizardFrontEnd(machine, reason);
}

#else

constexpr std::string_view kNeedsAdministrator =
    "QuarnSetup needs administrator (root) rights to install Quarn Remote Control. "
    "Run it again as root, for example with sudo.\n";

platform::Platform MachinePlatform() {
    return platform::LinuxPlatform();
}

// Without DISPLAY there is no display to try.
bool WizardCanShow() {
    return DisplayNamed();
}

std::optional<int> RunWizard(const platform::Platform& machine, std::string& reason) {
    return RunEmbeddedWizard(machine, reason);
}

#endif

// The terminal, where the wizard that was asked for cannot serve: why, on standard error at once
// and in the log once the run starts it.
int RunTerminalInstead(const Options& options, const platform::Platform& machine,
                       const std::string& complaint, const std::string& logLine) {
    Complain(complaint);
    logging::SetLogStartNote(logLine + "; the setup works in the terminal instead.");
    return RunTerminalFrontEnd(options, machine);
}

// The wizard, or the terminal when the wizard cannot be loaded (Qt missing, say) or its window
// cannot be made: the run can still be had there.
int RunWizardOrTerminal(const Options& options, const platform::Platform& machine) {
    std::string reason;
    if (const auto status = RunWizard(machine, reason)) return *status;
    return RunTerminalInstead(options, machine,
                              "QuarnSetup could not load its wizard (" + reason +
                                  "); it works in the terminal instead.\n",
                              "The wizard could not be loaded (" + reason + ")");
}

// How the setup talks to its user: the wizard where it can be seen, the terminal elsewhere (a
// server without a display, a remote shell) and whenever nobody is there to answer a wizard.
// Where no wizard can show, the terminal is no fallback, so it goes unremarked.
FrontEnd ChooseFrontEnd(const Options& options, const platform::Platform& machine) {
    const bool unattended = options.acceptLicense || options.json;
    if (unattended || !WizardCanShow()) {
        return [options, &machine] { return RunTerminalFrontEnd(options, machine); };
    }
#ifndef _WIN32
    // An X display can be named before it listens; the wizard waits a while for it.
    const auto waiting = [] {
        Complain(
            "Nothing listens yet at the X display that DISPLAY names; QuarnSetup waits up to " +
            std::to_string(kDisplayStartLimit.count()) + " seconds for it to start.\n");
    };
    const std::string problem = DisplayProblem(kDisplayStartLimit, waiting);
    if (!problem.empty()) {
        return [options, &machine, problem] {
            return RunTerminalInstead(options, machine,
                                      "QuarnSetup cannot show its wizard (" + problem +
                                          "); it works in the terminal instead.\n",
                                      "The wizard could not be shown (" + problem + ")");
        };
    }
#endif
    return [options, &machine] { return RunWizardOrTerminal(options, machine); };
}

// The setup file name is read from the program's own path, as a run reads it.
std::string ExecutablePath(const platform::Platform& machine, char* argv[]) {
    return machine.kernel->ExecutablePath().value_or(argv[0]);
}

int Start(int argc, char* argv[]) {
    const auto taken = TakeArguments(argc, argv);
    if (const auto* status = std::get_if<int>(&taken)) return *status;
    const Options& options = std::get<Options>(taken);
    // The one place the machine's services are put together; everything below is handed them.
    const platform::Platform machine = MachinePlatform();
    logging::SetMachineLogFolder(machine.machinePaths->LogFolder());
    // Reading the records changes nothing, so it needs neither root nor the lock.
    if (options.status) {
        return RunStatusCommand(options.json, ExecutablePath(machine, argv), STDOUT_FILENO,
                                machine);
    }
    if (!machine.kernel->IsAdministrator()) {
        Complain(kNeedsAdministrator);
        return exit_status::Failed;
    }
    if (const auto status = TakeInstanceLock(*machine.instanceLock, options)) return *status;
    if (const auto status = AddLogCopyOf(options)) return *status;
    StartLogWith(RunAction(options), ExecutablePath(machine, argv));
    // A plan and a removal have nothing to show that a wizard would add, so they always work in
    // the terminal.
    if (options.plan) return RunPlanCommand(options, machine);
    if (options.uninstall)
        return RunUninstallCommand(options, ExecutablePath(machine, argv), machine);
    return ChooseFrontEnd(options, machine)();
}

}  // namespace

int main(int argc, char* argv[]) {
    const ui::StandardStreams streams;
    try {
        return Start(argc, argv);
    } catch (const std::exception& error) {
        Complain(std::string("QuarnSetup stopped: ") + error.what() + "\n");
        return exit_status::Failed;
    }
}
