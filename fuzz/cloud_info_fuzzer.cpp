// The getInfo answer, read as the run reads it, for a host (first byte even) or a guest.

#include "fuzz_input.h"
#include "portal/configurator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DiscardLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool host = data[0] % 2 == 0;
    Configurator configurator(nullptr, host ? "host,portal.example,01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01"
                                            : "guest,portal.example",
                              nullptr, nullptr);
    InstallerKind kind = InstallerKind::Other;
    configurator.ParseName(kind);
    configurator.ReadCloudInfo(InputText(data + 1, size - 1));
    return 0;
}
