// What installing a package costs against unpacking the same archive with tar. Prints, measured in
// this one run, the best of a few runs of each:
//   ratio install_vs_tar   tar -xf of a 512 MiB uncompressed package into a fresh folder, divided
//                          by PackageInstaller::InstallProduct of it into a fresh folder (so 1
//                          means as fast as tar, and more is faster)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pack/package_writer.h"
#include "platform/package_installer.h"
#include "support/sandbox.h"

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
constexpr int kRuns = 3;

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

bool BuildPackage(const fs::path& package, const fs::path& installDir) {
    pack::ArchiveWriter writer;
    const pack::ProductDescription product{
        kProductCode, "", "Bench", "1.0.0", {{"INSTALLDIR", installDir.string()}}};
    bool ok = writer.Open(package, pack::Compression::None) &&
              writer.AddFile("package.json", pack::ManifestText(product)) &&
              writer.AddFolder("payload");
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

int CountMessage(void* context, std::uint32_t, const char*) {
    ++*static_cast<std::uint64_t*>(context);
    return platform::IDOK;
}

// Between runs, untimed: the last run's files gone and its dirty pages on disk, so no run pays
// for another's write-back.
void Settle(const fs::path& folder) {
    fs::remove_all(folder);
    sync();
}

}  // namespace

int main() {
    Sandbox sandbox;
    const fs::path root = sandbox.Root().string();
    const fs::path package = root / "bench.pkg";
    if (!BuildPackage(package, root / "unused")) return 1;
    std::printf("package: %.0f MiB, %d large and %d small files\n",
                static_cast<double>(fs::file_size(package)) / static_cast<double>(kMiB),
                kLargeFiles, kSmallFiles);
    sync();

    platform::PackageInstaller installer;
    std::uint64_t messages = 0;
    installer.SetExternalUI(&CountMessage,
                            platform::INSTALLLOGMODE_PROGRESS | platform::INSTALLLOGMODE_INFO,
                            &messages);
    std::uint64_t installMessages = 0;
    double bestTar = 1e9;
    double bestInstall = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const fs::path untarred = root / ("tar" + std::to_string(run));
        const double tar = Seconds([&] { return Untar(package, untarred); });
        Settle(untarred);
        const fs::path installed = root / ("install" + std::to_string(run));
        messages = 0;
        const double install = Seconds([&] {
            return installer.InstallProduct(package.string(), "INSTALLDIR=\"" + installed.string() +
                                                                  "\"") == platform::ERROR_SUCCESS;
        });
        installMessages = messages;
        installer.ConfigureProductAbsent(kProductCode);
        Settle(installed);
        if (tar < 0 || install < 0) {
            std::fprintf(stderr, "run %d failed (tar %s, install %s)\n", run,
                         tar < 0 ? "failed" : "ok", install < 0 ? "failed" : "ok");
            return 1;
        }
        bestTar = std::min(bestTar, tar);
        bestInstall = std::min(bestInstall, install);
    }
    std::printf("tar -xf:        %.3f s (best of %d)\n", bestTar, kRuns);
    std::printf("InstallProduct: %.3f s (best of %d, %llu messages a run)\n", bestInstall, kRuns,
                static_cast<unsigned long long>(installMessages));
    std::printf("ratio install_vs_tar %.3f\n", bestTar / bestInstall);
    return 0;
}
