#include "ui/windows_wizard/rich_text_view.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <optional>
#include <vector>

#include "platform/windows/windows_text.h"
#include "ui/portal_link.h"

namespace ui {

namespace {

constexpr std::string_view kNoticeStart = "\nThe Guest (Support Console) is installed. Open ";
constexpr std::string_view kLinkLabel = "My Devices";
constexpr std::string_view kNoticeEnd = " in the Portal and connect to the device.\n";

// The caret shows wherever the view would take input; these are the moments it comes back. A
// view that has the focus leaves Enter, Escape and Tab to the wizard's buttons: it takes no input.
LRESULT CALLBACK ReadOnlyViewSubclassProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR) {
    const LRESULT result = DefSubclassProc(view, message, wParam, lParam);
    switch (message) {
        case WM_GETDLGCODE:
            return result &
                   ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        case WM_SETFOCUS:
        case WM_ERASEBKGND:
        case WM_MOUSEACTIVATE:
        case EM_SETSEL:
        case EM_REPLACESEL:
        case WM_LBUTTONDOWN:
            HideCaret(view);
            break;
        default:
            break;
    }
    return result;
}

// A text the view cannot hold (invalid UTF-8) still shows, with its bytes as Latin-1: a log line
// is never dropped for one wrong byte.
std::wstring ViewText(std::string_view text) {
    if (auto wide = platform::WideText(text)) return *std::move(wide);
    std::wstring latin1;
    for (const char byte : text) latin1.push_back(static_cast<unsigned char>(byte));
    return latin1;
}

LONG TextLength(HWND view) {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<LONG>(
        SendMessageW(view, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
}

void Select(HWND view, LONG start, LONG end) {
    CHARRANGE range{start, end};
    SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Inserts text at the end, not undoable, and returns the range it took.
CHARRANGE InsertAtEnd(HWND view, std::string_view text) {
    const LONG start = TextLength(view);
    Select(view, start, start);
    const std::wstring wide = ViewText(text);
    SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    return CHARRANGE{start, TextLength(view)};
}

void Format(HWND view, CHARRANGE range, DWORD mask, DWORD effects) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = mask;
    format.dwEffects = effects;
    Select(view, range.cpMin, range.cpMax);
    SendMessageW(view, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void ShowEnd(HWND view) {
    const LONG end = TextLength(view);
    Select(view, end, end);
    SendMessageW(view, EM_SCROLLCARET, 0, 0);
}

std::optional<std::string> SelectedText(HWND view, LONG start, LONG end) {
    if (end <= start) return std::nullopt;
    Select(view, start, end);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(end - start) + 1);
    const auto length = static_cast<std::size_t>(
        SendMessageW(view, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buffer.data())));
    return platform::NarrowText(std::wstring_view(buffer.data(), length));
}

void OpenWebAddress(const std::string& address) {
    const std::optional<std::wstring> wide = platform::WideText(address);
    if (!wide) return;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.lpVerb = L"open";
    execute.lpFile = wide->c_str();
    execute.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&execute);  // a browser that does not start has nothing to tell the run
}

}  // namespace

void PrepareReadOnlyView(HWND view) {
    SetWindowSubclass(view, &ReadOnlyViewSubclassProc, 0, 0);
    SendMessageW(view, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_MENU)));
    SendMessageW(view, EM_HIDESELECTION, TRUE, TRUE);
    // The portal's texts name addresses; they are no links unless the setup makes them one.
    SendMessageW(view, EM_AUTOURLDETECT, FALSE, 0);
}

void SetViewText(HWND view, std::string_view text) {
    SendMessageW(view, EM_EXLIMITTEXT, 0, -1);
    // As UTF-8 bytes the view recognises RTF; as UTF-16 it would show the markup.
    const std::string terminated(text);
    SETTEXTEX how{ST_DEFAULT, CP_UTF8};
    SendMessageW(view, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how),
                 reinterpret_cast<LPARAM>(terminated.c_str()));
}

void AppendViewText(HWND view, std::string_view text) {
    InsertAtEnd(view, text);
    ShowEnd(view);
}

void AppendPortalNotice(HWND view, const std::string& address) {
    SendMessageW(view, WM_SETREDRAW, FALSE, 0);
    Format(view, InsertAtEnd(view, kNoticeStart), CFM_BOLD, CFE_BOLD);
    const CHARRANGE link = InsertAtEnd(view, std::string(kLinkLabel) + "#" + address);
    Format(view, link, CFM_BOLD | CFM_LINK, CFE_BOLD | CFE_LINK);
    const auto labelEnd = static_cast<LONG>(link.cpMin + ViewText(kLinkLabel).size());
    Format(view, CHARRANGE{labelEnd, link.cpMax}, CFM_BOLD | CFM_LINK | CFM_HIDDEN,
           CFE_BOLD | CFE_LINK | CFE_HIDDEN);
    const auto events = static_cast<LPARAM>(SendMessageW(view, EM_GETEVENTMASK, 0, 0));
    SendMessageW(view, EM_SETEVENTMASK, 0, events | ENM_LINK);
    SendMessageW(view, WM_SETREDRAW, TRUE, 0);
    // The closing words must not carry on the link.
    Format(view, InsertAtEnd(view, kNoticeEnd), CFM_BOLD | CFM_LINK | CFM_HIDDEN, CFE_BOLD);
    InvalidateRect(view, nullptr, TRUE);
    ShowEnd(view);
}

void OpenClickedLink(HWND view, long rangeStart, long rangeEnd) {
    const std::optional<std::string> text = SelectedText(view, rangeStart, rangeEnd);
    Select(view, rangeStart + 1, rangeStart + 1);
    if (!text) return;
    const std::string address(LinkAddress(*text));
    if (IsWebAddress(address)) OpenWebAddress(address);
}

}  // namespace ui
