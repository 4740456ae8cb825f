#include "install/downloader.h"

#include "logging/global_logger.h"
#include "portal/certificate_check.h"

Downloader::Downloader(std::string url, std::string filePath, void* progressContext,
                       platform::TransferProgressFunction progressCallback,
                       std::shared_ptr<const platform::CertificateChainEngine> chains)
    : m_url(std::move(url)),
      m_filePath(std::move(filePath)),
      m_progress(progressContext, progressCallback),
      m_client(PortalHttpsClient(std::move(chains))) {}

std::int32_t Downloader::Download() {
    platform::HttpsRequest request{m_url};
    request.failOnHttpError = true;
    request.followRedirects = true;
    const platform::TransferResult result = m_client.FetchToFile(request, m_filePath, &m_progress);
    // Without a transfer handle nothing was tried, and there is nothing to say.
    if (!result.Ok() && result.code != platform::TRANSFER_FAILED_INIT) {
        SETUP_LOG(file_only) << "Download() CURL error:" << result.text;
    }
    return result.code;
}
