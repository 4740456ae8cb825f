#pragma once

struct _PSP;

namespace ui {

// The wizard's first page: the licence agreement, and the box to accept it, which alone makes Next
// available. Nothing starts from here; the run starts on the progress page. Null when the system
// cannot make the page. The sheet shows title while the page is current.
_PSP* CreateLicensePage(const wchar_t* title);

}  // namespace ui
