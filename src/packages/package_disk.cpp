/*
 * Inspects paths and removes folders for installs and removals, taking care not to act through
 * links that could lead elsewhere.
 */
#include "packages/package_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "packages/system_folders.h"

namespace packages {

OnDisk Inspect(const std::string& path, bool followLinks) {
    struct stat status {};
    // lstat reports a link itself, which then counts as Other.
    const int result = followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    // Any failure but a missing path is Unknown.
    if (result != 0) return errno == ENOENT ? OnDisk::Missing : OnDisk::Unknown;
    if (S_ISDIR(status.st_mode)) return OnDisk::Folder;
    return S_ISREG(status.st_mode) ? OnDisk::File : OnDisk::Other;
}

// Only those left empty: what else is in them is not ours to take.
void RemoveEmptyFolders(const std::vector<std::string>& folders,
                        const std::unordered_set<std::string>& keep) {
    std::vector<std::string> deepestFirst(folders);
    // Reverse order puts "a/b" before "a", since a path sorts after its own prefix, so children go
    // first.
    std::sort(deepestFirst.rbegin(), deepestFirst.rend());
    for (const std::string& folder : deepestFirst) {
        // rmdir fails on a folder that isn't empty, and that folder stays.
        if (keep.count(folder) == 0 && !IsSystemFolder(folder)) rmdir(folder.c_str());
    }
}

bool HasLinkOnTheWay(const std::string& folder, const std::vector<std::string>& paths) {
    std::unordered_set<std::string> looked;  // folders on the way already found to be none
    for (const std::string& path : paths) {
        // The search starts past folder's trailing slash: for /opt/app and /opt/app/bin/tool, only
        // /opt/app/bin is checked.
        for (std::size_t slash = path.find('/', folder.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string part = path.substr(0, slash);
            if (!looked.insert(part).second) continue;
            struct stat status {};
            // An unreadable part ends this path's walk.
            if (lstat(part.c_str(), &status) != 0) break;
            if (S_ISLNK(status.st_mode)) return true;
        }
    }
    return false;
}

}  // namespace packages
