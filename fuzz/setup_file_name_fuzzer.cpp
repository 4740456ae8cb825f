// The executable's path, as a file name can carry anything: setup file name, side, address and
// configuration code, and the line that shows a rejected name without its code.

#include <algorithm>

#include "fuzz_input.h"
#include "parsed_configurator.h"
#include "portal/configurator.h"
#include "portal/masked_code.h"
#include "portal/setup_file_name.h"

using namespace portal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DiscardLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SetupFileName parsed = SetupFileName::FromPath(InputText(data, size));
    Configurator configurator(parsed, IgnoredProgress(), nullptr);
    configurator.ParseName();
    const std::string code = configurator.GetConfigurationCode();
    Require(code.size() <= 40, "the configuration code is cut to 40 characters");
    Require(configurator.GetAddress() == parsed.address && code == parsed.configurationCode,
            "the portal client reads the name as the parser does");
    // The key section lies between the two selectors: what the log shows must not depend on it.
    std::string blanked = code;
    if (blanked.size() > 4) std::fill(blanked.begin() + 2, blanked.end() - 2, '*');
    Require(MaskedCode(code) == MaskedCode(blanked), "the masked code hides the key section");
    return 0;
}
