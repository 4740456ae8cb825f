#include "ui/command_line.h"

#include <string_view>

namespace ui {
namespace {

// Sets the flag an option names; false for an option the setup does not know.
bool TakeOption(std::string_view option, Options& options) {
    if (option == "--help" || option == "-h") {
        options.help = true;
    } else if (option == "--accept-license") {
        options.acceptLicense = true;
    } else if (option == "--json") {
        options.json = true;
    } else if (option == "--status") {
        options.status = true;
    } else if (option == "--uninstall") {
        options.uninstall = true;
    } else if (option == "--yes") {
        options.yes = true;
    } else if (option == "--plan") {
        options.plan = true;
    } else {
        return false;
    }
    return true;
}

// Why --uninstall cannot go with the other options; empty when it can.
std::string UninstallConflict(const Options& options) {
    if (options.status) return "--uninstall and --status do not go together.";
    if (options.acceptLicense) {
        return "--uninstall installs nothing, so it takes no --accept-license.";
    }
    // Its question would mix text into the JSON lines and wait for an answer nobody types.
    if (options.json && !options.yes) {
        return "--json with --uninstall needs --yes: the removal cannot be confirmed as JSON.";
    }
    return {};
}

// Why --plan cannot go with the other options; empty when it can. It installs nothing, so it needs
// no licence accepted, and --json needs nothing else with it.
std::string PlanConflict(const Options& options) {
    if (options.status) return "--plan and --status do not go together.";
    if (options.uninstall) return "--plan and --uninstall do not go together.";
    if (options.yes) return "--yes confirms a removal, and --plan removes nothing.";
    return {};
}

// Why the options cannot go together; empty when they can.
std::string Conflict(const Options& options) {
    const bool others = options.acceptLicense || options.json || options.status || options.uninstall ||
                        options.yes || options.plan;
    if (options.help && others) return "--help goes alone.";
    if (options.plan) return PlanConflict(options);
    if (options.yes && !options.uninstall) {
        return "--yes confirms a removal, so it goes only with --uninstall.";
    }
    if (options.uninstall) return UninstallConflict(options);
    if (options.status && options.acceptLicense) return "--status installs nothing, so it takes no --accept-license.";
    // The licence prompt would mix text into the JSON lines and wait for an answer nobody types.
    if (options.json && !options.status && !options.acceptLicense) {
        return "--json needs --accept-license: the license cannot be shown or accepted as JSON.";
    }
    return {};
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(int argc, const char* const argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (!TakeOption(option, options)) {
            return UsageError{"unknown option " + std::string(option) +
                              " (what to install comes from the file name; see --help)"};
        }
    }
    if (std::string conflict = Conflict(options); !conflict.empty()) return UsageError{std::move(conflict)};
    return options;
}

}  // namespace ui
