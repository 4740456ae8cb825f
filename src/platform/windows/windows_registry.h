#pragma once

#include "platform/registry.h"

namespace platform {

// The system registry through its wide functions. Names and string data (REG_SZ, REG_EXPAND_SZ)
// are UTF-8 above and UTF-16 in the registry, converted byte for byte with every NUL kept, so a
// string stored with or without its terminator reads back exactly as it was given; other types
// pass through untouched. Text that does not convert fails with 1113 (no Unicode translation).
// Threads: one call at a time; owns nothing, the handles are the caller's.
class WindowsRegistry : public Registry {
public:
    std::uint32_t OpenKey(RegistryKey parent, const std::string& subKey, RegistryAccess access,
                          RegistryKey& opened) override;
    std::uint32_t CreateKey(RegistryKey parent, const std::string& subKey, RegistryAccess access,
                            RegistryKey& opened) override;
    std::uint32_t SetValue(RegistryKey key, const std::string& name, RegistryValueType type,
                           std::span<const std::uint8_t> data) override;
    std::uint32_t QueryValue(RegistryKey key, const std::string& name,
                             RegistryValue& value) override;
    std::uint32_t DeleteKey(RegistryKey parent, const std::string& subKey) override;
    std::uint32_t CloseKey(RegistryKey key) override;
};

}  // namespace platform
