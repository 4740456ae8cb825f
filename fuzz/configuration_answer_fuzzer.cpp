// The configuration answer, read as the run reads it, for a host (first byte even) or a guest.

#include "fuzz_input.h"
#include "parsed_configurator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DiscardLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto configurator = ParsedConfigurator(data[0]);
    const std::int32_t refused = configurator->ReadConfiguration(InputText(data + 1, size - 1));
    // A refusal hands nothing on to the later steps.
    if (refused != 0)
        Require(configurator->GetMsiLocation().empty(), "a refused answer sets no location");
    return 0;
}
