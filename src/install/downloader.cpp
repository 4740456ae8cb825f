#include "install/downloader.h"

#include <string_view>

#include "logging/global_logger.h"

Downloader::Downloader(std::string url, std::string filePath, void* progressContext,
                       curl_xferinfo_callback progressCallback,
                       std::shared_ptr<const platform::CertificateChainEngine> chains)
    : m_url(std::move(url)),
      m_filePath(std::move(filePath)),
      m_progressContext(progressContext),
      m_progressCallback(progressCallback),
      m_certificateCheck{{}, std::move(chains)} {}

std::string Downloader::HostName(const std::string& url) {
    // Read as the transfer library reads the URL when it connects, so the name judged is the name
    // connected to, whatever the case of the scheme.
    CURLU* parts = curl_url();
    if (parts == nullptr) return {};
    std::string host;
    char* text = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        host = text;
    }
    curl_free(text);
    curl_url_cleanup(parts);
    // An IPv6 address comes in brackets; the certificate names it without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

std::int32_t Downloader::Download() {
    m_certificateCheck.hostName = HostName(m_url);
    // Without a name the certificate check would accept any; such a URL is no URL to fetch.
    if (m_certificateCheck.hostName.empty()) {
        SETUP_LOG(file_only) << "Download() CURL error:" << curl_easy_strerror(CURLE_URL_MALFORMAT);
        return CURLE_URL_MALFORMAT;
    }
    m_curl = curl_easy_init();
    if (m_curl == nullptr) return CURLE_FAILED_INIT;
    // A file that cannot be opened fails the transfer at its first data, in WriteToFile.
    m_file = std::fopen(m_filePath.c_str(), "wb");
    SetOptions();
    const CURLcode result = curl_easy_perform(m_curl);
    if (result != CURLE_OK) {
        SETUP_LOG(file_only) << "Download() CURL error:" << curl_easy_strerror(result);
    }
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
    return result;
}

void Downloader::SetOptions() {
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, m_progressCallback);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, m_progressContext);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, m_file);
    curl_easy_setopt(m_curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CheckChunkedHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificateCheck);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, &m_certificateCheck);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* stream) {
    if (stream == nullptr) return 0;
    return std::fwrite(data, size, count, static_cast<std::FILE*>(stream));
}

std::size_t CheckChunkedHeader(char* data, std::size_t size, std::size_t count, void* downloader) {
    const std::string_view line(data, size * count);
    if (line.find("Transfer-Encoding: chunked") != std::string_view::npos) {
        const auto& self = *static_cast<const Downloader*>(downloader);
        self.m_progressCallback(self.m_progressContext, -1, 0, 0, 0);
    }
    return size * count;
}
