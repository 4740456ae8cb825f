// The server-time answer, read as the run reads it.

#include "fuzz_input.h"
#include "parsed_configurator.h"
#include "portal/configurator.h"

using namespace portal;

// Runs once before any input, so the log is dealt with once for the whole process and not per
// answer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DiscardLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A host's configurator over a fixed name; ReadTime is handed the answer itself, so no name
    // parsing is needed first.
    Configurator configurator(
        SetupFileName::FromName("host,portal.example,01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01"),
        IgnoredProgress(), nullptr);
    const std::string time = configurator.ReadTime(InputText(data, size));
    // The time is cut from the answer, so a 12-byte answer can yield at most 12 characters.
    Require(time.size() <= size, "the time is taken from the answer");
    return 0;
}
