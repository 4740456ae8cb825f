/*
 * Reads, replaces and removes the files of a scheme handler, each returning 0 or an errno value.
 * ReplaceFile writes through a symlink to its final target, so the link itself survives, and
 * creates missing folders first.
 */
#include "platform/linux/xdg_uri_scheme_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/filesystem/operations.hpp>

#include "platform/atomic_file.h"

namespace uri_scheme::xdg {
namespace {

namespace fs = boost::filesystem;

constexpr mode_t kNewFileMode = 0644;

// A link that cannot be resolved falls back to the path itself.
fs::path FinalTarget(const fs::path& path) {
    boost::system::error_code error;
    if (!fs::is_symlink(path, error)) return path;
    const fs::path target = fs::canonical(path, error);
    return error ? path : target;
}

int CreateFolders(const fs::path& folder) {
    boost::system::error_code error;
    fs::create_directories(folder, error);
    return error.value();
}

}  // namespace

// On a failed open, content keeps what it held; on a failed read, it holds the bytes read so far.
int ReadWholeFile(const fs::path& path, std::string& content) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    content.clear();
    char buffer[4096];
    int error = 0;
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 is the end of the file.
        if (count <= 0) {
            error = count < 0 ? errno : 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    close(descriptor);
    return error;
}

int ReplaceFile(const fs::path& path, const std::string& content) {
    const fs::path target = FinalTarget(path);
    if (const int error = CreateFolders(target.parent_path())) return error;
    // Someone else's file we replace must stay theirs, or a setup run as root would take a user's
    // own settings away from them.
    return platform::WriteFileAtomically(target.string(), content, {kNewFileMode, true});
}

// ENOENT means nothing was there, which Unregister tells apart.
int RemoveFile(const fs::path& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace uri_scheme::xdg
