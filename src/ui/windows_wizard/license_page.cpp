/*
 * Builds the wizard's licence page from a dialog template. When the dialog starts, the page hides
 * the sheet's Back button and fills a read-only rich view with RTF text taken from the program's
 * resources. Each time the page becomes current, or the accept box is clicked, it posts to the
 * sheet the buttons to show, with Next only while the box is checked.
 */
#include "ui/windows_wizard/license_page.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <prsht.h>

#include <string_view>

#include "resources/windows/resource_ids.h"
#include "ui/windows_wizard/rich_text_view.h"
#include "ui/windows_wizard/sheet_controls.h"

namespace ui {

namespace {

// The RTF resource, up to its closing NUL; empty when the program lacks it.
std::string_view LicenseRtf() {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(QUARN_LICENSE_TEXT), L"TEXT");
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(nullptr, found);
    // The resource is locked only when LoadResource returned a handle; any failure leaves the view
    // empty.
    const auto* data = static_cast<const char*>(loaded ? LockResource(loaded) : nullptr);
    if (data == nullptr) return {};
    const std::string_view resource(data, SizeofResource(nullptr, found));
    // The text stops at the first NUL, or takes the whole resource when there is none.
    return resource.substr(0, resource.find('\0'));
}

void Initialize(HWND page) {
    ShowWindow(GetDlgItem(GetParent(page), sheet::kBackButton), SW_HIDE);
    const HWND view = GetDlgItem(page, QUARN_LICENSE_VIEW);
    PrepareReadOnlyView(view);
    SetViewText(view, LicenseRtf());
}

// Next only while the licence is accepted; Back is hidden anyway.
void UpdateButtons(HWND page) {
    const bool accepted = IsDlgButtonChecked(page, QUARN_ACCEPT_BOX) == BST_CHECKED;
    // The parent of the page is the sheet, which takes the button flags.
    PostMessageW(GetParent(page), sheet::kSetWizardButtons, 0,
                 accepted ? sheet::kBack | sheet::kNext : sheet::kBack);
}

INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Initialize(page);
            break;
        case WM_NOTIFY:
            // PSN_SETACTIVE arrives each time the page becomes current, so the buttons are set
            // again whenever it is shown.
            if (reinterpret_cast<const NMHDR*>(lParam)->code == static_cast<UINT>(PSN_SETACTIVE))
                UpdateButtons(page);
            break;
        case WM_COMMAND:
            // Clicking the accept box, in either direction, updates the buttons at once.
            if (LOWORD(wParam) == QUARN_ACCEPT_BOX) UpdateButtons(page);
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

_PSP* CreateLicensePage(const wchar_t* title) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.pszTitle = title;
    page.hInstance = GetModuleHandleW(nullptr);
    page.pszTemplate = MAKEINTRESOURCEW(QUARN_DIALOG_LICENSE);
    // The page's dialog procedure, which hides Back and keeps Next in step with the accept box.
    page.pfnDlgProc = &LicensePageProc;
    return CreatePropertySheetPageW(&page);
}

}  // namespace ui
