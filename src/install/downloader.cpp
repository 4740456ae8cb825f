#include "install/downloader.h"

#include <algorithm>
#include <thread>

#include "logging/global_logger.h"
#include "portal/certificate_check.h"

namespace {

// Failures of a connection that was working: another one may well get further. A refusal of
// the server, a stall (the limit bounds the whole run), a cancel or the file failing are final.
bool LostConnection(std::int32_t code) {
    constexpr std::int32_t kCouldntConnect = 7;
    constexpr std::int32_t kHttp2 = 16;
    constexpr std::int32_t kPartialFile = 18;
    constexpr std::int32_t kSslConnectError = 35;
    constexpr std::int32_t kGotNothing = 52;
    constexpr std::int32_t kSendError = 55;
    constexpr std::int32_t kRecvError = 56;
    constexpr std::int32_t kHttp2Stream = 92;
    for (const std::int32_t lost : {kCouldntConnect, kHttp2, kPartialFile, kSslConnectError,
                                    kGotNothing, kSendError, kRecvError, kHttp2Stream}) {
        if (code == lost) return true;
    }
    return false;
}

bool WorthResuming(const platform::TransferResult& result, bool everReceived) {
    return result.code == platform::TRANSFER_RANGE_ERROR ||
           (everReceived && LostConnection(result.code));
}

std::string OfTotal(const platform::HeldBody& held) {
    return held.total >= 0 ? " of " + std::to_string(held.total) : "";
}

}  // namespace

Downloader::Downloader(std::string url, std::string filePath, void* progressContext,
                       platform::TransferProgressFunction progressCallback,
                       std::shared_ptr<const platform::CertificateChainEngine> chains,
                       long stallSeconds, DownloadResumption resumption)
    : m_url(std::move(url)),
      m_filePath(std::move(filePath)),
      m_progress(progressContext, progressCallback),
      m_client(PortalHttpsClient(std::move(chains))),
      m_stallSeconds(stallSeconds),
      m_resumption(resumption) {}

std::int32_t Downloader::Download() {
    platform::HeldBody held;
    platform::TransferResult result = Attempt(held);
    // Only a connection that brought something is worth taking up again; one that never worked
    // fails as it always did.
    const bool everReceived = held.bytes > 0;
    for (int resumption = 1; WorthResuming(result, everReceived); ++resumption) {
        if (resumption > m_resumption.most) {
            SETUP_LOG(file_only) << "Download() giving up after " << m_resumption.most
                                 << " tries to go on";
            break;
        }
        SETUP_LOG(file_only) << "Download() stopped after " << held.bytes << OfTotal(held)
                             << " bytes (" << result.text << "); trying again in "
                             << WaitBefore(resumption).count() << " ms (" << resumption << " of "
                             << m_resumption.most << ")";
        if (!WaitBeforeResuming(resumption, held)) {
            result = platform::TransferResultOf(platform::TRANSFER_ABORTED_BY_CALLBACK);
            break;
        }
        result = Attempt(held);
    }
    // Without a transfer handle nothing was tried, and there is nothing to say.
    if (!result.Ok() && result.code != platform::TRANSFER_FAILED_INIT) {
        SETUP_LOG(file_only) << "Download() CURL error:" << result.text;
    }
    return result.code;
}

// One transfer: the rest of what the file holds, or the whole file; says how the server answered
// when it was asked for the rest.
platform::TransferResult Downloader::Attempt(platform::HeldBody& held) {
    platform::HttpsRequest request{m_url};
    request.failOnHttpError = true;
    request.followRedirects = true;
    request.stallSeconds = m_stallSeconds;
    const std::uint64_t before = held.bytes;
    const std::string validator = held.Validator();
    if (before > 0 && validator.empty()) {
        SETUP_LOG(file_only)
            << "Download() the server names no version of the file (ETag or Last-Modified), "
               "so the rest cannot be asked for; starting over";
    }
    platform::BodyAnswer answer = platform::BodyAnswer::Whole;
    const platform::TransferResult result =
        m_client.ContinueToFile(request, m_filePath, held, answer, &m_progress);
    switch (answer) {
        case platform::BodyAnswer::Rest:
            SETUP_LOG(file_only) << "Download() resumed at byte " << before << OfTotal(held);
            break;
        case platform::BodyAnswer::WholeAgain:
            SETUP_LOG(file_only) << "Download() the server sent the whole file again ("
                                 << (held.Validator().empty() || held.Validator() == validator
                                         ? "it does not send parts"
                                         : "it changed on the server")
                                 << "); starting over";
            break;
        case platform::BodyAnswer::Mismatch:
            SETUP_LOG(file_only)
                << "Download() the server's part does not continue the file (it changed on the "
                   "server); starting over";
            held = platform::HeldBody{};
            break;
        case platform::BodyAnswer::Whole:
            break;
    }
    return result;
}

std::chrono::milliseconds Downloader::WaitBefore(int resumption) const {
    std::chrono::milliseconds wait = m_resumption.firstWait;
    for (int i = 1; i < resumption && wait < m_resumption.longestWait; ++i) wait *= 2;
    return std::min(wait, m_resumption.longestWait);
}

// false when the run was cancelled meanwhile: the progress callback is the one way to learn it.
bool Downloader::WaitBeforeResuming(int resumption, const platform::HeldBody& held) {
    constexpr std::chrono::milliseconds kPoll{100};
    const auto until = std::chrono::steady_clock::now() + WaitBefore(resumption);
    for (;;) {
        if (!m_progress.Progress(std::max<std::int64_t>(held.total, 0),
                                 static_cast<std::int64_t>(held.bytes))) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPoll, until - now));
    }
}
