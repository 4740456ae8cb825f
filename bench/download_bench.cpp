// What a download costs. Prints, measured in this one run against the same HTTPS URL of a local
// portal:
//   ratio download_vs_curl   curl -o of a 1 GiB file against the setup's download of it
//                            (time of curl / time of ours; 1 means as fast)
//   ratio peak_rss_1g_vs_64m peak resident memory of a download of 1 GiB against one of 64 MiB,
//                            each in a process of its own (1 means flat)
// Needs root (the portal listens on port 443 of a loopback address of its own).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "install/downloader.h"
#include "platform/linux/linux_platform.h"
#include "support/dev_portal.h"
#include "support/sandbox.h"

#include "payload_file.h"

using namespace install;

namespace fs = boost::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Nothing to show and no one to stop the download.
struct GoOn : platform::TransferObserver {
    bool Progress(std::int64_t, std::int64_t) override { return true; }
};

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int32_t Download(const std::string& url, const fs::path& target) {
    GoOn progress;
    Downloader downloader(url, target.string(), progress, platform::LinuxPlatform().certificates);
    return downloader.Download();
}

// Peak resident memory, in KiB, of a process that does one download and nothing else.
long PeakKilobytesOfDownload(const std::string& url, const fs::path& target) {
    const pid_t child = fork();
    if (child == 0) _exit(Download(url, target) == 0 ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "download of %s failed\n", url.c_str());
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    Sandbox sandbox;
    TestPki pki(sandbox.Root() / "pki");
    DevPortal portal(pki);
    MakePayloadFile((portal.FilesFolder() / "big.msi").string(), 1ull << 30);
    MakePayloadFile((portal.FilesFolder() / "small.msi").string(), 64ull << 20);
    const fs::path target = sandbox.Root() / "msi";
    const std::string big = portal.Url("/files/big.msi");
    Download(portal.Url("/files/small.msi"), target);  // warms the trust store and the page cache

    const std::string curl = "curl -s --fail --cacert " + pki.RootFile().string() + " -o " +
                             (sandbox.Root() / "curl.out").string() + " " + big;
    double ours = 0;
    double peer = 0;
    // Alternated, and each going first in turn, so neither profits from the other's warm caches.
    const auto runOurs = [&] { ours += Seconds([&] { Download(big, target); }); };
    const auto runCurl = [&] {
        peer += Seconds([&] {
            if (std::system(curl.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
        });
    };
    for (int round = 0; round < 4; ++round) {
        if (round % 2 == 0) {
            runOurs();
            runCurl();
        } else {
            runCurl();
            runOurs();
        }
    }
    std::printf("1 GiB download, 4 rounds: ours %.2f s, curl %.2f s\n", ours, peer);
    std::printf("ratio download_vs_curl %.3f\n", peer / ours);

    const long small = PeakKilobytesOfDownload(portal.Url("/files/small.msi"), target);
    const long large = PeakKilobytesOfDownload(big, target);
    std::printf("peak resident memory: 64 MiB download %ld KiB, 1 GiB download %ld KiB\n", small,
                large);
    std::printf("ratio peak_rss_1g_vs_64m %.3f\n",
                static_cast<double>(large) / static_cast<double>(small));
    return 0;
}
