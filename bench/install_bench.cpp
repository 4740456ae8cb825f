// What installing a package costs against unpacking the same archive with tar, and what checking
// its signature and digests costs. Prints, measured in this one run, the best of a few runs of
// each, the three taken in turn:
//   ratio install_vs_tar              tar -xf of a 512 MiB uncompressed signed package into a
//                                     fresh folder, divided by PackageInstaller::InstallProduct of
//                                     it into a fresh folder (so 1 means as fast as tar, and more
//                                     is faster)
//   ratio install_signed_vs_unsigned  installing the same payload unsigned (setup.conf allows it),
//                                     divided by installing it signed (1: checking costs nothing)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/package_signer.h"
#include "pack/package_writer.h"
#include "packages/package_installer.h"
#include "support/sandbox.h"
#include "support/test_publisher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kProductCode[] = "{5B0E3A7C-2D41-4F6B-8A9C-1E2F3A4B5C6D}";
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kLargeFiles = 4;
constexpr std::uint64_t kLargeFileBytes = 96 * kMiB;
constexpr int kSmallFiles = 4096;
constexpr std::uint64_t kSmallFileBytes = 32 * 1024;
constexpr int kRuns = 5;

// Bytes that repeat every block make big files cheap to produce; each file starts at its own
// offset into them, so no two files are alike.
const std::vector<char>& Pattern() {
    static const std::vector<char> pattern = [] {
        std::vector<char> bytes(2 * kMiB);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 31 + i / 4096) % 253 + 1);
        return bytes;
    }();
    return pattern;
}

pack::ArchiveWriter::Source RepeatedBlock(std::uint64_t size, unsigned seed) {
    const std::size_t start = (seed * 4099u) % kMiB;
    return [start, left = size](char* buffer, std::size_t capacity) mutable {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>({capacity, left, kMiB}));
        std::memcpy(buffer, Pattern().data() + start, count);
        left -= count;
        return count;
    };
}

// Signed when signer is given, unsigned otherwise; the payload is the same.
bool BuildPackage(const fs::path& package, const fs::path& installDir, const pack::Signer* signer) {
    pack::ArchiveWriter writer;
    const pack::ProductDescription product{
        kProductCode, "", "Bench", "1.0.0", {{"INSTALLDIR", installDir.string()}}};
    const std::string packageJson = pack::ManifestText(product);
    bool ok = writer.Open(package, pack::Compression::None) &&
              writer.AddFile("package.json", packageJson) && writer.AddFolder("payload");
    for (int i = 0; ok && i < kLargeFiles; ++i) {
        const std::string name = "payload/lib/large" + std::to_string(i) + ".bin";
        ok = writer.AddFile(name, kLargeFileBytes, 0755,
                            RepeatedBlock(kLargeFileBytes, static_cast<unsigned>(i)));
    }
    for (int i = 0; ok && i < kSmallFiles; ++i) {
        const std::string name =
            "payload/share/" + std::to_string(i % 64) + "/small" + std::to_string(i) + ".dat";
        ok = writer.AddFile(name, kSmallFileBytes, 0644,
                            RepeatedBlock(kSmallFileBytes, static_cast<unsigned>(i)));
    }
    if (signer != nullptr) ok = ok && writer.AddSignedManifest(packageJson, *signer);
    ok = ok && writer.Close();
    if (!ok) std::fprintf(stderr, "cannot build the package: %s\n", writer.Error().c_str());
    return ok;
}

