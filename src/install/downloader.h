#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/certificate_chain_engine.h"
#include "platform/https_client.h"

namespace install {

// How a download goes on once its connection is lost: at most `most` more times; at once after an
// attempt that brought data, else after a wait that starts at firstWait and doubles, up to
// longestWait, with every further attempt in a row that brings nothing.
struct DownloadResumption {
    int most = 5;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{4000};
};

// Fetches one URL into one file over HTTPS, reporting progress to an observer; the body streams to
// disk, never held in memory. Redirects are followed to HTTPS locations; an HTTP error status
// fails. A connection lost once data has come is taken up again where the file ends, when the
// server can send the rest of the same file, and from the start otherwise, a bounded number of
// times. Threads: Download runs on the caller's thread, and so does every progress report.
class Downloader {
public:
    // stallSeconds: how long a transfer may receive nothing before it fails; 0 for ever.
    // progress must outlive the downloader.
    Downloader(std::string url, std::string filePath, platform::TransferObserver& progress,
               std::shared_ptr<const platform::CertificateChainEngine> chains,
               long stallSeconds = 0, DownloadResumption resumption = {});

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The transfer library's result: 0 when the whole body was received and written.
    std::int32_t Download();

private:
    struct Outcome {
        platform::TransferResult result;
        bool progressed;  // body bytes came and were kept
    };
    Outcome Attempt(platform::HeldBody& held);
    std::chrono::milliseconds WaitAfter(int idle) const;
    bool Wait(std::chrono::milliseconds wait, const platform::HeldBody& held);

    const std::string m_url;
    const std::string m_filePath;
    platform::TransferObserver& m_progress;
    const platform::HttpsClient m_client;
    const long m_stallSeconds;
    const DownloadResumption m_resumption;
};

}  // namespace install
