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
    } else {
        return false;
    }
    return true;
}

// Why the options cannot go together; empty when they can.
std::string Conflict(const Options& options) {
    if (options.help && (options.acceptLicense || options.json || options.status)) {
        return "--help goes alone.";
    }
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
