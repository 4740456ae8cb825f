#pragma once

#include <memory>
#include <vector>

#include <QWizardPage>

#include "engine/run_outcome.h"
#include "platform/message_target.h"
#include "platform/platform.h"
#include "ui/page_events.h"

namespace engine {
class SetupEngine;
}  // namespace engine

namespace ui {

class LogView;
class PageMessageRelay;
class SetupProgressBar;

// The wizard's last page: starts the setup engine when it is first shown and from then on is the
// engine's page, showing its log lines, its progress and, for a guest, the portal notice.
// Threads: the user-interface thread; the engine reaches it only through Relay().
class ProgressPage : public QWizardPage, private PageEvents {
    Q_OBJECT

public:
    explicit ProgressPage(platform::Platform platform, QWidget* parent = nullptr);
    // Refuses the engine's later posts, then stops its run and waits for the end.
    ~ProgressPage() override;

    void initializePage() override;
    // Complete, so that Finish can close the wizard, once the run has ended.
    bool isComplete() const override;

    // Asks a running engine to stop; false when no engine was started yet.
    bool RequestCancel();
    bool RunEnded() const { return m_ended; }
    // What the run came to, once it has ended; a failure before that.
    engine::RunOutcome Outcome() const;

    // Where the engine and the log post their messages.
    std::shared_ptr<platform::MessageTarget> Relay() const;
    // The messages shown so far, in arrival order, without those of the progress bar.
    const std::vector<platform::PageMessage>& Shown() const { return m_shown; }

    LogView& Log() { return *m_log; }
    SetupProgressBar& Bar() { return *m_bar; }

Q_SIGNALS:
    // The engine's run is over (its last message arrived).
    void RunFinished();

protected:
    bool event(QEvent* event) override;

private:
    void Show(const platform::PageMessage& message);

    void Text(const std::string& line) override;
    void Marquee(bool on) override;
    void Transfer(std::uint32_t received, std::uint32_t total) override;
    void Range(std::int32_t maximum) override;
    void Position(std::int32_t position) override;
    void Step(std::int32_t step) override;
    void Finished() override;
    void PortalLink(const std::string& url) override;

    const platform::Platform m_platform;
    const std::shared_ptr<PageMessageRelay> m_relay;
    std::unique_ptr<engine::SetupEngine> m_engine;
    LogView* m_log;
    SetupProgressBar* m_bar;
    std::vector<platform::PageMessage> m_shown;
    bool m_ended = false;
};

}  // namespace ui
