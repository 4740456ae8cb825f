#pragma once

#include <cstdint>

namespace portal {

// Which side of the product a setup file name asks for.
enum class Side : std::int32_t {
    Other = 0,
    Host = 1,
    Guest = 2,
};

// How the log, --status, --uninstall and the JSON lines write a side: "host", "guest" or
// "other".
const char* SideName(Side side);

}  // namespace portal
