// setup.conf, as any bytes: the administrator's file, read as root before every installation.

#include <cstdint>
#include <utility>

#include "fuzz_input.h"
#include "platform/setup_configuration.h"

namespace {

// What a file comes to: whether unsigned packages are allowed, and the stall limit (0: unset).
using Settings = std::pair<bool, std::uint32_t>;

std::optional<Settings> Outcome(const std::string& text, std::string& error) {
    error.clear();
    const std::optional<platform::SetupConfiguration> settings =
        platform::ParseSetupConfiguration(text, error);
    Require(settings.has_value() == error.empty(), "a file is read, or refused for a reason");
    Require(settings || error.rfind("line ", 0) == 0, "a refusal names the line");
    if (!settings) return std::nullopt;
    const std::uint32_t stall = settings->transferStallSeconds.value_or(0);
    Require(!settings->transferStallSeconds || (stall >= platform::kMinTransferStallSeconds &&
                                                stall <= platform::kMaxTransferStallSeconds),
            "a stall limit is within its bounds");
    return Settings{settings->allowUnsignedPackages, stall};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = InputText(data, size);
    std::string error;
    const std::optional<Settings> plain = Outcome(text, error);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return 0;
    // A byte order mark in front changes nothing, the line a refusal names included.
    std::string marked;
    const std::optional<Settings> withMark = Outcome("\xEF\xBB\xBF" + text, marked);
    Require(plain == withMark && error == marked, "a byte order mark changes nothing");
    return 0;
}
