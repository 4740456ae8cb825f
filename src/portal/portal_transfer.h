#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "portal/certificate_check.h"
#include "portal/portal_answer.h"

// One portal request by the shared recipe: its own handle and connection, HTTPS only, every server
// certificate judged by the certificate check (against the portal address), progress reported to the
// engine, the whole body collected whatever the HTTP status.
// Threads: used on one thread; nothing survives from one request to the next.
class PortalTransfer {
public:
    struct Progress {
        void* context;
        curl_xferinfo_callback callback;
    };

    PortalTransfer(Progress progress, CertificateCheckTarget certificateCheck);
    ~PortalTransfer();

    PortalTransfer(const PortalTransfer&) = delete;
    PortalTransfer& operator=(const PortalTransfer&) = delete;

    // False when no transfer handle could be created; Perform must not be called then.
    bool Created() const { return m_handle != nullptr; }

    // Runs a GET of url with the header lines in their order; httpGet names the method explicitly.
    CURLcode Perform(const std::string& url, const std::vector<std::string>& headers,
                     bool httpGet = false);

    const std::string& Body() const { return m_body; }

private:
    CURL* m_handle;
    curl_slist* m_headers = nullptr;
    const Progress m_progress;
    const CertificateCheckTarget m_certificateCheck;
    std::string m_body;
};

// Write callback collecting the body into the std::string given as target; without a target it
// takes nothing, which aborts the transfer. Past kMaxPortalAnswerBytes it keeps one byte more, so
// the answer is still refused as too large, and lets the rest go by: a hostile server cannot fill
// the memory.
std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target);

// The library's error text for a transfer result.
std::string TransferErrorText(CURLcode code);
