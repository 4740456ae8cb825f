#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// Leaves room for the dot and the random suffix within a file name's 255 bytes.
constexpr std::size_t kMaxKeptNameBytes = 200;

std::size_t NameStart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string FolderOf(const std::string& path) {
    const std::size_t start = NameStart(path);
    if (start == 0) return ".";
    return start == 1 ? "/" : path.substr(0, start - 1);
}

// Hidden, so that nobody listing the folder takes it for the file itself.
std::string TemporaryPattern(const std::string& path) {
    const std::size_t start = NameStart(path);
    return path.substr(0, start) + "." + path.substr(start, kMaxKeptNameBytes) + ".XXXXXX";
}

// A hidden file beside the target that is removed unless it was renamed into place.
// Threads: the writing thread. Owns the descriptor, and the file until Commit.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target)
        : m_path(TemporaryPattern(target)),
          m_fd(mkostemp(m_path.data(), O_CLOEXEC)),
          m_error(m_fd < 0 ? errno : 0) {}
    ~TemporaryFile() {
        if (m_fd >= 0) close(m_fd);
        if (m_error == 0 && !m_committed) unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Error() const { return m_error; }
    int Descriptor() const { return m_fd; }

    // Closing reports write errors some file systems hold back until then.
    int Commit(const std::string& target) {
        const int closed = close(m_fd);
        m_fd = -1;
        if (closed != 0) return errno;
        if (rename(m_path.c_str(), target.c_str()) != 0) return errno;
        m_committed = true;
        return 0;
    }

private:
    std::string m_path;
    int m_fd;
    int m_error;
    bool m_committed = false;
};

int WriteAll(int fd, std::string_view content) {
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t count = write(fd, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

int ChangeMode(int fd, mode_t bits) {
    return fchmod(fd, bits) == 0 ? 0 : errno;
}

int TakeOverAttributes(int fd, const struct stat& old) {
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return errno;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        return errno;
    // Only after the owner: a change of owner clears the set-user and set-group bits.
    return ChangeMode(fd, old.st_mode & 07777);
}

int SetAttributes(const std::string& target, int fd, FileMode mode) {
    if (!mode.keepExisting) return ChangeMode(fd, mode.bits);
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) return TakeOverAttributes(fd, old);
    return errno == ENOENT ? ChangeMode(fd, mode.bits) : errno;
}

// The rename has happened and cannot be taken back; a folder that cannot be flushed only makes it
// less certain to outlive a crash, which is no reason to call the write failed.
void FlushFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view content, FileMode mode) {
    TemporaryFile temporary(path);
    if (temporary.Error() != 0) return temporary.Error();
    if (const int error = SetAttributes(path, temporary.Descriptor(), mode)) return error;
    if (const int error = WriteAll(temporary.Descriptor(), content)) return error;
    if (fsync(temporary.Descriptor()) != 0) return errno;
    if (const int error = temporary.Commit(path)) return error;
    FlushFolder(FolderOf(path));
    return 0;
}

}  // namespace platform
