/*
 * Performs one HTTPS request with libcurl on a handle that the transfer owns. Perform builds the
 * header list, points the write callback at m_body and the SSL context callback at the certificate
 * check, and then runs the request. The destructor releases the handle and the header list.
 */
#include "portal/portal_transfer.h"

#include <algorithm>

PortalTransfer::PortalTransfer(Progress progress, CertificateCheckTarget certificateCheck)
    : m_handle(curl_easy_init()), m_progress(progress), m_certificateCheck(std::move(certificateCheck)) {}

PortalTransfer::~PortalTransfer() {
    // The handle is cleaned up only if it exists; curl_slist_free_all accepts a null list.
    if (m_handle != nullptr) curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
}

CURLcode PortalTransfer::Perform(const std::string& url, const std::vector<std::string>& headers,
                                 bool httpGet) {
    // The list lives in a member because curl uses it during the perform and the destructor frees
    // it.
    for (const auto& header : headers) m_headers = curl_slist_append(m_headers, header.c_str());
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    if (httpGet) curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, m_progress.callback);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, m_progress.context);
    if (m_headers != nullptr) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    // Peer verification stays on, and the context callback adds the portal's own check on top of
    // it.
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificateCheck);
    curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_DATA, &m_certificateCheck);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_body);
    // Any URL or redirect that is not HTTPS is refused.
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "https");
    return curl_easy_perform(m_handle);
}

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target) {
    if (target == nullptr) return 0;
    auto& body = *static_cast<std::string*>(target);
    // Room is what remains up to one byte past the limit. A body of kMaxPortalAnswerBytes has room
    // 1; a body one byte longer has room 0.
    const std::size_t room = kMaxPortalAnswerBytes + 1 - std::min(body.size(), kMaxPortalAnswerBytes + 1);
    body.append(data, std::min(room, size * count));
    // Reporting every byte as taken lets the transfer finish rather than fail with a write error.
    return size * count;
}

std::string TransferErrorText(CURLcode code) {
    return curl_easy_strerror(code);
}
