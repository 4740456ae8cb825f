#include "ui/progress_page.h"

#include <QVBoxLayout>

#include "engine/setup_engine.h"
#include "ui/log_view.h"
#include "ui/page_message_decoder.h"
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
    m_engine =
        std::make_unique<engine::SetupEngine>(m_relay, m_platform, engine::Attendance::Watched);
    m_engine->Start();
}

bool ProgressPage::isComplete() const {
    return m_ended;
}

engine::RunOutcome ProgressPage::Outcome() const {
    return m_engine && m_ended ? m_engine->Outcome() : engine::RunOutcome{};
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
    if (DecodePageMessage(message, *this) && !MovesOnlyTheBar(message)) m_shown.push_back(message);
}

void ProgressPage::Text(const std::string& line) {
    m_log->AppendText(line);
}

void ProgressPage::Marquee(bool on) {
    m_bar->SetMarqueeStyle(on);
}

// In marquee style only the first transfer after a switch starts the animation; otherwise the bar
// follows the bytes, taking the total as its range whenever the server announced one.
void ProgressPage::Transfer(std::uint32_t received, std::uint32_t total) {
    if (m_bar->MarqueeStyle()) {
        if (!m_bar->MarqueeRunning()) m_bar->StartMarquee();
        return;
    }
    if (total != 0) m_bar->SetRangeMaximum(static_cast<std::int32_t>(total));
    m_bar->SetPosition(static_cast<std::int32_t>(received));
}

void ProgressPage::Range(std::int32_t maximum) {
    m_bar->SetRangeMaximum(maximum);
}

void ProgressPage::Position(std::int32_t position) {
    m_bar->SetPosition(position);
}

void ProgressPage::Step(std::int32_t step) {
    m_bar->SetStepIncrement(step);
}

void ProgressPage::Finished() {
    m_ended = true;
    Q_EMIT completeChanged();
    Q_EMIT RunFinished();
}

void ProgressPage::PortalLink(const std::string& url) {
    m_log->AppendPortalNotice(url);
}

}  // namespace ui
