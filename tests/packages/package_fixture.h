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

// What the installer told its observer, one call each: progress as "phase N" (with " back" and
// " script" when so), "step N", "advance N" or "go on?"; an ended program as its log line; a
// warning as its text; a product as its code.
enum class Told { Progress, Ended, Warning, Product };
struct Call {
    Told kind;
    std::string text;
};

// Records what the installer tells. Asks to stop at the progress call numbered cancelAt (from 1; 0
// never), calling atCancel first so a test can see what was on disk at that moment.
// Threads: called on the installing thread, the test's own. Owns its copies of what it was told.
class Recorder : public platform::InstallObserver {
public:
    bool PhaseBegins(std::int32_t total, bool backward, bool scripted) override;
    bool ActionStep(std::int32_t step) override;
    bool Advanced(std::int32_t ticks) override;
    bool KeepGoing() override;
    void ProgramEnded(const platform::EndedProgram& ended) override;
    void Warning(const std::string& text) override;
    void ProductResolved(const platform::InstalledProduct& product) override;

    // Forgets what was told so far; cancelAt counts from the next progress call on.
    void Clear();
    std::vector<std::string> Texts(Told kind) const;
    std::vector<std::string> Progress() const { return Texts(Told::Progress); }
    std::vector<std::string> Ended() const { return Texts(Told::Ended); }
    std::vector<std::string> Warnings() const { return Texts(Told::Warning); }
    // The total the first phase announced, and the ticks the advances add up to.
    std::uint64_t ResetTotal() const;
    std::uint64_t ReportedTicks() const;

    std::vector<Call> calls;
    std::vector<platform::InstalledProduct> products;
    int cancelAt = 0;
    std::function<void()> atCancel;

private:
    bool Progressed(std::string text);

    int m_progressSeen = 0;
};

// A sandbox, a payload folder, a publisher the machine trusts, and an installer which tells a
// recorder how it goes and judges publishers as the setup does.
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

    std::uint32_t Install(const fs::path& package, std::vector<std::string> transforms = {},
                          packages::PropertyMap properties = {});
    // The files' absolute paths under InstallDir(), the form the product record keeps.
    std::vector<std::string> InstalledPaths(const std::vector<PayloadFile>& files) const;

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    Recorder recorder;
    packages::PackageInstaller installer;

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
