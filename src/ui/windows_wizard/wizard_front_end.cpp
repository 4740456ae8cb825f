#include "ui/wizard_front_end.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <prsht.h>
#include <uxtheme.h>

#include <array>

#include "platform/windows/windows_text.h"
#include "resources/windows/resource_ids.h"
#include "ui/cancel_signals.h"
#include "ui/exit_status.h"
#include "ui/windows_wizard/caption_painter.h"
#include "ui/windows_wizard/license_page.h"
#include "ui/windows_wizard/progress_page.h"
#include "ui/windows_wizard/sheet_controls.h"
#include "ui/wizard_title.h"

namespace ui {

namespace {

constexpr UINT_PTR kInterruptTimer = 1;
constexpr UINT kInterruptCheckMilliseconds = 100;

// What the sheet's callback and timer reach: the sheet takes no context of its own.
struct Wizard {
    CaptionPainter& caption;
    ProgressPage& progress;
    const CancelSignals& signals;
    bool shown = false;
};

Wizard* g_wizard = nullptr;

int IconId(WizardIcon icon) {
    switch (icon) {
        case WizardIcon::Host:
            return QUARN_ICON_HOST;
        case WizardIcon::Guest:
            return QUARN_ICON_GUEST;
        case WizardIcon::Setup:
            break;
    }
    return QUARN_ICON_SETUP;
}

std::wstring WideTitle(const std::string& title) {
    return platform::WideText(title).value_or(L"Quarn Remote Control Setup");
}

// Without a system menu the sheet has no close box and no caption icon of its own.
void DropSystemMenu(LPARAM templateAddress) {
    auto* words = reinterpret_cast<WORD*>(templateAddress);
    // An extended template starts with its version 1 and 0xFFFF; its style follows the help id
    // and the extended style.
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    auto* style = reinterpret_cast<DWORD*>(extended ? words + 6 : words);
    *style &= ~static_cast<DWORD>(WS_SYSMENU);
}

BOOL CALLBACK HideStaticChild(HWND child, LPARAM) {
    std::array<wchar_t, 256> name{};
    GetClassNameW(child, name.data(), static_cast<int>(name.size() - 1));
    if (CompareStringOrdinal(name.data(), -1, L"STATIC", -1, TRUE) == CSTR_EQUAL)
        ShowWindow(child, SW_HIDE);
    return TRUE;
}

// An interrupt from the console (Ctrl-C, Ctrl-Break, its closing) acts as Cancel, or as Finish once
// the run has ended.
void CALLBACK CheckInterrupt(HWND sheet, UINT, UINT_PTR, DWORD) {
    if (g_wizard == nullptr || !g_wizard->signals.Take()) return;
    PropSheet_PressButton(sheet, g_wizard->progress.RunEnded() ? PSBTN_FINISH : PSBTN_CANCEL);
}

// A console that the system opened for the program alone, as when it is started from Explorer,
// would stand empty behind the wizard.
void LeaveOwnConsole() {
    std::array<DWORD, 2> processes{};
    if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1)
        FreeConsole();
}

void OnSheetMade(HWND sheet) {
    g_wizard->shown = true;
    // The sheet's frame is painted by the caption painter, which the visual style would paint over.
    SetWindowTheme(sheet, L" ", L" ");
    if (g_wizard->caption.Attach(sheet)) EnumChildWindows(sheet, &HideStaticChild, 0);
    SetTimer(sheet, kInterruptTimer, kInterruptCheckMilliseconds, &CheckInterrupt);
    LeaveOwnConsole();
}

int CALLBACK SheetCallback(HWND sheet, UINT message, LPARAM lParam) {
    switch (message) {
        case PSCB_PRECREATE:
            DropSystemMenu(lParam);
            break;
        case PSCB_INITIALIZED:
            OnSheetMade(sheet);
            break;
        default:
            break;
    }
    return 0;
}

int ExitStatusOf(const ProgressPage& progress) {
    if (!progress.RunEnded()) return exit_status::LicenseDeclined;
    const engine::RunOutcome outcome = progress.Outcome();
    return exit_status::OfRun(outcome.succeeded, outcome.cancelled);
}

}  // namespace

std::optional<int> RunWizardFrontEnd(const platform::Platform& platform, std::string& reason) {
    const CancelSignals signals;
    // The pages' text views are of the rich-edit library, which the system loads only on demand.
    LoadLibraryW(L"riched20.dll");
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    const WizardTitle title = WizardTitleOf(*platform.kernel);
    const std::wstring wideTitle = WideTitle(title.title);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IconId(title.icon)));
    CaptionPainter caption(wideTitle, icon);
    ProgressPage progress(platform);

    std::array<HPROPSHEETPAGE, 2> pages{CreateLicensePage(wideTitle.c_str()), nullptr};
    if (pages[0] != nullptr) pages[1] = progress.Create(wideTitle.c_str());
    if (pages[1] == nullptr) {
        if (pages[0] != nullptr) DestroyPropertySheetPage(pages[0]);
        reason = "the system could not make its pages";
        return std::nullopt;
    }

    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_WIZARD | PSH_USEHICON | PSH_USECALLBACK | sheet::kNoMargin;
    header.hInstance = instance;
    header.hIcon = icon;
    header.nPages = static_cast<UINT>(pages.size());
    header.phpage = pages.data();
    header.pfnCallback = &SheetCallback;

    Wizard wizard{caption, progress, signals};
    g_wizard = &wizard;
    const INT_PTR result = PropertySheetW(&header);
    g_wizard = nullptr;
    if (result == -1 && !wizard.shown) {
        reason = "the system could not make its window";
        return std::nullopt;
    }
    return ExitStatusOf(progress);
}

}  // namespace ui
