#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.h"

// The registry in memory, answering as the system's does: names without regard to case, 2 for a
// missing key or value, 5 for a value call the handle has no right to and for deleting a key with
// sub-keys, 6 for a handle that is not open, 1018 for one whose key was deleted. The user's classes
// exist from the start. The classes root is kept apart from the user's classes, where the system
// would show the user's keys in it too, so each target's writes can be seen on their own.
// Threads: one call at a time; owns every key and handle.
class MemoryRegistry : public platform::Registry {
public:
    MemoryRegistry();
    ~MemoryRegistry() override;

    std::uint32_t OpenKey(platform::RegistryKey parent, const std::string& subKey,
                          platform::RegistryAccess access, platform::RegistryKey& opened) override;
    std::uint32_t CreateKey(platform::RegistryKey parent, const std::string& subKey,
                            platform::RegistryAccess access,
                            platform::RegistryKey& opened) override;
    std::uint32_t SetValue(platform::RegistryKey key, const std::string& name,
                           platform::RegistryValueType type,
                           std::span<const std::uint8_t> data) override;
    std::uint32_t QueryValue(platform::RegistryKey key, const std::string& name,
                             platform::RegistryValue& value) override;
    std::uint32_t DeleteKey(platform::RegistryKey parent, const std::string& subKey) override;
    std::uint32_t CloseKey(platform::RegistryKey key) override;

    // Every key and value under "HKCR" and "HKCU", a line each, in name order; values as
    // `<key> : <name, @ for the default> = <type number> "<bytes>"`, with \0 and \xNN for bytes
    // that are not printable.
    std::string Dump() const;

    // Stores a value by its key's full path, such as "HKCR\qrc\DefaultIcon", creating keys on the
    // way.
    void Put(const std::string& path, const std::string& name, platform::RegistryValue value);
    void RemoveValue(const std::string& path, const std::string& name);
    // Removes a key with everything below it.
    void RemoveTree(const std::string& path);

    std::size_t OpenHandles() const { return m_handles.size(); }
    // Calls other than closes so far.
    std::size_t Calls() const { return m_calls; }
    // The call with this index (counted as Calls counts them) does nothing and answers error.
    void FailCall(std::size_t index, std::uint32_t error);

    struct Node;

private:
    struct Handle {
        std::shared_ptr<Node> node;
        platform::RegistryAccess access = platform::RegistryAccess::read;
    };

    std::optional<std::uint32_t> Injected();
    std::uint32_t Resolve(platform::RegistryKey key, Handle& handle) const;
    platform::RegistryKey NewHandle(std::shared_ptr<Node> node, platform::RegistryAccess access);
    std::shared_ptr<Node> ByPath(const std::string& path, bool create);

    std::shared_ptr<Node> m_classesRoot;
    std::shared_ptr<Node> m_currentUser;
    std::map<std::uintptr_t, Handle> m_handles;
    std::uintptr_t m_nextHandle = 0x1000;
    std::size_t m_calls = 0;
    std::optional<std::size_t> m_failAt;
    std::uint32_t m_failure = 0;
};
