#pragma once

// What the pages reach of the property sheet around them, and the sheet's messages they use,
// spelled out: the page procedures' numbers are fixed by the sheet, not by any one header's
// version.
namespace ui::sheet {

inline constexpr int kBackButton = 12323;
inline constexpr int kCancelButton = 2;  // IDCANCEL
inline constexpr int kFinishButton = 3025;

// No margin between the pages and the sheet's frame (comctl32 6).
inline constexpr unsigned long kNoMargin = 0x10000000;  // PSH_NOMARGIN

inline constexpr unsigned int kSetWizardButtons = 1136;  // PSM_SETWIZBUTTONS
inline constexpr long kBack = 1;                         // PSWIZB_BACK
inline constexpr long kNext = 2;                         // PSWIZB_NEXT
inline constexpr long kFinish = 4;                       // PSWIZB_FINISH
// Cancel alone: Back, Next and Finish unavailable while a run goes on.
inline constexpr long kCancelOnly = 16;  // PSWIZB_CANCEL

}  // namespace ui::sheet
