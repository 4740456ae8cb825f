#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// A fresh folder for one test: the current directory while the test runs (so the log file lands
// there), with the temporary folder (TMPDIR; TMP on Windows) its "tmp" subfolder and
// QUARN_PLATFORM_ROOT naming "machine". Ends by removing the folder and by restoring the directory
// and the temporary folder.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const boost::filesystem::path& Root() const { return m_root; }
    boost::filesystem::path Temp() const { return m_root / "tmp"; }
    // What QUARN_PLATFORM_ROOT names while the sandbox lives.
    boost::filesystem::path Machine() const { return m_root / "machine"; }

    // Makes "home" in the sandbox the user's home, with its XDG data and configuration folders
    // below it, for tests whose runs write per-user files.
    void UseOwnHome() const;

    // The bytes of "QuarnSetup.log" in the sandbox; fails the test when there is no such file.
    std::string LogFile() const;
    // Its lines, each without its CR LF.
    std::vector<std::string> LogLines() const;

private:
    boost::filesystem::path m_root;
    boost::filesystem::path m_previousDirectory;
    std::string m_previousTemp;
    bool m_hadTemp = false;
};

// The whole content of a file; fails the test when it cannot be read.
std::string ReadFile(const boost::filesystem::path& path);
// The same for a file that may not be there yet (a server's log before its first line): empty then.
std::string ReadFileIfPresent(const boost::filesystem::path& path);
