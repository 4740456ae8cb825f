/*
 * Subclasses a window so that its non-client frame is painted here instead of by the system.
 * Attach registers the CaptionPainter's pointer with the subclass, and the procedure uses it for
 * every message until WM_NCDESTROY removes the subclass, so the painter has to live that long.
 * Each Paint measures the frame at the window's DPI and fills the side, caption and bottom bands
 * with the menu colour in a memory context, copying each band to the window at once. It then draws
 * the icon and title into the caption band, copies that band again, and outlines the whole window.
 * The memory context lasts as long as the painter; the bitmap, brushes and pen last one paint.
 */
#include "ui/windows_wizard/caption_painter.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <utility>

#include "ui/caption_metrics.h"

namespace ui {

namespace {

// The same id pairs the procedure with its subclass in SetWindowSubclass and RemoveWindowSubclass.
constexpr UINT_PTR kSubclassId = 0;

LRESULT CALLBACK CaptionSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR data) {
    auto& painter = *reinterpret_cast<CaptionPainter*>(data);
    switch (message) {
        // Returning without DefSubclassProc keeps the system from drawing its own frame over this
        // one.
        case WM_NCPAINT:
            painter.Paint(window);
            return 0;
        case WM_NCACTIVATE:
            // A nonzero wParam means the window is becoming active.
            painter.SetActive(wParam != 0);
            painter.Paint(window);
            // TRUE lets the activation change go on; the frame is already painted.
            return TRUE;
        case WM_SETTEXT:
        case WM_SETICON: {
            // The system draws the caption anew for these itself, over the painted one.
            const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            painter.Paint(window);
            return result;
        }
        case WM_DPICHANGED: {
            // The system suggests where the window goes at the new DPI; the frame follows at the
            // next paint.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY:
            // The subclass goes with the window, so the painter is no longer called for a window
            // that is being destroyed.
            RemoveWindowSubclass(window, &CaptionSubclassProc, kSubclassId);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Asked at the window's own DPI, so a window on a denser screen gets wider bands and a larger
// icon.
CaptionMetrics MetricsAt(UINT dpi) {
    CaptionMetrics metrics;
    metrics.paddedBorder = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    metrics.fixedFrame = GetSystemMetricsForDpi(SM_CYFIXEDFRAME, dpi);
    metrics.buttonHeight = GetSystemMetricsForDpi(SM_CYSIZE, dpi);
    metrics.smallIcon = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    return metrics;
}

// Fills a band with the menu colour in the memory context and copies it to the window at once.
void PaintBand(HDC memory, HDC window, const RECT& band) {
    // The pen and brush selected by Paint are both the menu colour, so the edge matches the fill.
    Rectangle(memory, band.left, band.top, band.right, band.bottom);
    BitBlt(window, band.left, band.top, band.right - band.left, band.bottom - band.top, memory,
           band.left, band.top, SRCCOPY);
}

}  // namespace

CaptionPainter::CaptionPainter(std::wstring title, HICON icon)
    : m_title(std::move(title)), m_icon(icon) {}

CaptionPainter::~CaptionPainter() {
    if (m_memory != nullptr) DeleteDC(m_memory);
}

bool CaptionPainter::Attach(HWND window) {
    // The window may have been activated before it could be subclassed, and is told again only
    // when that changes.
    m_active = GetActiveWindow() == window;
    return SetWindowSubclass(window, &CaptionSubclassProc, kSubclassId,
                             reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

void CaptionPainter::Paint(HWND window) {
    const CaptionMetrics metrics = MetricsAt(GetDpiForWindow(window));
    RECT client{};
    GetClientRect(window, &client);
    RECT bounds{};
    GetWindowRect(window, &bounds);
    // Moved to the origin so that right and bottom are the sizes: a window at (100,50) to
    // (600,450) becomes 0,0 to 500,400.
    OffsetRect(&bounds, -bounds.left, -bounds.top);
    const int width = bounds.right;
    const int height = bounds.bottom;
    const int top = metrics.CaptionBand();
    const int bottom = metrics.BottomBand();
    const int side = CaptionMetrics::SideBand(width, client.right);

    const HDC windowDc = GetWindowDC(window);
    // Without a clip region the whole frame can be drawn, not only the part the system marked.
    SelectClipRgn(windowDc, nullptr);
    if (m_memory == nullptr) m_memory = CreateCompatibleDC(windowDc);
    // The bitmap is the size of the whole window, so band coordinates in memory match those in the
    // window.
    const HBITMAP bitmap = CreateCompatibleBitmap(windowDc, width, height);
    const HGDIOBJ oldBitmap = SelectObject(m_memory, bitmap);

    const COLORREF menu = GetSysColor(COLOR_MENU);
    const HBRUSH brush = CreateSolidBrush(menu);
    const HPEN pen = CreatePen(PS_SOLID, 0, menu);
    const HGDIOBJ oldBrush = SelectObject(m_memory, brush);
    const HGDIOBJ oldPen = SelectObject(m_memory, pen);
    // Left, right, top and bottom bands in turn, each copied to the window as soon as it is
    // filled.
    PaintBand(m_memory, windowDc, RECT{0, 0, side, height});
    PaintBand(m_memory, windowDc, RECT{width - side, 0, width, height});
    PaintBand(m_memory, windowDc, RECT{0, 0, width, top});
    PaintBand(m_memory, windowDc, RECT{0, height - bottom, width, height});
    SelectObject(m_memory, oldPen);
    SelectObject(m_memory, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);

    const int icon = metrics.smallIcon;
    if (m_icon != nullptr) {
        DrawIconEx(m_memory, metrics.IconLeft(), metrics.IconTop(), m_icon, icon, icon, 0, nullptr,
                   DI_NORMAL);
    }
    // The title runs from TitleLeft to the right edge, between the padded border and the bottom of
    // the caption band.
    RECT titleArea{metrics.TitleLeft(), metrics.paddedBorder, width, top};
    SetBkMode(m_memory, TRANSPARENT);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    // The old font is recorded only when the window has one; otherwise the context keeps its
    // default.
    const HGDIOBJ oldFont = font != nullptr ? SelectObject(m_memory, font) : nullptr;
    SetTextColor(m_memory, GetSysColor(m_active ? COLOR_CAPTIONTEXT : COLOR_GRAYTEXT));
    // A long title is cut with an ellipsis, and DT_NOPREFIX keeps an "&" as it is.
    DrawTextW(m_memory, m_title.c_str(), static_cast<int>(m_title.size()), &titleArea,
              DT_SINGLELINE | DT_VCENTER | DT_WORD_ELLIPSIS | DT_NOPREFIX);
    if (oldFont != nullptr) SelectObject(m_memory, oldFont);
    // The caption band is copied again, now carrying the icon and the title.
    BitBlt(windowDc, 0, 0, width, top, m_memory, 0, 0, SRCCOPY);

    const HBRUSH outline =
        CreateSolidBrush(GetSysColor(m_active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
    // Drawn straight on the window, round the origin-based bounds: a one-pixel outline over the
    // band edges.
    FrameRect(windowDc, &bounds, outline);
    DeleteObject(outline);

    // The bitmap is put out of the context before it is deleted, since GDI does not delete an
    // object that is still selected.
    SelectObject(m_memory, oldBitmap);
    DeleteObject(bitmap);
    ReleaseDC(window, windowDc);
}

}  // namespace ui
