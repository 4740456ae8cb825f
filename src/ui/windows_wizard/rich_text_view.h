#pragma once

#include <string>
#include <string_view>

struct HWND__;

namespace ui {

// The pages' read-only rich-text views: the licence agreement and the run's log. Texts are UTF-8;
// the views hold UTF-16.

// Gives the view the menu colour of the frame around it and hides its caret and its selection for
// good: the views are read, never edited.
void PrepareReadOnlyView(HWND__* view);

// Sets the view's whole text; RTF when it starts as RTF does.
void SetViewText(HWND__* view, std::string_view text);

// Appends text at the end of the view, in the format of the text before it, and scrolls to it.
void AppendViewText(HWND__* view, std::string_view text);

// Appends the notice that the guest is installed, in bold, with the link "My Devices" to address.
// The link's text is the label, "#" and the address, hidden after the label, so that the click's
// notification carries the address (OpenClickedLink).
void AppendPortalNotice(HWND__* view, const std::string& address);

// Opens the address of the link in the clicked range with the system's browser, when it is a web
// address (portal_link.h); anything else the link might lead to is left alone.
void OpenClickedLink(HWND__* view, long rangeStart, long rangeEnd);

}  // namespace ui
