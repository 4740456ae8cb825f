#include "integration/uri_scheme_windows.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace integration {

namespace uri_scheme {
namespace {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryKey;

constexpr char kUserClasses[] = "Software\\Classes";
constexpr char kUrlProtocol[] = "URL Protocol";
constexpr char kDefaultIcon[] = "DefaultIcon";
constexpr char kDefault[] = "";

// The registry's error numbers, which only the Windows category reads right.
std::error_code SystemError(std::uint32_t code) {
    if (code == 0) return {};
    return {static_cast<int>(code), WindowsCategory()};
}

constexpr std::uint32_t kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER

// The keys one call opened, closed innermost first however the call ends. A failed close cannot
// be put right by the caller, so it is not reported.
// Threads: the calling thread only; borrows the registry, owns the handles it records.
class OpenKeys {
public:
    explicit OpenKeys(Registry& registry) : m_registry(registry) {}
    ~OpenKeys() {
        for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) m_registry.CloseKey(*key);
    }
    OpenKeys(const OpenKeys&) = delete;
    OpenKeys& operator=(const OpenKeys&) = delete;

    std::uint32_t Open(RegistryKey parent, const std::string& subKey, RegistryAccess access,
                       RegistryKey& key) {
        const std::uint32_t error = m_registry.OpenKey(parent, subKey, access, key);
        if (error == 0) m_keys.push_back(key);
        return error;
    }
    std::uint32_t Create(RegistryKey parent, const std::string& subKey, RegistryKey& key) {
        const std::uint32_t error =
            m_registry.CreateKey(parent, subKey, RegistryAccess::write, key);
        if (error == 0) m_keys.push_back(key);
        return error;
    }

private:
    Registry& m_registry;
    std::vector<RegistryKey> m_keys;
};

// The classes root needs no opening, the user's classes do. An undefined target leaves root at
// none, so the next call fails with the registry's own answer rather than one made up here.
std::uint32_t OpenRoot(::uri_scheme::RegistryTarget target, RegistryAccess access, OpenKeys& keys,
                       RegistryKey& root) {
    root = RegistryKey::none;
    switch (target) {
        case ::uri_scheme::current_user:
            return keys.Open(RegistryKey::current_user, kUserClasses, access, root);
        case ::uri_scheme::classes_root:
            root = RegistryKey::classes_root;
            return 0;
    }
    return 0;
}

// String values are stored with their terminating NUL, as readers of the registry expect.
std::uint32_t SetText(Registry& registry, RegistryKey key, const std::string& name,
                      const std::string& text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                              text.size() + 1);
    return registry.SetValue(key, name, platform::RegistryValueType::sz, bytes);
}

std::uint32_t WriteOpenCommand(Registry& registry, OpenKeys& keys, RegistryKey scheme,
                               const std::string& command) {
    RegistryKey shell{};
    RegistryKey open{};
    RegistryKey commandKey{};
    if (const auto error = keys.Create(scheme, "shell", shell)) return error;
    if (const auto error = keys.Create(shell, "open", open)) return error;
    if (const auto error = keys.Create(open, "command", commandKey)) return error;
    return SetText(registry, commandKey, kDefault, command);
}

// What a stored string says: its bytes up to the first NUL, whatever its type.
bool TextIs(Registry& registry, RegistryKey key, const std::string& name, const std::string& text) {
    platform::RegistryValue value;
    if (registry.QueryValue(key, name, value) != 0) return false;
    const auto end = std::find(value.data.begin(), value.data.end(), std::uint8_t{0});
    return std::equal(value.data.begin(), end, text.begin(), text.end(),
                      [](std::uint8_t stored, char wanted) {
                          return stored == static_cast<std::uint8_t>(wanted);
                      });
}

// "URL Protocol" marks the key as a scheme only while it holds no data at all.
bool IsEmptyValue(Registry& registry, RegistryKey key, const std::string& name) {
    platform::RegistryValue value;
    return registry.QueryValue(key, name, value) == 0 && value.data.empty();
}

bool SubKeyTextIs(Registry& registry, OpenKeys& keys, RegistryKey parent, const std::string& subKey,
                  const std::string& text) {
    RegistryKey key{};
    return keys.Open(parent, subKey, RegistryAccess::read, key) == 0 &&
           TextIs(registry, key, kDefault, text);
}

std::uint32_t OpenSchemeForQuery(::uri_scheme::RegistryTarget target, const std::string& scheme,
                                 OpenKeys& keys, RegistryKey& key) {
    switch (target) {
        case ::uri_scheme::current_user:
            return keys.Open(RegistryKey::current_user, std::string(kUserClasses) + "\\" + scheme,
                             RegistryAccess::read, key);
        case ::uri_scheme::classes_root:
            return keys.Open(RegistryKey::classes_root, scheme, RegistryAccess::read, key);
    }
    return kInvalidParameter;
}

