#pragma once

#include <cstdint>

namespace packages {

// Result codes of the package installer beyond those every installer caller handles.
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_BAD_CONFIGURATION = 1610;
inline constexpr std::uint32_t ERROR_INSTALL_ALREADY_RUNNING = 1618;
inline constexpr std::uint32_t ERROR_PRODUCT_VERSION = 1638;
inline constexpr std::uint32_t ERROR_INVALID_COMMAND_LINE = 1639;
inline constexpr std::uint32_t ERROR_SUCCESS_REBOOT_INITIATED = 1641;
inline constexpr std::uint32_t ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

}  // namespace packages
