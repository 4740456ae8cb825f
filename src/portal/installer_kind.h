#pragma once

#include <cstdint>

// Which side of the product an installer name asks for.
enum class InstallerKind : std::int32_t {
    Other = 0,
    Host = 1,
    Guest = 2,
};