// Every key is opened before the first deletion, so a scheme key missing a part loses nothing.
std::uint32_t DeleteScheme(Registry& registry, OpenKeys& keys, RegistryKey root,
                           const std::string& scheme) {
    RegistryKey schemeKey{};
    RegistryKey icon{};
    RegistryKey shell{};
    RegistryKey open{};
    if (const auto error = keys.Open(root, scheme, RegistryAccess::read, schemeKey)) return error;
    if (const auto error = keys.Open(schemeKey, kDefaultIcon, RegistryAccess::read, icon))
        return error;
    if (const auto error = keys.Open(schemeKey, "shell", RegistryAccess::read, shell)) return error;
    if (const auto error = keys.Open(shell, "open", RegistryAccess::read, open)) return error;
    if (const auto error = registry.DeleteKey(open, "command")) return error;
    if (const auto error = registry.DeleteKey(shell, "open")) return error;
    if (const auto error = registry.DeleteKey(schemeKey, "shell")) return error;
    if (const auto error = registry.DeleteKey(schemeKey, kDefaultIcon)) return error;
    return registry.DeleteKey(root, scheme);
}

}  // namespace

const std::error_category& WindowsCategory() {
    // Texts of the numbers this code returns; the registry may give others, shown by number.
    class Category : public std::error_category {
    public:
        const char* name() const noexcept override { return "windows"; }
        std::string message(int code) const override {
            switch (code) {
                case 0:
                    return "The operation completed successfully.";
                case 2:
                    return "The system cannot find the file specified.";
                case 5:
                    return "Access is denied.";
                case 87:
                    return "The parameter is incorrect.";
                default:
                    return "Windows error " + std::to_string(code);
            }
        }
    };
    static const Category category;
    return category;
}

WindowsUriScheme::WindowsUriScheme(std::shared_ptr<platform::Registry> registry, std::string scheme,
                                   std::string description, std::string command)
    : m_registry(std::move(registry)),
      m_scheme(std::move(scheme)),
      m_description(std::move(description)),
      m_command(std::move(command)) {}

// The scheme names a key, so one that is not a scheme could name a key somewhere else.
bool WindowsUriScheme::FieldsUsable() const {
    return ::uri_scheme::IsValidScheme(m_scheme) && !m_description.empty() && !m_command.empty();
}

std::error_code WindowsUriScheme::Register(::uri_scheme::RegistryTarget target) {
    if (!FieldsUsable()) return SystemError(kInvalidParameter);
    Registry& registry = *m_registry;
    OpenKeys keys(registry);
    RegistryKey root{};
    RegistryKey scheme{};
    RegistryKey icon{};
    if (const auto error = OpenRoot(target, RegistryAccess::write, keys, root))
        return SystemError(error);
    if (const auto error = keys.Create(root, m_scheme, scheme)) return SystemError(error);
    if (const auto error = SetText(registry, scheme, kDefault, m_description))
        return SystemError(error);
    if (const auto error =
            registry.SetValue(scheme, kUrlProtocol, platform::RegistryValueType::sz, {}))
        return SystemError(error);
    if (const auto error = keys.Create(scheme, kDefaultIcon, icon)) return SystemError(error);
    if (const auto error = SetText(registry, icon, kDefault, m_command + ",1"))
        return SystemError(error);
    return SystemError(WriteOpenCommand(registry, keys, scheme, m_command));
}

std::error_code WindowsUriScheme::Unregister(::uri_scheme::RegistryTarget target) {
    if (!::uri_scheme::IsValidScheme(m_scheme)) return SystemError(kInvalidParameter);
    OpenKeys keys(*m_registry);
    RegistryKey root{};
    if (const auto error = OpenRoot(target, RegistryAccess::read, keys, root))
        return SystemError(error);
    return SystemError(DeleteScheme(*m_registry, keys, root, m_scheme));
}

bool WindowsUriScheme::IsRegistered(::uri_scheme::RegistryTarget target) const {
    if (!FieldsUsable()) return false;
    Registry& registry = *m_registry;
    OpenKeys keys(registry);
    RegistryKey scheme{};
    return OpenSchemeForQuery(target, m_scheme, keys, scheme) == 0 &&
           TextIs(registry, scheme, kDefault, m_description) &&
           IsEmptyValue(registry, scheme, kUrlProtocol) &&
           SubKeyTextIs(registry, keys, scheme, kDefaultIcon, m_command + ",1") &&
           SubKeyTextIs(registry, keys, scheme, "shell\\open\\command", m_command);
}

}  // namespace uri_scheme

}  // namespace integration
