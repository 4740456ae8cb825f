#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small helpers of the terminal front-end: whole writes and addresses that are safe to show.
// Other text from outside goes through VisibleText (logging/visible_text.h).
namespace ui {

// Writes all of text to fd, through interruptions and short writes; false when the output is gone.
bool WriteAll(int fd, std::string_view text);

// A byte count in binary units for people: "512 B", "1.5 KiB", "10.0 MiB".
std::string FormatBytes(std::uint64_t bytes);

// A URL that can only be shown, never obeyed: every byte outside printable ASCII, including ESC
// and the other controls a terminal would act on, is percent-encoded. Encoding keeps the address
// usable, which dropping the bytes would not.
std::string HarmlessUrl(std::string_view url);

// The line that ends a run in text, what being "setup" or "removal": that it finished, was
// cancelled or did not complete, and then which log tells what happened.
std::string EndOfRunText(bool succeeded, bool cancelled, std::string_view what);

}  // namespace ui
