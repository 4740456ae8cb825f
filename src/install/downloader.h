#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/certificate_chain_engine.h"
#include "platform/https_client.h"

// Fetches one URL into one file over HTTPS, reporting progress to a callback; the body streams to
// disk, never held in memory. Redirects are followed to HTTPS locations; an HTTP error status fails.
// Threads: Download runs on the caller's thread, which receives every callback.
class Downloader {
public:
    Downloader(std::string url, std::string filePath, void* progressContext,
               platform::TransferProgressFunction progressCallback,
               std::shared_ptr<const platform::CertificateChainEngine> chains);

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The transfer library's result: 0 when the whole body was received and written.
    std::int32_t Download();

private:
    const std::string m_url;
    const std::string m_filePath;
    platform::ProgressFunctionObserver m_progress;
    const platform::HttpsClient m_client;
};
