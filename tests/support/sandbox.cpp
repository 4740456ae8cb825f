/*
 * Gives each test a folder of its own and points the process's current directory, temporary folder
 * variable and QUARN_PLATFORM_ROOT into it, undoing each change in the destructor. The constructor
 * records the prior directory and temporary variable before changing them. The destructor restores
 * them before removing the folder, so the folder is no longer the current directory when it goes.
 * The file readers here serve the tests' checks, with the log split at CR LF.
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

// The variable the system reads its temporary folder from.
#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";
#else
constexpr const char* kTempVariable = "TMPDIR";
#endif

void SetVariable(const char* name, const fs::path& value) {
#ifdef _WIN32
    _putenv_s(name, value.string().c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void UnsetVariable(const char* name) {
#ifdef _WIN32
    // On Windows setting an empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

}  // namespace

// unique_path replaces each % with a random hexadecimal digit, so sandboxes of tests running side
// by side get different folders.
Sandbox::Sandbox()
    : m_root(fs::temp_directory_path() / fs::unique_path("quarn-test-%%%%-%%%%")),
      m_previousDirectory(fs::current_path()) {
    fs::create_directories(Temp());
    // Recorded so that the destructor restores a temporary folder the process already had, and
    // unsets one it did not.
    if (const char* temp = std::getenv(kTempVariable)) {
        m_hadTemp = true;
        m_previousTemp = temp;
    }
    SetVariable(kTempVariable, Temp());
    // Machine-wide state (product records, revocation cache, desktop entries) stays in here.
    SetVariable("QUARN_PLATFORM_ROOT", Machine());
    fs::current_path(m_root);
}

Sandbox::~Sandbox() {
    fs::current_path(m_previousDirectory);
    if (m_hadTemp) {
        SetVariable(kTempVariable, m_previousTemp);
    } else {
        UnsetVariable(kTempVariable);
    }
    UnsetVariable("QUARN_PLATFORM_ROOT");
    boost::system::error_code ignored;
    // Errors are ignored so that a file that cannot be removed does not make the destructor throw.
    fs::remove_all(m_root, ignored);
}

void Sandbox::UseOwnHome() const {
    SetVariable("HOME", m_root / "home");
    SetVariable("XDG_DATA_HOME", m_root / "home/data");
    SetVariable("XDG_CONFIG_HOME", m_root / "home/config");
}

std::string Sandbox::LogFile() const {
    return ReadFile(m_root / "QuarnSetup.log");
}

std::vector<std::string> Sandbox::LogLines() const {
    const std::string file = LogFile();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "unterminated log line";
        // A last line without CR LF fails the test and is dropped, while the lines before it are
        // kept; "a\r\nb\r\n" gives "a" and "b".
        if (end == std::string::npos) break;
        lines.push_back(file.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string ReadFile(const fs::path& path) {
    // Openness is checked only to fail the test; a missing file then reads as empty.
    EXPECT_TRUE(std::ifstream(path.string()).is_open()) << "cannot read " << path;
    return ReadFileIfPresent(path);
}

std::string ReadFileIfPresent(const fs::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}
