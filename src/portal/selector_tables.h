#pragma once

#include <array>
#include <cstdint>

namespace portal {

// The tables that turn the two selectors of a host's configuration code into the key section and
// the digest of its request signature. The portal holds the same tables: a change here is a change
// of the agreement with every portal, and signatures made with other values no longer verify.

struct KeyLocation {
    std::uint32_t offset;  // first character of the key section, 0 being the code's first
    std::uint32_t length;  // characters in the key section
};

// Indexed by the leading selector 0..9; every section fits a 40-character code.
inline constexpr std::array<KeyLocation, 10> KeyLocationTable = {{
    {2, 16},
    {4, 20},
    {6, 12},
    {8, 24},
    {3, 18},
    {10, 16},
    {12, 20},
    {5, 30},
    {14, 22},
    {2, 36},
}};

// Indexed by the trailing selector 0..9: 1 SHA-1, 2 SHA-256, 3 SHA-384, 4 SHA-512.
inline constexpr std::array<std::int32_t, 10> DigestTypeTable = {2, 1, 3, 4, 2, 3, 1, 4, 2, 4};

}  // namespace portal
