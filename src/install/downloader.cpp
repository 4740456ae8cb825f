#include "install/downloader.h"

#include <algorithm>
#include <thread>

#include "logging/global_logger.h"
#include "portal/certificate_check.h"

namespace install {

namespace {

constexpr std::int32_t kCouldntConnect = 7;
constexpr std::int32_t kSslConnectError = 35;

// A connection cut while the answer came, or one that could not be made again once the server
// had been reached: another one may well get further. A refusal of the server, a stall (the limit
// bounds the whole run), a cancel or the file failing are final, and so is a server that could
// not be reached at all, as before.
bool WorthResuming(std::int32_t code, bool reachedBefore) {
    constexpr std::int32_t kHttp2 = 16;
    constexpr std::int32_t kPartialFile = 18;
    constexpr std::int32_t kGotNothing = 52;
    constexpr std::int32_t kSendError = 55;
    constexpr std::int32_t kRecvError = 56;
    constexpr std::int32_t kHttp2Stream = 92;
    for (const std::int32_t cut : {kHttp2, kPartialFile, kGotNothing, kSendError, kRecvError,
                                   kHttp2Stream, platform::TRANSFER_RANGE_ERROR}) {
        if (code == cut) return true;
    }
    return reachedBefore && (code == kCouldntConnect || code == kSslConnectError);
}

std::string OfTotal(const platform::HeldBody& held) {
    return held.total >= 0 ? " of " + std::to_string(held.total) : "";
}

}  // namespace

Downloader::Downloader(std::string url, std::string filePath, platform::TransferObserver& progress,
                       std::shared_ptr<const platform::CertificateChainEngine> chains,
                       long stallSeconds, DownloadResumption resumption)
    : m_url(std::move(url)),
      m_filePath(std::move(filePath)),
      m_progress(progress),
      m_client(portal::PortalHttpsClient(std::move(chains))),
      m_stallSeconds(stallSeconds),
      m_resumption(resumption) {}

std::int32_t Downloader::Download() {
    platform::HeldBody held;
    Outcome attempt = Attempt(held);
    // Attempts in a row that brought nothing: only they are waited for, longer each time. One that
    // brought data is followed at once, so a lost connection costs little more than a new one.
    int idle = attempt.progressed ? 0 : 1;
    for (int resumption = 1; WorthResuming(attempt.result.code, resumption > 1); ++resumption) {
        if (resumption > m_resumption.most) {
            SETUP_LOG(logging::file_only)
                << "Download() giving up after " << m_resumption.most << " tries to go on";
            break;
        }
        const std::chrono::milliseconds wait = WaitAfter(idle);
        SETUP_LOG(logging::file_only)
            << "Download() stopped after " << held.bytes << OfTotal(held) << " bytes ("
            << attempt.result.text << "); trying again "
            << (wait.count() == 0 ? std::string("now")
                                  : "in " + std::to_string(wait.count()) + " ms")
            << " (" << resumption << " of " << m_resumption.most << ")";
        if (!Wait(wait, held)) {
            attempt.result = platform::TransferResultOf(platform::TRANSFER_ABORTED_BY_CALLBACK);
            break;
        }
        attempt = Attempt(held);
        idle = attempt.progressed ? 0 : idle + 1;
    }
    // Without a transfer handle nothing was tried, and there is nothing to say.
    if (!attempt.result.Ok() && attempt.result.code != platform::TRANSFER_FAILED_INIT) {
        SETUP_LOG(logging::file_only) << "Download() CURL error:" << attempt.result.text;
    }
    return attempt.result.code;
}

// One transfer: the rest of what the file holds, or the whole file; says how the server answered
// when it was asked for the rest.
Downloader::Outcome Downloader::Attempt(platform::HeldBody& held) {
    platform::HttpsRequest request{m_url};
    request.failOnHttpError = true;
    request.followRedirects = true;
    request.stallSeconds = m_stallSeconds;
    const std::uint64_t before = held.bytes;
    const std::string validator = held.Validator();
    if (before > 0 && validator.empty()) {
        SETUP_LOG(logging::file_only)
            << "Download() the server names no version of the file (ETag or Last-Modified), "
               "so the rest cannot be asked for; starting over";
    }
    platform::BodyAnswer answer = platform::BodyAnswer::Whole;
    const platform::TransferResult result =
        m_client.ContinueToFile(request, m_filePath, held, answer, &m_progress);
    switch (answer) {
        case platform::BodyAnswer::Rest:
            SETUP_LOG(logging::file_only)
                << "Download() resumed at byte " << before << OfTotal(held);
            break;
        case platform::BodyAnswer::WholeAgain:
            SETUP_LOG(logging::file_only)
                << "Download() the server sent the whole file again ("
                << (held.Validator().empty() || held.Validator() == validator
                        ? "it does not send parts"
                        : "it changed on the server")
                << "); starting over";
            break;
        case platform::BodyAnswer::Mismatch:
            SETUP_LOG(logging::file_only)
                << "Download() the server's part does not continue the file (it changed on the "
                   "server); starting over";
            held = platform::HeldBody{};
            break;
        case platform::BodyAnswer::Whole:
            break;
    }
    const bool progressed =
        answer == platform::BodyAnswer::Rest ? held.bytes > before : held.bytes > 0;
    return {result, progressed};
}

std::chrono::milliseconds Downloader::WaitAfter(int idle) const {
    if (idle == 0) return std::chrono::milliseconds(0);
    std::chrono::milliseconds wait = m_resumption.firstWait;
    for (int i = 1; i < idle && wait < m_resumption.longestWait; ++i) wait *= 2;
    return std::min(wait, m_resumption.longestWait);
}

// false when the run was cancelled meanwhile: the progress observer is the one way to learn it.
bool Downloader::Wait(std::chrono::milliseconds wait, const platform::HeldBody& held) {
    constexpr std::chrono::milliseconds kPoll{100};
    const auto until = std::chrono::steady_clock::now() + wait;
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

}  // namespace install
