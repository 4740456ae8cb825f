/*
 * Replaces, reads and removes files, each returning 0 or an errno value. ReplaceFile follows a
 * symbolic link to the file it names and creates the missing folders. It then writes the content
 * into a hidden temporary file beside that file, gives it the old file's owner and mode (0644 when
 * there was none), syncs it and renames it over the target. Any early return leaves TemporaryFile
 * to close and unlink the temporary, so the old file stays untouched.
 */
#include "integration/uri_scheme_xdg_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/filesystem/operations.hpp>

namespace uri_scheme::xdg {
namespace {

namespace fs = boost::filesystem;

constexpr mode_t kNewFileMode = 0644;

// A temporary file that is removed unless it was renamed into place.
// Threads: the calling thread only; owns the descriptor and the file until Commit.
class TemporaryFile {
public:
    // mkostemp fills in the trailing XXXXXX in place, so m_path ends up holding the real name: for
    // "/a/b.desktop" the template is "/a/.b.desktop.XXXXXX". The file lies in the target's folder,
    // so the later rename stays within one file system.
    explicit TemporaryFile(const fs::path& beside)
        : m_path((beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX")).string()),
          m_descriptor(mkostemp(m_path.data(), O_CLOEXEC)),
          m_error(m_descriptor < 0 ? errno : 0) {}
    ~TemporaryFile() {
        if (m_descriptor >= 0) close(m_descriptor);
        // Only a file that was actually created (m_error 0) exists to be unlinked.
        if (m_error == 0 && !m_committed) unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Error() const { return m_error; }
    int Descriptor() const { return m_descriptor; }

    // Closing reports write errors some file systems hold back until then.
    int Commit(const fs::path& target) {
        const int closed = close(m_descriptor);
        // Cleared before the check, so the destructor never closes the descriptor a second time,
        // even when this close failed.
        m_descriptor = -1;
        if (closed != 0) return errno;
        if (rename(m_path.c_str(), target.c_str()) != 0) return errno;
        m_committed = true;
        return 0;
    }

private:
    std::string m_path;
    int m_descriptor;
    int m_error;
    bool m_committed = false;
};

int WriteAll(int descriptor, const std::string& content) {
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t count = write(descriptor, content.data() + written, content.size() - written);
        // An interrupted write is retried; a short one advances written and writes the rest.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// Someone else's file we replace must stay theirs, or a setup run as root would take a user's
// own settings away from them.
int TakeOverAttributes(const fs::path& existing, int descriptor) {
    struct stat old {};
    if (stat(existing.c_str(), &old) != 0) {
        if (errno != ENOENT) return errno;
        // mkostemp creates the file as 0600; a file that is new gets 0644 instead.
        return fchmod(descriptor, kNewFileMode) == 0 ? 0 : errno;
    }
    struct stat fresh {};
    if (fstat(descriptor, &fresh) != 0) return errno;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        fchown(descriptor, old.st_uid, old.st_gid) != 0)
        return errno;
    // The owner changes before the mode because a change of owner can clear set-user-ID bits. The
    // mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return fchmod(descriptor, old.st_mode & 07777) == 0 ? 0 : errno;
}

fs::path FinalTarget(const fs::path& path) {
    boost::system::error_code error;
    // When path is not a link, or cannot be checked, path is used as it is. A link is resolved so
    // that the rename replaces the linked file and keeps the link; if resolving fails, the link
    // itself is replaced.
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

int ReadWholeFile(const fs::path& path, std::string& content) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    content.clear();
    char buffer[4096];
    int error = 0;
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 means end of file.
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
    TemporaryFile temporary(target);
    if (temporary.Error() != 0) return temporary.Error();
    if (const int error = TakeOverAttributes(target, temporary.Descriptor())) return error;
    if (const int error = WriteAll(temporary.Descriptor(), content)) return error;
    // The content is flushed to disk before the rename makes the name point to it.
    if (fsync(temporary.Descriptor()) != 0) return errno;
    return temporary.Commit(target);
}

int RemoveFile(const fs::path& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace uri_scheme::xdg