double Seconds(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Untar(const fs::path& package, const fs::path& folder) {
    fs::create_directories(folder);
    const std::string archive = package.string();
    const std::string target = folder.string();
    std::vector<char*> arguments = {const_cast<char*>("tar"),           const_cast<char*>("-xf"),
                                    const_cast<char*>(archive.c_str()), const_cast<char*>("-C"),
                                    const_cast<char*>(target.c_str()),  nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "tar", nullptr, nullptr, arguments.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts what the installer tells, and never stops it.
class CountingObserver final : public platform::InstallObserver {
public:
    bool PhaseBegins(std::int32_t, bool, bool) override { return Count(); }
    bool ActionStep(std::int32_t) override { return Count(); }
    bool Advanced(std::int32_t) override { return Count(); }
    bool KeepGoing() override { return Count(); }
    void ProgramEnded(const platform::EndedProgram&) override { Count(); }
    void Warning(const std::string&) override { Count(); }
    void ProductResolved(const platform::InstalledProduct&) override { Count(); }

    std::uint64_t calls = 0;

private:
    bool Count() {
        ++calls;
        return true;
    }
};

// Between runs, untimed: the last run's files gone and its dirty pages on disk, so no run pays
// for another's write-back.
void Settle(const fs::path& folder) {
    fs::remove_all(folder);
    sync();
}

// The unsigned package is installed only where the machine's settings allow it.
void AllowUnsignedPackages(const Sandbox& sandbox) {
    const fs::path settings = fs::path(sandbox.Machine().string()) / "etc/quarn-setup/setup.conf";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "AllowUnsignedPackages=true\n";
}

// One timed installation into a fresh folder, then its removal and settling, untimed.
class TimedInstaller {
public:
    double Install(const fs::path& package, const fs::path& folder) {
        m_observer.calls = 0;
        const double seconds = Seconds([&] {
            return m_installer->InstallProduct(
                       {package.string(), {}, {{"INSTALLDIR", folder.string()}}}, m_observer) ==
                   platform::ERROR_SUCCESS;
        });
        m_lastMessages = m_observer.calls;
        m_installer->ConfigureProductAbsent(kProductCode, m_observer);
        Settle(folder);
        return seconds;
    }

    std::uint64_t Messages() const { return m_lastMessages; }

private:
    std::shared_ptr<packages::PackageInstaller> m_installer = JudgingInstaller();
    CountingObserver m_observer;
    std::uint64_t m_lastMessages = 0;
};

}  // namespace

int main() {
    Sandbox sandbox;
    const fs::path root = sandbox.Root().string();
    TestPki pki(sandbox.Root() / "pki");
    const TestPublisher publisher(pki);
    AllowUnsignedPackages(sandbox);
    const fs::path signedPackage = root / "signed.pkg";
    const fs::path unsignedPackage = root / "unsigned.pkg";
    if (!BuildPackage(signedPackage, root / "unused", &publisher.Signer()) ||
        !BuildPackage(unsignedPackage, root / "unused", nullptr)) {
        return 1;
    }
    std::printf("package: %.0f MiB, %d large and %d small files\n",
                static_cast<double>(fs::file_size(signedPackage)) / static_cast<double>(kMiB),
                kLargeFiles, kSmallFiles);
    sync();

    TimedInstaller installer;
    double bestTar = 1e9;
    double bestSigned = 1e9;
    double bestUnsigned = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const std::string suffix = std::to_string(run);
        const fs::path untarred = root / ("tar" + suffix);
        const double tar = Seconds([&] { return Untar(signedPackage, untarred); });
        Settle(untarred);
        // Taken in turn, the other way round each run, so neither always follows the other.
        double signedRun = 0;
        double unsignedRun = 0;
        if (run % 2 == 0) {
            signedRun = installer.Install(signedPackage, root / ("signed" + suffix));
            unsignedRun = installer.Install(unsignedPackage, root / ("unsigned" + suffix));
        } else {
            unsignedRun = installer.Install(unsignedPackage, root / ("unsigned" + suffix));
            signedRun = installer.Install(signedPackage, root / ("signed" + suffix));
        }
        if (tar < 0 || signedRun < 0 || unsignedRun < 0) {
            std::fprintf(stderr, "run %d failed (tar %s, signed %s, unsigned %s)\n", run,
                         tar < 0 ? "failed" : "ok", signedRun < 0 ? "failed" : "ok",
                         unsignedRun < 0 ? "failed" : "ok");
            return 1;
        }
        bestTar = std::min(bestTar, tar);
        bestSigned = std::min(bestSigned, signedRun);
        bestUnsigned = std::min(bestUnsigned, unsignedRun);
    }
    std::printf("tar -xf:                   %.3f s (best of %d)\n", bestTar, kRuns);
    std::printf("InstallProduct, signed:    %.3f s (best of %d, %llu observer calls a run)\n",
                bestSigned, kRuns, static_cast<unsigned long long>(installer.Messages()));
    std::printf("InstallProduct, unsigned:  %.3f s (best of %d)\n", bestUnsigned, kRuns);
    std::printf("ratio install_vs_tar %.3f\n", bestTar / bestSigned);
    std::printf("ratio install_signed_vs_unsigned %.3f\n", bestUnsigned / bestSigned);
    return 0;
}
