#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// A key handle. The predefined keys are always open and never need closing; 0 is no key at all.
enum class RegistryKey : std::uintptr_t {
    none = 0,
    classes_root = 0x80000000,
    current_user = 0x80000001,
};

// Rights asked for when a key is opened; the numbers are the system's own so they pass through.
enum class RegistryAccess : std::uint32_t {
    query_value = 0x0001,
    set_value = 0x0002,
    create_sub_key = 0x0004,
    enumerate_sub_keys = 0x0008,
    read = 0x20019,
    write = 0x20006,
};

constexpr bool Grants(RegistryAccess granted, RegistryAccess needed) {
    return (static_cast<std::uint32_t>(granted) & static_cast<std::uint32_t>(needed)) ==
           static_cast<std::uint32_t>(needed);
}

enum class RegistryValueType : std::uint32_t {
    none = 0,
    sz = 1,
    expand_sz = 2,
    binary = 3,
    dword = 4,
};

struct RegistryValue {
    RegistryValueType type = RegistryValueType::none;
    std::vector<std::uint8_t> data;  // exactly the stored bytes; its size is the value's size
};

// The system registry: the few calls the shell integration needs. Each returns 0 or a system error
// code (2 no such key or value, 5 access denied, 6 not an open key, 87 invalid parameter, ...).
// A sub-key name may be a path of names separated by '\'; names compare without regard to case.
// Threads: one call at a time; handles belong to the caller until it closes them.
class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key below parent; opened stays none on failure.
    virtual std::uint32_t OpenKey(RegistryKey parent, const std::string& subKey,
                                  RegistryAccess access, RegistryKey& opened) = 0;
    // Opens the key below parent, creating it and every missing key on the way first.
    virtual std::uint32_t CreateKey(RegistryKey parent, const std::string& subKey,
                                    RegistryAccess access, RegistryKey& opened) = 0;
    // Stores exactly these bytes as the value; the empty name is the key's default value.
    virtual std::uint32_t SetValue(RegistryKey key, const std::string& name, RegistryValueType type,
                                   std::span<const std::uint8_t> data) = 0;
    virtual std::uint32_t QueryValue(RegistryKey key, const std::string& name,
                                     RegistryValue& value) = 0;
    // Deletes a key that has no sub-keys (5 when it has), with its values. The rights parent was
    // opened with do not matter; handles still open on the deleted key fail from then on.
    virtual std::uint32_t DeleteKey(RegistryKey parent, const std::string& subKey) = 0;
    virtual std::uint32_t CloseKey(RegistryKey key) = 0;
};

}  // namespace platform
