// setup.conf, as any bytes: the administrator's file, read as root before every installation.

#include "fuzz_input.h"
#include "platform/setup_configuration.h"

namespace {

std::optional<bool> Outcome(const std::string& text, std::string& error) {
    error.clear();
    const std::optional<platform::SetupConfiguration> settings =
        platform::ParseSetupConfiguration(text, error);
    Require(settings.has_value() == error.empty(), "a file is read, or refused for a reason");
    Require(settings || error.rfind("line ", 0) == 0, "a refusal names the line");
    return settings ? std::optional<bool>(settings->allowUnsignedPackages) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = InputText(data, size);
    std::string error;
    const std::optional<bool> plain = Outcome(text, error);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return 0;
    // A byte order mark in front changes nothing, the line a refusal names included.
    std::string marked;
    const std::optional<bool> withMark = Outcome("\xEF\xBB\xBF" + text, marked);
    Require(plain == withMark && error == marked, "a byte order mark changes nothing");
    return 0;
}
