#include "platform/windows/windows_registry.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

constexpr std::uint32_t kNoTranslation = ERROR_NO_UNICODE_TRANSLATION;

// The predefined keys are sign-extended pointers in the system's headers; the seam's numbers are
// their 32-bit values, so they are mapped, never cast.
HKEY Handle(RegistryKey key) {
    switch (key) {
        case RegistryKey::classes_root:
            return HKEY_CLASSES_ROOT;
        case RegistryKey::current_user:
            return HKEY_CURRENT_USER;
        default:
            return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key));
    }
}

RegistryKey Key(HKEY handle) {
    return static_cast<RegistryKey>(reinterpret_cast<std::uintptr_t>(handle));
}

bool IsPredefined(RegistryKey key) {
    return key == RegistryKey::classes_root || key == RegistryKey::current_user;
}

bool IsString(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// A name as the registry takes it: a NUL inside would end it early and name another key.
std::optional<std::wstring> Name(const std::string& name) {
    auto wide = WideText(name);
    if (wide && wide->find(L'\0') != std::wstring::npos) return std::nullopt;
    return wide;
}

// UTF-16 data followed by one character that is not NUL, kept outside the size passed: given
// string data whose last character is no NUL but followed by one, the system would store one
// more character than asked for, as a terminator it thinks was forgotten.
std::optional<std::vector<std::uint8_t>> StoredString(std::span<const std::uint8_t> data,
                                                      std::size_t& size) {
    const auto wide =
        WideText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!wide) return std::nullopt;
    size = wide->size() * sizeof(wchar_t);
    std::vector<std::uint8_t> stored(size + sizeof(wchar_t), 0xff);
    std::memcpy(stored.data(), wide->data(), size);
    return stored;
}

// String data back to UTF-8; a stray last byte of an odd size is no character and is dropped.
std::optional<std::vector<std::uint8_t>> ReadString(const std::vector<std::uint8_t>& data) {
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    const auto narrow = NarrowText(wide);
    if (!narrow) return std::nullopt;
    return std::vector<std::uint8_t>(narrow->begin(), narrow->end());
}

// The value's bytes as stored, asked for again when it grew between asking its size and reading.
LSTATUS ReadRaw(HKEY key, const wchar_t* name, DWORD& type, std::vector<std::uint8_t>& data) {
    for (;;) {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        data.assign(size, 0);
        // A zero-sized buffer still needs an address: the system tells no data from no buffer.
        BYTE none = 0;
        status = RegQueryValueExW(key, name, nullptr, &type, size ? data.data() : &none, &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status == ERROR_SUCCESS) data.resize(size);
        return status;
    }
}

}  // namespace

std::uint32_t WindowsRegistry::OpenKey(RegistryKey parent, const std::string& subKey,
                                       RegistryAccess access, RegistryKey& opened) {
    opened = RegistryKey::none;
    const auto name = Name(subKey);
    if (!name) return kNoTranslation;
    HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(Handle(parent), name->c_str(), 0, static_cast<REGSAM>(access), &key);
    if (status == ERROR_SUCCESS) opened = Key(key);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t WindowsRegistry::CreateKey(RegistryKey parent, const std::string& subKey,
                                         RegistryAccess access, RegistryKey& opened) {
    opened = RegistryKey::none;
    const auto name = Name(subKey);
    if (!name) return kNoTranslation;
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(Handle(parent), name->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        static_cast<REGSAM>(access), nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) opened = Key(key);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t WindowsRegistry::SetValue(RegistryKey key, const std::string& name,
                                        RegistryValueType type,
                                        std::span<const std::uint8_t> data) {
    const auto valueName = Name(name);
    if (!valueName) return kNoTranslation;
    const DWORD systemType = static_cast<DWORD>(type);
    std::vector<std::uint8_t> stored(data.begin(), data.end());
    std::size_t size = data.size();
    if (IsString(systemType)) {
        auto wide = StoredString(data, size);
        if (!wide) return kNoTranslation;
        stored = std::move(*wide);
    }
    if (size > MAXDWORD) return ERROR_INVALID_PARAMETER;
    // Never a null address, which the system reads as "no buffer" rather than "no bytes".
    const BYTE none = 0;
    return static_cast<std::uint32_t>(RegSetValueExW(Handle(key), valueName->c_str(), 0, systemType,
                                                     stored.empty() ? &none : stored.data(),
                                                     static_cast<DWORD>(size)));
}

std::uint32_t WindowsRegistry::QueryValue(RegistryKey key, const std::string& name,
                                          RegistryValue& value) {
    const auto valueName = Name(name);
    if (!valueName) return kNoTranslation;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    if (const LSTATUS status = ReadRaw(Handle(key), valueName->c_str(), type, data))
        return static_cast<std::uint32_t>(status);
    if (IsString(type)) {
        auto narrow = ReadString(data);
        if (!narrow) return kNoTranslation;
        data = std::move(*narrow);
    }
    value = {static_cast<RegistryValueType>(type), std::move(data)};
    return 0;
}

std::uint32_t WindowsRegistry::DeleteKey(RegistryKey parent, const std::string& subKey) {
    // An empty name would delete the key the handle names, which no caller means.
    if (subKey.empty()) return ERROR_INVALID_PARAMETER;
    const auto name = Name(subKey);
    if (!name) return kNoTranslation;
    return static_cast<std::uint32_t>(RegDeleteKeyW(Handle(parent), name->c_str()));
}

std::uint32_t WindowsRegistry::CloseKey(RegistryKey key) {
    if (IsPredefined(key)) return 0;
    return static_cast<std::uint32_t>(RegCloseKey(Handle(key)));
}

}  // namespace platform
