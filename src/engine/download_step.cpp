#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "install/downloader.h"
#include "logging/global_logger.h"

std::int32_t SetupEngine::Download(const std::string& name, const std::string& url) {
    SETUP_LOG(window_only) << "Downloading " << name << " file...";
    SETUP_LOG(file_only) << "Downloading " << name << "...";
    // Whatever the transfer does to the bar, it starts and ends as a normal bar.
    PostValues(*m_page, WM_SETUP_MARQUEE, 0, 0);
    m_downloader = std::make_shared<Downloader>(url, m_workFolder + name, this, &TransferProgress,
                                                m_platform.certificates, m_stallSeconds);
    const std::int32_t result = ReportOutcome(m_downloader->Download());
    PostValues(*m_page, WM_SETUP_MARQUEE, 0, 0);
    return result;
}
