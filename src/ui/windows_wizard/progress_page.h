#pragma once

#include <cstdint>
#include <memory>

#include "engine/run_outcome.h"
#include "platform/platform.h"
#include "ui/page_events.h"

struct HWND__;
struct _PSP;

namespace engine {
class SetupEngine;
}  // namespace engine

namespace ui {

class WindowMessageRelay;

// The wizard's last page: starts the setup engine when it is first shown and from then on is the
// engine's window, showing its log lines and progress, a guest's portal link, and Finish once the
// run has ended. Cancel during the run asks the engine to stop and keeps the wizard open until the
// run has rolled back and ended.
// Threads: the user-interface thread; the engine reaches it only through posted window messages.
class ProgressPage : private PageEvents {
public:
    explicit ProgressPage(platform::Platform platform);
    // Stops a run still going (the process is ending) and waits for it to roll back.
    ~ProgressPage() override;

    ProgressPage(const ProgressPage&) = delete;
    ProgressPage& operator=(const ProgressPage&) = delete;

    // The page for the sheet, which shows title while the page is current; null when the system
    // cannot make it.
    _PSP* Create(const wchar_t* title);

    bool RunStarted() const { return m_engine != nullptr; }
    bool RunEnded() const { return m_ended; }
    // What the run came to, once it has ended; a failure before that.
    engine::RunOutcome Outcome() const;

    // The page's dialog procedure, with the page object found from the window.
    std::intptr_t Handle(HWND__* page, unsigned int message, std::uintptr_t wParam,
                         std::intptr_t lParam);

private:
    void Initialize(HWND__* page);
    bool QueryCancel();
    void Notify(std::intptr_t lParam);

    void Text(const std::string& line) override;
    void Marquee(bool on) override;
    void Transfer(std::uint32_t received, std::uint32_t total) override;
    void Range(std::int32_t maximum) override;
    void Position(std::int32_t position) override;
    void Step(std::int32_t step) override;
    void Finished() override;
    void PortalLink(const std::string& url) override;

    const platform::Platform m_platform;
    HWND__* m_page = nullptr;
    HWND__* m_log = nullptr;
    HWND__* m_bar = nullptr;
    std::shared_ptr<WindowMessageRelay> m_relay;
    std::unique_ptr<engine::SetupEngine> m_engine;
    bool m_ended = false;
    bool m_marquee = false;
    bool m_marqueeRunning = false;
};

}  // namespace ui
