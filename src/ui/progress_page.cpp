#include "ui/progress_page.h"

#include <QVBoxLayout>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "ui/log_view.h"
#include "ui/page_message_relay.h"
#include "ui/setup_progress_bar.h"
#include "ui/system_colours.h"

namespace ui {

ProgressPage::ProgressPage(platform::Platform platform, QWidget* parent)
    : QWizardPage(parent),
      m_platform(std::move(platform)),
      m_relay(std::make_shared<PageMessageRelay>(this)),
      m_log(new LogView(this)),
      m_bar(new SetupProgressBar(this)) {
    UseMenuBackground(*m_log, ColoursOf(palette()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_log, 1);
    layout->addWidget(m_bar);
}

// A page that goes while its run goes on (the process is ending) stops the run rather than
// wait for it, so the installation rolls back instead of being cut off half done.
ProgressPage::~ProgressPage() {
    m_relay->Detach();
    if (m_engine) m_engine->Cancel();
    m_engine.reset();
}

void ProgressPage::initializePage() {
    if (m_engine) return;
    m_engine = std::make_unique<SetupEngine>(m_relay, m_platform);
    m_engine->Start();
}

bool ProgressPage::isComplete() const {
    return m_ended;
}

RunOutcome ProgressPage::Outcome() const {
    return m_engine && m_ended ? m_engine->Outcome() : RunOutcome{};
}

bool ProgressPage::RequestCancel() {
    if (!m_engine) return false;
    m_engine->Cancel();
    return true;
}

std::shared_ptr<platform::MessageTarget> ProgressPage::Relay() const {
    return m_relay;
}

bool ProgressPage::event(QEvent* event) {
    if (event->type() != PageMessageRelay::WakeEvent()) return QWizardPage::event(event);
    for (const platform::PageMessage& message : m_relay->Take()) Show(message);
    return true;
}

void ProgressPage::Show(const platform::PageMessage& message) {
    switch (message.id) {
        case WM_SETUP_TEXT:
            m_log->AppendText(message.text);
            break;
        case WM_SETUP_MARQUEE:
            m_bar->SetMarqueeStyle(message.wParam != 0);
            return;
        case WM_SETUP_TRANSFER:
            ShowTransfer(message.wParam, message.lParam);
            return;
        case WM_SETUP_RANGE:
            m_bar->SetRangeMaximum(message.lParam);
            return;
        case WM_SETUP_POSITION:
            m_bar->SetPosition(static_cast<std::int32_t>(message.wParam));
            return;
        case WM_SETUP_STEP:
            m_bar->SetStepIncrement(static_cast<std::int32_t>(message.wParam));
            return;
        case WM_SETUP_FINISHED:
            m_ended = true;
            Q_EMIT completeChanged();
            Q_EMIT RunFinished();
            break;
        case WM_SETUP_PORTAL_LINK:
            m_log->AppendPortalNotice(message.text);
            break;
        default:
            return;
    }
    m_shown.push_back(message);
}

// In marquee style only the first transfer after a switch starts the animation; otherwise the bar
// follows the bytes, taking the total as its range whenever the server announced one.
void ProgressPage::ShowTransfer(std::uint32_t received, std::int32_t total) {
    if (m_bar->MarqueeStyle()) {
        if (!m_bar->MarqueeRunning()) m_bar->StartMarquee();
        return;
    }
    if (total != 0) m_bar->SetRangeMaximum(total);
    m_bar->SetPosition(static_cast<std::int32_t>(received));
}

}  // namespace ui
