/*
 * Keeps an in-memory registry with two roots, the classes root and the current user. Each root is
 * a tree of nodes whose key and value names compare without regard to ASCII case. Opened keys are
 * numeric handles that map to a node and its granted access. Every registry call except CloseKey
 * first counts itself, so FailCall can make one chosen call return a given error. Put,
 * RemoveValue, RemoveTree and Dump work on textual paths such as HKCU\Software. They bypass
 * handles, access checks and failure counting, so tests can set up and inspect the registry
 * directly.
 */
#include "integration/memory_registry.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryValue;

namespace {

// Error codes returned by the registry calls below; zero means success.
constexpr std::uint32_t kNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kKeyDeleted = 1018;

// Folds only ASCII letters; every other byte is returned unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders names without regard to ASCII case, so two names that differ only in case are one map
// entry. The map keeps the spelling inserted first, and assigning through another spelling changes
// only the value.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Lower(x) < Lower(y); });
    }
};

// An empty name stands for the key itself; an empty part of a longer path names nothing.
std::uint32_t SplitPath(const std::string& path, std::vector<std::string>& parts) {
    // Cleared so that parts from an earlier call never remain in this result.
    parts.clear();
    if (path.empty()) return 0;
    std::istringstream stream(path + "\\");
    for (std::string part; std::getline(stream, part, '\\');) {
        if (part.empty()) return kInvalidParameter;
        parts.push_back(part);
    }
    return 0;
}

