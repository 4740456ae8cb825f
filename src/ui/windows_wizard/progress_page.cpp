#include "ui/windows_wizard/progress_page.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <prsht.h>
#include <richedit.h>

#include <utility>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "resources/windows/resource_ids.h"
#include "ui/page_message_decoder.h"
#include "ui/windows_wizard/rich_text_view.h"
#include "ui/windows_wizard/sheet_controls.h"
#include "ui/windows_wizard/window_message_relay.h"

namespace ui {

// The progress bar's messages are numbered from WM_USER, whose macro the setup's own constant of
// the same value stands in for (system_macro_names.h).
using engine::WM_USER;

namespace {

bool IsPageMessage(UINT message) {
    return message >= engine::WM_SETUP_TEXT && message <= engine::WM_SETUP_PORTAL_LINK;
}

INT_PTR CALLBACK ProgressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        SetWindowLongPtrW(page, DWLP_USER, sheetPage->lParam);
    }
    auto* self = reinterpret_cast<ProgressPage*>(GetWindowLongPtrW(page, DWLP_USER));
    return self == nullptr ? FALSE : self->Handle(page, message, wParam, lParam);
}

}  // namespace

ProgressPage::ProgressPage(platform::Platform platform) : m_platform(std::move(platform)) {}

ProgressPage::~ProgressPage() {
    if (m_relay) m_relay->Detach();
    if (m_engine) m_engine->Cancel();
    m_engine.reset();
}

_PSP* ProgressPage::Create(const wchar_t* title) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.pszTitle = title;
    page.hInstance = GetModuleHandleW(nullptr);
    page.pszTemplate = MAKEINTRESOURCEW(QUARN_DIALOG_PROGRESS);
    page.pfnDlgProc = &ProgressPageProc;
    page.lParam = reinterpret_cast<LPARAM>(this);
    return CreatePropertySheetPageW(&page);
}

engine::RunOutcome ProgressPage::Outcome() const {
    return m_engine && m_ended ? m_engine->Outcome() : engine::RunOutcome{};
}

std::intptr_t ProgressPage::Handle(HWND page, unsigned int message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    if (IsPageMessage(message)) {
        DecodePageMessage(ReceivedPageMessage(message, wParam, lParam), *this);
        return FALSE;
    }
    switch (message) {
        case WM_INITDIALOG:
            Initialize(page);
            return FALSE;
        case WM_ACTIVATE:
        case WM_MOUSEACTIVATE:
            HideCaret(m_log);
            return TRUE;
        case WM_NOTIFY:
            Notify(lParam);
            return GetWindowLongPtrW(page, DWLP_MSGRESULT) != 0;
        case WM_DESTROY:
            // Whatever the engine posts from now on would reach a window that is gone.
            if (m_relay) m_relay->Detach();
            return FALSE;
        default:
            return FALSE;
    }
}

void ProgressPage::Initialize(HWND page) {
    m_page = page;
    m_log = GetDlgItem(page, QUARN_LOG_VIEW);
    m_bar = GetDlgItem(page, QUARN_PROGRESS_BAR);
    PrepareReadOnlyView(m_log);
    ShowWindow(GetDlgItem(GetParent(page), sheet::kBackButton), SW_HIDE);
    m_relay = std::make_shared<WindowMessageRelay>(page);
    m_engine =
        std::make_unique<engine::SetupEngine>(m_relay, m_platform, engine::Attendance::Watched);
    m_engine->Start();
}

void ProgressPage::Notify(std::intptr_t lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    SetWindowLongPtrW(m_page, DWLP_MSGRESULT, 0);
    switch (header->code) {
        case static_cast<UINT>(PSN_SETACTIVE):
            SendMessageW(GetParent(m_page), sheet::kSetWizardButtons, 0, sheet::kCancelOnly);
            break;
        case static_cast<UINT>(PSN_QUERYCANCEL):
            SetWindowLongPtrW(m_page, DWLP_MSGRESULT, QueryCancel() ? TRUE : FALSE);
            break;
        case static_cast<UINT>(EN_LINK): {
            const auto* link = reinterpret_cast<const ENLINK*>(lParam);
            if (header->hwndFrom == m_log && link->msg == WM_LBUTTONUP)
                OpenClickedLink(m_log, link->chrg.cpMin, link->chrg.cpMax);
            break;
        }
        default:
            break;
    }
}

// Whether the sheet stays open. During the run Cancel asks the engine to stop, once; the run's
// end then brings Finish. Once the run has ended only Finish closes the wizard.
bool ProgressPage::QueryCancel() {
    if (!m_engine) return false;
    if (!m_ended) {
        m_engine->Cancel();
        EnableWindow(GetDlgItem(GetParent(m_page), sheet::kCancelButton), FALSE);
    }
    return true;
}

void ProgressPage::Text(const std::string& line) {
    AppendViewText(m_log, line);
}

void ProgressPage::Marquee(bool on) {
    m_marquee = on;
    const LONG_PTR style = GetWindowLongPtrW(m_bar, GWL_STYLE);
    SetWindowLongPtrW(m_bar, GWL_STYLE, on ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
    m_marqueeRunning = false;
}

// In marquee style only the first transfer after a switch starts the animation; otherwise the bar
// follows the bytes, taking the total as its range whenever the server announced one.
void ProgressPage::Transfer(std::uint32_t received, std::uint32_t total) {
    if (m_marquee) {
        if (!m_marqueeRunning) m_marqueeRunning = SendMessageW(m_bar, PBM_SETMARQUEE, TRUE, 0) != 0;
        return;
    }
    if (total != 0) SendMessageW(m_bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
    SendMessageW(m_bar, PBM_SETPOS, received, 0);
}

void ProgressPage::Range(std::int32_t maximum) {
    SendMessageW(m_bar, PBM_SETRANGE32, 0, maximum);
}

// The bar takes the signed values as they come.
void ProgressPage::Position(std::int32_t position) {
    SendMessageW(m_bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void ProgressPage::Step(std::int32_t step) {
    SendMessageW(m_bar, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void ProgressPage::Finished() {
    m_ended = true;
    const HWND sheet = GetParent(m_page);
    PostMessageW(sheet, sheet::kSetWizardButtons, 0, sheet::kFinish);
    EnableWindow(GetDlgItem(sheet, sheet::kCancelButton), FALSE);
    // Once Finish shows (the post before this one), Enter presses it.
    PostMessageW(sheet, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(sheet, sheet::kFinishButton)), TRUE);
}

void ProgressPage::PortalLink(const std::string& url) {
    AppendPortalNotice(m_log, url);
}

}  // namespace ui
