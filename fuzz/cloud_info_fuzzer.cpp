// The getInfo answer, read as the run reads it, for a host (first byte even) or a guest.

#include "fuzz_input.h"
#include "parsed_configurator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DiscardLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ParsedConfigurator(data[0])->ReadCloudInfo(InputText(data + 1, size - 1));
    return 0;
}
