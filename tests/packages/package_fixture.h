#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/package_writer.h"
#include "packages/package_installer.h"
#include "support/sandbox.h"
#include "support/test_publisher.h"

namespace fs = std::filesystem;

inline constexpr char kProductCode[] = "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}";
inline constexpr char kUpgradeCode[] = "{0D7D18EC-72FE-47CF-871C-EC735E027788}";

struct PayloadFile {
    std::string path;  // under the payload folder; a trailing '/' makes an empty folder
    std::string content;
    std::uint32_t mode = 0644;
};

// A file of n bytes that no two offsets' worth of blocks share, so a misplaced block shows.
std::string Pattern(std::size_t n, char seed = 'a');

// Writes the files into folder.
void WritePayload(const fs::path& folder, const std::vector<PayloadFile>& files);

// Every file and folder under root (hidden ones too), by relative path: "dir" for a folder,
// "<octal mode> <content>" for a file, a large file's content standing as its size and hash.
// Empty when root does not exist.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& root);

struct Message {
    std::uint32_t type;
    std::string text;
};

// Records what the installer sends. Answers IDCANCEL to the progress message numbered cancelAt
// (from 1; 0 never), calling atCancel first so a test can see what was on disk at that moment.
// Threads: called on the installing thread, the test's own. Owns its copies of the messages.
class Recorder {
public:
    static int Handle(void* context, std::uint32_t type, const char* text);

    // Forgets what was sent so far; cancelAt counts from the next message on.
    void Clear();
    std::vector<std::string> Texts(std::uint32_t type) const;
    std::vector<std::string> Progress() const { return Texts(platform::INSTALLMESSAGE_PROGRESS); }
    std::vector<std::string> Info() const { return Texts(platform::INSTALLMESSAGE_INFO); }
    // The total a reset announced, and the ticks the reports after it add up to.
    std::uint64_t ResetTotal() const;
    std::uint64_t ReportedTicks() const;

    std::vector<Message> messages;
    int cancelAt = 0;
    std::function<void()> atCancel;

private:
    int m_progressSeen = 0;
};

// A sandbox, a payload folder, a publisher the machine trusts, and an installer whose messages go
// to a recorder and which judges publishers as the setup does.
// Threads: the test's own. Owns the sandbox, the recorder and the installer.
class PackageTest : public ::testing::Test {
protected:
    PackageTest();

    fs::path Root() const { return fs::path(sandbox.Root().string()); }
    // Not there yet, below a folder that is not there either, with a space in its name.
    fs::path InstallDir() const { return Root() / "opt" / "quarn host"; }
    fs::path RecordPath(const std::string& productCode = kProductCode) const;

    pack::ProductDescription Product(const std::string& productCode = kProductCode) const;
    // A package of files built with the pack library and signed by publisher; INSTALLDIR is
    // InstallDir() unless product says otherwise.
    fs::path BuildPackage(const std::vector<PayloadFile>& files,
                          const pack::ProductDescription& product,
                          pack::Compression compression = pack::Compression::None);
    fs::path BuildPackage(const std::vector<PayloadFile>& files) {
        return BuildPackage(files, Product());
    }

    std::uint32_t Install(const fs::path& package, const std::string& commandLine = "");
    // The files' absolute paths under InstallDir(), the form the product record keeps.
    std::vector<std::string> InstalledPaths(const std::vector<PayloadFile>& files) const;

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    Recorder recorder;
    platform::PackageInstaller installer;

private:
    int m_packages = 0;
};

// The product record's JSON, parsed enough for tests: its string fields and lists.
struct RecordView {
    std::map<std::string, std::string> fields;
    std::vector<std::string> files;
    std::vector<std::string> folders;
};
RecordView ReadRecord(const fs::path& path);
