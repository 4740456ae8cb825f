#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "platform/certificate_chain_engine.h"
#include "portal/certificate_check.h"

// Fetches one URL into one file over HTTPS, reporting progress to a callback; the body streams to
// disk, never held in memory.
// Threads: Download runs on the caller's thread, which receives every callback.
class Downloader {
public:
    Downloader(std::string url, std::string filePath, void* progressContext,
               curl_xferinfo_callback progressCallback,
               std::shared_ptr<const platform::CertificateChainEngine> chains);

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The transfer library's result: 0 when the whole body was received and written.
    std::int32_t Download();

    // The host name of a URL as the transfer reads it; empty when it is no URL the transfer can fetch.
    static std::string HostName(const std::string& url);

private:
    friend std::size_t CheckChunkedHeader(char*, std::size_t, std::size_t, void*);

    void SetOptions();

    CURL* m_curl = nullptr;
    std::FILE* m_file = nullptr;
    const std::string m_url;
    const std::string m_filePath;
    void* const m_progressContext;
    const curl_xferinfo_callback m_progressCallback;
    CertificateCheckTarget m_certificateCheck;
};

// Write callback: the bytes to stream, unchanged; 0 (a write error) without a stream.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* stream);

// Header callback: a chunked body has no known length, which the progress callback learns as a
// total of -1. Never stops the transfer.
std::size_t CheckChunkedHeader(char* data, std::size_t size, std::size_t count, void* downloader);
