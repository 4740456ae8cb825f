// What a lost connection costs a large download. Prints, measured in this one run against the
// same HTTPS URL of a local portal:
//   ratio resume_two_drops_vs_undisturbed   a 1 GiB download whose connection the portal cuts
//                                           twice (after a third and after two thirds of the
//                                           file) against the same download undisturbed
//                                           (time disturbed / time undisturbed; 1 means free)
// Needs root (the portal listens on port 443 of a loopback address of its own).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/log/core/core.hpp>

#include "install/downloader.h"
#include "platform/linux/linux_platform.h"
#include "support/dev_portal.h"
#include "support/sandbox.h"

#include "payload_file.h"

using namespace install;

namespace fs = boost::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 1ull << 30;

// Nothing to show and no one to stop the download.
struct GoOn : platform::TransferObserver {
    bool Progress(std::int64_t, std::int64_t) override { return true; }
};

// Seconds of one download; complains when it did not end with the whole file.
double TimedDownload(const std::string& url, const fs::path& target) {
    const auto start = Clock::now();
    GoOn progress;
    Downloader downloader(url, target.string(), progress, platform::LinuxPlatform().certificates);
    const std::int32_t result = downloader.Download();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result != 0 || fs::file_size(target) != kSize)
        std::fprintf(stderr, "download of %s failed: %d\n", url.c_str(), result);
    return seconds;
}

}  // namespace

int main() {
    // The downloader's lines about each cut would go to standard error, between the figures.
    boost::log::core::get()->set_logging_enabled(false);
    Sandbox sandbox;
    TestPki pki(sandbox.Root() / "pki");
    DevPortal portal(pki);
    MakePayloadFile((portal.FilesFolder() / "big.msi").string(), kSize);
    const fs::path target = sandbox.Root() / "msi";
    const std::string url = portal.Url("/files/big.msi");
    TimedDownload(url, target);  // warms the trust store and the page cache

    double undisturbed = 0;
    double disturbed = 0;
    const auto runUndisturbed = [&] {
        portal.SetFaults({});
        undisturbed += TimedDownload(url, target);
    };
    const auto runDisturbed = [&] {
        // Written anew, the data file counts its two cuts afresh.
        portal.SetFaults({.filesDropAfter = PortalDrop{kSize / 3, 2}});
        const std::size_t before = portal.Requests().size();
        disturbed += TimedDownload(url, target);
        if (portal.Requests().size() != before + 3)
            std::fprintf(stderr, "the connection was not cut twice\n");
    };
    // Alternated, and each going first in turn, so neither profits from the other's warm caches.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            runUndisturbed();
            runDisturbed();
        } else {
            runDisturbed();
            runUndisturbed();
        }
    }
    std::printf("1 GiB download, %d rounds: undisturbed %.2f s, cut twice %.2f s\n", kRounds,
                undisturbed, disturbed);
    std::printf("ratio resume_two_drops_vs_undisturbed %.3f\n", disturbed / undisturbed);
    return 0;
}
