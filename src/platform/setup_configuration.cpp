#include "platform/setup_configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/machine_paths.h"

namespace platform {
namespace {

// A few settings fit in far less; anything larger is not this file.
constexpr std::size_t kMaxBytes = 64 * 1024;

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<bool> Boolean(const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// One Name=value line into settings; empty, or what is wrong with it.
std::string TakeSetting(const std::string& line, std::set<std::string>& seen, SetupConfiguration& settings) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return "\"" + line + "\" is not of the form Name=value";
    const std::string name = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (name != "AllowUnsignedPackages") return "unknown setting \"" + name + "\"";
    if (!seen.insert(name).second) return name + " is set twice";
    const std::optional<bool> allowed = Boolean(value);
    if (!allowed) return name + " must be true or false, not \"" + value + "\"";
    settings.allowUnsignedPackages = *allowed;
    return {};
}

// The whole file, or nullopt with errno set (EFBIG for one too large to be this file).
std::optional<std::string> ReadSmallFile(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxBytes) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

}  // namespace

std::string SetupConfigurationPath() {
    return MachinePath("/etc/quarn-setup/setup.conf");
}

std::optional<SetupConfiguration> ReadSetupConfiguration(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return SetupConfiguration{};
    struct stat status {};
    const bool opened = fd >= 0 && fstat(fd, &status) == 0;
    const bool regular = opened && S_ISREG(status.st_mode);
    const std::optional<std::string> text = regular ? ReadSmallFile(fd) : std::nullopt;
    const int readError = errno;
    if (fd >= 0) close(fd);
    if (opened && !regular) {
        error = path + " cannot be read: it is not a regular file";
        return std::nullopt;
    }
    if (!text) {
        error = path + " cannot be read: " + std::strerror(readError);
        return std::nullopt;
    }
    std::optional<SetupConfiguration> settings = ParseSetupConfiguration(*text, error);
    if (!settings) error = path + " " + error;
    return settings;
}

std::optional<SetupConfiguration> ParseSetupConfiguration(const std::string& text, std::string& error) {
    SetupConfiguration settings;
    std::set<std::string> seen;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string problem;
        if (line.find('\0') != std::string::npos) {
            problem = "holds a NUL byte";
        } else if (const std::string content = Trimmed(line); !content.empty() && content.front() != '#') {
            problem = TakeSetting(content, seen, settings);
        }
        if (!problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
    }
    return settings;
}

}  // namespace platform
