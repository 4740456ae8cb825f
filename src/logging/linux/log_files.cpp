#include "logging/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace logging {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string SystemError(int error) {
    return std::strerror(error);
}

OpenedLogFile Refused(int fd, std::string problem) {
    if (fd >= 0) close(fd);
    return {-1, std::move(problem)};
}

// What the open gave, judged by the descriptor itself: a FIFO or a device is refused, and the
// descriptor then blocks as a log file's writes should.
OpenedLogFile RegularOnly(int fd) {
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return Refused(-1, "it is a symbolic link");
        // What a FIFO without a reader answers a write that may not wait.
        if (error == ENXIO) return Refused(-1, "it is not a regular file");
        return Refused(-1, SystemError(error));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) return Refused(fd, SystemError(errno));
    if (!S_ISREG(status.st_mode)) return Refused(fd, "it is not a regular file");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, {}};
}

// A folder of the path, one step down from parent. A link there is followed only when root made
// it: one that another user owns could lead root's writes anywhere.
int OpenFolderStep(int parent, const std::string& name, std::string& problem) {
    const int folder =
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0 || (errno != ELOOP && errno != ENOTDIR)) {
        if (folder < 0) problem = SystemError(errno);
        return folder;
    }
    struct stat link {};
    if (fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
        problem = SystemError(ENOTDIR);
        return -1;
    }
    if (link.st_uid != 0) {
        problem = "its folder " + name + " is a symbolic link of another user";
        return -1;
    }
    const int followed = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (followed < 0) problem = SystemError(errno);
    return followed;
}

// The folder that holds path, opened step by step; -1 with why in problem.
int OpenContainingFolder(const std::filesystem::path& path, std::string& problem) {
    int folder = open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : path.relative_path().parent_path()) {
        if (folder < 0) break;
        const std::string name = part.string();
        if (name.empty()) continue;
        const int next = OpenFolderStep(folder, name, problem);
        close(folder);
        folder = next;
    }
    if (folder < 0 && problem.empty()) problem = SystemError(errno);
    return folder;
}

}  // namespace

OpenedLogFile CreateRunLog(const std::string& folder, const std::string& name, unsigned mode) {
    const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return Refused(-1, SystemError(errno));
    OpenedLogFile log = RegularOnly(openat(at, name.c_str(), kWriteFlags | O_CREAT, mode));
    close(at);
    // Emptied only once it is known to be a file of its own: a device there is left as it is.
    if (log.fd >= 0 && ftruncate(log.fd, 0) != 0) return Refused(log.fd, SystemError(errno));
    return log;
}

std::string MachineLogFolder(const std::string& folder, std::string& problem) {
    if (folder.empty()) {
        problem = "the machine names no log folder";
        return {};
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = SystemError(errno);
        return {};
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        problem = errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : SystemError(errno);
        if (fd >= 0) close(fd);
        return {};
    }
    close(fd);
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "it belongs to another user or others may write to it";
        return {};
    }
    return folder;
}

OpenedLogFile OpenLogCopy(const std::string& path) {
    const std::filesystem::path file(path);
    if (path.empty() || !file.has_filename()) return Refused(-1, "it names no file");
    std::string problem;
    const int folder = OpenContainingFolder(file, problem);
    if (folder < 0) return Refused(-1, problem);
    OpenedLogFile copy = RegularOnly(
        openat(folder, file.filename().c_str(), kWriteFlags | O_APPEND | O_CREAT, 0600));
    close(folder);
    if (copy.fd < 0) return copy;
    struct stat status {};
    fstat(copy.fd, &status);
    if (status.st_uid != geteuid()) return Refused(copy.fd, "it belongs to another user");
    if (status.st_nlink != 1) return Refused(copy.fd, "it has further hard links");
    return copy;
}

}  // namespace logging
