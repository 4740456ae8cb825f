#include "packages/system_folders.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/linux_machine_paths.h"

namespace packages {
namespace {

// Top-level folders count whatever their name; these are the shared ones below them.
constexpr std::array<std::string_view, 34> kSharedFolders = {
    "/etc/opt",         "/etc/xdg",       "/etc/default",       "/etc/init.d",     "/etc/systemd",
    "/usr/bin",         "/usr/sbin",      "/usr/lib",           "/usr/lib32",      "/usr/lib64",
    "/usr/libx32",      "/usr/libexec",   "/usr/include",       "/usr/share",      "/usr/src",
    "/usr/games",       "/usr/local",     "/usr/local/bin",     "/usr/local/sbin", "/usr/local/lib",
    "/usr/local/share", "/usr/local/etc", "/usr/local/include", "/usr/local/src",  "/var/lib",
    "/var/log",         "/var/tmp",       "/var/cache",         "/var/spool",      "/var/mail",
    "/var/opt",         "/var/run",       "/var/lock",          "/var/local"};

// Each user's home is the user's, whatever is installed there.
constexpr std::string_view kHomes = "/home/";

std::size_t Depth(std::string_view folder) {
    return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
}

bool IsSharedFolder(std::string_view folder) {
    if (folder.empty() || folder == "/" || Depth(folder) <= 1) return true;
    if (folder.starts_with(kHomes) && Depth(folder) == 2) return true;
    return std::find(kSharedFolders.begin(), kSharedFolders.end(), folder) != kSharedFolders.end();
}

// The folder as it would be named on a machine without the platform root; empty when it lies
// outside the root.
std::string WithoutRoot(const std::string& folder) {
    const std::string root = platform::MachinePath("");
    if (root.empty()) return {};
    if (folder == root) return "/";
    if (folder.size() > root.size() && folder.starts_with(root) && folder[root.size()] == '/') {
        return folder.substr(root.size());
    }
    return {};
}

}  // namespace

bool IsSystemFolder(const std::string& folder) {
    if (IsSharedFolder(folder)) return true;
    const std::string inRoot = WithoutRoot(folder);
    return !inRoot.empty() && IsSharedFolder(inRoot);
}

}  // namespace packages