// Renders value bytes for Dump. For example, the bytes 0x41, 0x00 and 0x0a show as A\0\x0a.
std::string Shown(const std::vector<std::uint8_t>& bytes) {
    std::string shown;
    for (const std::uint8_t byte : bytes) {
        if (byte == 0) {
            shown += "\\0";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
            shown += hex;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace

struct MemoryRegistry::Node {
    std::map<std::string, std::shared_ptr<Node>, NoCase> keys;
    std::map<std::string, RegistryValue, NoCase> values;
    // Set by DeleteKey before the node leaves its parent, so handles still open on it resolve to
    // kKeyDeleted.
    bool deleted = false;

    std::shared_ptr<Node> Child(const std::string& name) const {
        const auto found = keys.find(name);
        return found == keys.end() ? nullptr : found->second;
    }

    // Writes the key's path, then its values with the default (empty) name shown as @ and the type
    // as a number, then each child recursively, in case-insensitive name order.
    void Dump(const std::string& path, std::ostream& out) const {
        out << path << '\n';
        for (const auto& [name, value] : values) {
            out << path << " : " << (name.empty() ? "@" : name) << " = "
                << static_cast<unsigned>(value.type) << " \"" << Shown(value.data) << "\"\n";
        }
        for (const auto& [name, child] : keys) child->Dump(path + "\\" + name, out);
    }
};

// Only HKCU\Software\Classes exists after construction; both roots are otherwise empty.
MemoryRegistry::MemoryRegistry()
    : m_classesRoot(std::make_shared<Node>()), m_currentUser(std::make_shared<Node>()) {
    ByPath("HKCU\\Software\\Classes", true);
}

MemoryRegistry::~MemoryRegistry() = default;

// Every counted call takes the next index whether or not it fails, and only the one matching index
// fails. For example, FailCall(2, 5) makes the third counted call return 5, and later calls
// succeed.
std::optional<std::uint32_t> MemoryRegistry::Injected() {
    const std::size_t index = m_calls++;
    if (m_failAt && *m_failAt == index) return m_failure;
    return std::nullopt;
}

// Replaces any earlier injection. The index is matched against the running count, which this call
// does not reset.
void MemoryRegistry::FailCall(std::size_t index, std::uint32_t error) {
    m_failAt = index;
    m_failure = error;
}

// The two roots resolve without the handle table and with a fixed access mask. Any other key must
// be an open handle. A handle on a deleted node is still filled in but reports kKeyDeleted.
std::uint32_t MemoryRegistry::Resolve(RegistryKey key, Handle& handle) const {
    if (key == RegistryKey::classes_root || key == RegistryKey::current_user) {
        handle = {key == RegistryKey::classes_root ? m_classesRoot : m_currentUser,
                  static_cast<RegistryAccess>(0xF003F)};
        return 0;
    }
    const auto found = m_handles.find(static_cast<std::uintptr_t>(key));
    if (found == m_handles.end()) return kInvalidHandle;
    handle = found->second;
    return handle.node->deleted ? kKeyDeleted : 0;
}

// Ids grow by four on each call and are never reused, so a closed handle's id stays invalid.
RegistryKey MemoryRegistry::NewHandle(std::shared_ptr<Node> node, RegistryAccess access) {
    const std::uintptr_t id = m_nextHandle;
    m_nextHandle += 4;
    m_handles[id] = {std::move(node), access};
    return static_cast<RegistryKey>(id);
}

std::uint32_t MemoryRegistry::OpenKey(RegistryKey parent, const std::string& subKey,
                                      RegistryAccess access, RegistryKey& opened) {
    // Set to none first so that every failure path leaves no handle behind.
    opened = RegistryKey::none;
    if (const auto error = Injected()) return *error;
    Handle from;
    std::vector<std::string> parts;
    if (const auto error = Resolve(parent, from)) return error;
    if (const auto error = SplitPath(subKey, parts)) return error;
    // An empty subKey gives no parts, so the new handle names the parent's own node. Opening
    // checks neither the parent's access nor the access requested.
    std::shared_ptr<Node> node = from.node;
    for (const auto& part : parts) {
        node = node->Child(part);
        if (!node) return kNotFound;
    }
    opened = NewHandle(node, access);
    return 0;
}

std::uint32_t MemoryRegistry::CreateKey(RegistryKey parent, const std::string& subKey,
                                        RegistryAccess access, RegistryKey& opened) {
    opened = RegistryKey::none;
    if (const auto error = Injected()) return *error;
    Handle from;
    std::vector<std::string> parts;
    if (const auto error = Resolve(parent, from)) return error;
    if (const auto error = SplitPath(subKey, parts)) return error;
    std::shared_ptr<Node> node = from.node;
    for (const auto& part : parts) {
        auto child = node->Child(part);
        if (!child) {
            // The parent handle's access is checked only when a missing part has to be made. Once
            // one part is missing, every later part is missing too, so either all missing parts
            // are created or none are.
            if (!platform::Grants(from.access, RegistryAccess::create_sub_key))
                return kAccessDenied;
            child = node->keys[part] = std::make_shared<Node>();
        }
        node = child;
    }
    opened = NewHandle(node, access);
    return 0;
}

std::uint32_t MemoryRegistry::SetValue(RegistryKey key, const std::string& name,
                                       platform::RegistryValueType type,
                                       std::span<const std::uint8_t> data) {
    if (const auto error = Injected()) return *error;
    Handle handle;
    if (const auto error = Resolve(key, handle)) return error;
    // The value is overwritten if it exists; a name that differs only in case keeps its stored
    // spelling.
    if (!platform::Grants(handle.access, RegistryAccess::set_value)) return kAccessDenied;
    handle.node->values[name] = {type, std::vector<std::uint8_t>(data.begin(), data.end())};
    return 0;
}

std::uint32_t MemoryRegistry::QueryValue(RegistryKey key, const std::string& name,
                                         RegistryValue& value) {
    if (const auto error = Injected()) return *error;
    Handle handle;
    if (const auto error = Resolve(key, handle)) return error;
    if (!platform::Grants(handle.access, RegistryAccess::query_value)) return kAccessDenied;
    const auto found = handle.node->values.find(name);
    if (found == handle.node->values.end()) return kNotFound;
    value = found->second;
    return 0;
}

// Deleting the key a handle names is not modelled: the setup never asks for it.
std::uint32_t MemoryRegistry::DeleteKey(RegistryKey parent, const std::string& subKey) {
    if (const auto error = Injected()) return *error;
    Handle from;
    std::vector<std::string> parts;
    if (const auto error = Resolve(parent, from)) return error;
    if (const auto error = SplitPath(subKey, parts)) return error;
    // An empty subKey would name the parent itself, which this call refuses.
    if (parts.empty()) return kInvalidParameter;
    std::shared_ptr<Node> owner = from.node;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        owner = owner->Child(parts[i]);
        if (!owner) return kNotFound;
    }
    const auto node = owner->Child(parts.back());
    if (!node) return kNotFound;
    // A key that still has subkeys is refused with kAccessDenied and left as it was.
    if (!node->keys.empty()) return kAccessDenied;
    node->deleted = true;
    owner->keys.erase(parts.back());
    return 0;
}

// Closing a root always succeeds. An unknown or already closed handle returns kInvalidHandle. This
// call is not counted for failure injection.
std::uint32_t MemoryRegistry::CloseKey(RegistryKey key) {
    if (key == RegistryKey::classes_root || key == RegistryKey::current_user) return 0;
    return m_handles.erase(static_cast<std::uintptr_t>(key)) == 1 ? 0 : kInvalidHandle;
}

std::string MemoryRegistry::Dump() const {
    std::ostringstream out;
    m_classesRoot->Dump("HKCR", out);
    m_currentUser->Dump("HKCU", out);
    return out.str();
}

std::shared_ptr<MemoryRegistry::Node> MemoryRegistry::ByPath(const std::string& path, bool create) {
    std::vector<std::string> parts;
    // The first part is compared case-sensitively and must be exactly HKCR or HKCU, unlike the key
    // names below it.
    if (SplitPath(path, parts) != 0 || parts.empty() || (parts[0] != "HKCR" && parts[0] != "HKCU"))
        throw std::invalid_argument("not a registry path: " + path);
    std::shared_ptr<Node> node = parts[0] == "HKCR" ? m_classesRoot : m_currentUser;
    for (std::size_t i = 1; i < parts.size() && node; ++i) {
        auto child = node->Child(parts[i]);
        if (!child && create) child = node->keys[parts[i]] = std::make_shared<Node>();
        node = child;
    }
    // Reached when create is false and some part of the path is missing.
    if (!node) throw std::invalid_argument("no such key: " + path);
    return node;
}

void MemoryRegistry::Put(const std::string& path, const std::string& name, RegistryValue value) {
    ByPath(path, true)->values[name] = std::move(value);
}

void MemoryRegistry::RemoveValue(const std::string& path, const std::string& name) {
    // The key must exist, or ByPath throws; erasing a value that is not there changes nothing.
    ByPath(path, false)->values.erase(name);
}

// The subtree is erased without marking its nodes deleted, so handles already open on them keep
// resolving.
void MemoryRegistry::RemoveTree(const std::string& path) {
    const auto split = path.rfind('\\');
    ByPath(path.substr(0, split), false)->keys.erase(path.substr(split + 1));
}
