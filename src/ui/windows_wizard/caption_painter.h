#pragma once

#include <string>

struct HDC__;
struct HICON__;
struct HWND__;

namespace ui {

// Paints the wizard window's whole frame itself, flat in the menu colour of its pages: the icon and
// the title in the caption band, and a one-pixel outline whose colour, like the title's, says
// whether the window is active. Sizes follow the window's DPI.
// Threads: the user-interface thread.
class CaptionPainter {
public:
    // icon may be null: the title then starts where it always does.
    CaptionPainter(std::wstring title, HICON__* icon);
    ~CaptionPainter();

    CaptionPainter(const CaptionPainter&) = delete;
    CaptionPainter& operator=(const CaptionPainter&) = delete;

    // Takes over the window's frame painting; false, and the system's frame, when the window
    // cannot be subclassed.
    bool Attach(HWND__* window);

    // For the subclass procedure.
    void Paint(HWND__* window);
    void SetActive(bool active) { m_active = active; }

private:
    const std::wstring m_title;
    HICON__* const m_icon;
    HDC__* m_memory = nullptr;  // made at the first paint, kept for the next ones
    bool m_active = false;
};

}  // namespace ui
