#include "ui/run_outcome.h"

#include <algorithm>
#include <string_view>

#include "engine/page_messages.h"

namespace ui {

namespace {

// The text lines end in "\n", some carry blanks or a line feed of their own before it.
std::string_view Trimmed(std::string_view line) {
    const auto end = line.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

bool IsFailureLine(const platform::PageMessage& message) {
    return message.id == WM_SETUP_TEXT && Trimmed(message.text).starts_with("Failed");
}

bool Finished(const std::vector<platform::PageMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const auto& message) { return message.id == WM_SETUP_FINISHED; });
}

bool LastStepSucceeded(const std::vector<platform::PageMessage>& messages) {
    bool startingHost = false;
    for (const auto& message : messages) {
        if (message.id == WM_SETUP_PORTAL_LINK) return true;
        if (message.id != WM_SETUP_TEXT) continue;
        const std::string_view line = Trimmed(message.text);
        // A cancel that comes while the host starts does not stop it.
        if (line == "Cancelling...") continue;
        if (startingHost && line == "OK") return true;
        startingHost = line == "Starting Host...";
    }
    return false;
}

}  // namespace

bool RunSucceeded(const std::vector<platform::PageMessage>& messages) {
    if (!Finished(messages)) return false;
    if (std::any_of(messages.begin(), messages.end(), IsFailureLine)) return false;
    return LastStepSucceeded(messages);
}

}  // namespace ui
