#include "ui/command_line.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace ui {
namespace {

// Sets the flag an option names; false for an option the setup does not know.
bool TakeOption(std::string_view option, Options& options) {
    if (option == "--help" || option == "-h") {
        options.help = true;
    } else if (option == "--version") {
        options.version = true;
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

// Whole seconds, digits only: a sign, a fraction or a unit is more likely a mistake than a wish.
std::optional<int> Seconds(std::string_view text) {
    int seconds = 0;
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (seconds > kMaxWaitLockSeconds) return std::nullopt;
    return seconds;
}

// Sets what an option with a value names; the error for a value it cannot take.
std::optional<UsageError> TakeValue(std::string_view option, std::string_view value,
                                    Options& options) {
    if (option == "--log") {
        if (options.logCopy) return UsageError{"--log is given more than once."};
        if (value.empty()) return UsageError{"--log needs a file name."};
        options.logCopy = std::string(value);
        return std::nullopt;
    }
    if (options.waitLockSeconds) return UsageError{"--wait-lock is given more than once."};
    options.waitLockSeconds = Seconds(value);
    if (!options.waitLockSeconds) {
        return UsageError{"--wait-lock takes whole seconds from 0 to " +
                          std::to_string(kMaxWaitLockSeconds) + ", not \"" + std::string(value) +
                          "\"."};
    }
    return std::nullopt;
}

bool TakesValue(std::string_view option) {
    return option == "--log" || option == "--wait-lock";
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
    const bool others = options.acceptLicense || options.json || options.status ||
                        options.uninstall || options.yes || options.plan || options.logCopy ||
                        options.waitLockSeconds;
    if (options.help && (others || options.version)) return "--help goes alone.";
    if (options.version && others) return "--version goes alone.";
    if (options.plan) return PlanConflict(options);
    if (options.yes && !options.uninstall) {
        return "--yes confirms a removal, so it goes only with --uninstall.";
    }
    if (options.uninstall) return UninstallConflict(options);
    if (options.status && options.acceptLicense)
        return "--status installs nothing, so it takes no --accept-license.";
    if (options.status && (options.logCopy || options.waitLockSeconds)) {
        return "--status writes no log and waits for no other setup, so it takes no --log or "
               "--wait-lock.";
    }
    // The licence prompt would mix text into the JSON lines and wait for an answer nobody types.
    if (options.json && !options.status && !options.acceptLicense) {
        return "--json needs --accept-license: the license cannot be shown or accepted as JSON.";
    }
    return {};
}

// Takes argv[i], and for an option with a separate value argv[i + 1] too, moving i past it.
std::optional<UsageError> TakeArgument(int argc, const char* const argv[], int& i,
                                       Options& options) {
    const std::string_view option = argv[i];
    const auto equals = option.find('=');
    if (equals != std::string_view::npos && TakesValue(option.substr(0, equals))) {
        return TakeValue(option.substr(0, equals), option.substr(equals + 1), options);
    }
    if (TakesValue(option)) {
        if (i + 1 == argc) return UsageError{std::string(option) + " needs a value."};
        return TakeValue(option, argv[++i], options);
    }
    if (TakeOption(option, options)) return std::nullopt;
    return UsageError{"unknown option " + std::string(option) +
                      " (what to install comes from the file name; see --help)"};
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(int argc, const char* const argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (auto error = TakeArgument(argc, argv, i, options)) return *error;
    }
    if (std::string conflict = Conflict(options); !conflict.empty())
        return UsageError{std::move(conflict)};
    return options;
}

}  // namespace ui
