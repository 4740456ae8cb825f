#include "platform/linux/xdg_uri_scheme.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/xdg_uri_scheme_files.h"
#include "platform/linux/xdg_uri_scheme_text.h"

namespace uri_scheme {
namespace {

namespace fs = boost::filesystem;

struct Locations {
    fs::path applications;  // the folder of the desktop entry
    fs::path mimeapps;      // the mimeapps.list that picks the default
};

// File operations report errno values; so does a refusal of unusable arguments (EINVAL).
std::error_code SystemError(int code) {
    if (code == 0) return {};
    return {code, std::generic_category()};
}

// Relative values are to be ignored, as other readers of these variables do.
std::optional<fs::path> AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> Home() {
    if (auto home = AbsoluteVariable("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(entry.pw_dir);
}

std::optional<fs::path> UserFolder(const char* variable, const char* underHome) {
    if (auto folder = AbsoluteVariable(variable)) return folder;
    if (auto home = Home()) return *home / underHome;
    return std::nullopt;
}

int Locate(RegistryTarget target, Locations& where) {
    switch (target) {
        case classes_root:
            where = {platform::MachinePath("/usr/share/applications"),
                     fs::path(platform::MachinePath("/etc/xdg")) / "mimeapps.list"};
            return 0;
        case current_user: {
            const auto data = UserFolder("XDG_DATA_HOME", ".local/share");
            const auto config = UserFolder("XDG_CONFIG_HOME", ".config");
            if (!data || !config) return ENOENT;
            where = {*data / "applications", *config / "mimeapps.list"};
            return 0;
        }
    }
    return EINVAL;
}

// A control character would break the entry's lines or the program's argument.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An unchanged file is left alone, so registering again needs no right to write.
int Store(const fs::path& path, const std::string& content) {
    std::string current;
    if (xdg::ReadWholeFile(path, current) == 0 && current == content) return 0;
    return xdg::ReplaceFile(path, content);
}

// A list that cannot be read is never replaced: that would lose what it holds.
int SetDefault(const fs::path& list, const std::string& mimeType, const std::string& desktopId) {
    std::string text;
    const int read = xdg::ReadWholeFile(list, text);
    if (read != 0 && read != ENOENT) return read;
    return Store(list, xdg::WithDefault(text, mimeType, desktopId));
}

int DropDefault(const fs::path& list, const std::string& mimeType, const std::string& desktopId,
                bool& dropped) {
    std::string text;
    const int read = xdg::ReadWholeFile(list, text);
    if (read == ENOENT) return 0;
    if (read != 0) return read;
    const auto without = xdg::WithoutDefault(text, mimeType, desktopId);
    dropped = without.has_value();
    return without ? xdg::ReplaceFile(list, *without) : 0;
}

}  // namespace

XdgUriScheme::XdgUriScheme(std::string scheme, std::string description, std::string program)
    : m_scheme(std::move(scheme)),
      m_description(std::move(description)),
      m_program(std::move(program)) {}

std::string XdgUriScheme::EntryName() const {
    return "quarn-" + m_scheme + "-handler.desktop";
}

std::string XdgUriScheme::MimeType() const {
    return "x-scheme-handler/" + m_scheme;
}

std::string XdgUriScheme::Entry() const {
    return xdg::DesktopEntry(m_scheme, m_description, m_program);
}

// A relative program would be looked up on the PATH of whoever opens a link.
bool XdgUriScheme::FieldsUsable() const {
    return IsValidScheme(m_scheme) && !m_description.empty() &&
           !HasControlCharacter(m_description) && m_program.starts_with('/') &&
           !HasControlCharacter(m_program);
}

std::error_code XdgUriScheme::Register(RegistryTarget target) {
    if (!FieldsUsable()) return SystemError(EINVAL);
    Locations where;
    if (const int error = Locate(target, where)) return SystemError(error);
    if (const int error = Store(where.applications / EntryName(), Entry()))
        return SystemError(error);
    return SystemError(SetDefault(where.mimeapps, MimeType(), EntryName()));
}

// The default goes first: should that fail, the handler is still whole.
std::error_code XdgUriScheme::Unregister(RegistryTarget target) {
    if (!IsValidScheme(m_scheme)) return SystemError(EINVAL);
    Locations where;
    if (const int error = Locate(target, where)) return SystemError(error);
    bool dropped = false;
    if (const int error = DropDefault(where.mimeapps, MimeType(), EntryName(), dropped))
        return SystemError(error);
    const int removed = xdg::RemoveFile(where.applications / EntryName());
    return SystemError(removed == ENOENT && dropped ? 0 : removed);
}

bool XdgUriScheme::IsRegistered(RegistryTarget target) const {
    Locations where;
    if (!FieldsUsable() || Locate(target, where) != 0) return false;
    std::string entry;
    std::string list;
    return xdg::ReadWholeFile(where.applications / EntryName(), entry) == 0 && entry == Entry() &&
           xdg::ReadWholeFile(where.mimeapps, list) == 0 &&
           xdg::IsDefault(list, MimeType(), EntryName());
}

}  // namespace uri_scheme
