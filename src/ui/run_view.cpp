#include "ui/run_view.h"

#include <utility>

#include "engine/page_messages.h"
#include "ui/json_lines_view.h"
#include "ui/terminal_renderer.h"

namespace ui {

namespace {

// A view without the wizard's "click the Finish button": the terminal has none, and its
// front-end ends the run with words of its own.
class WithoutFinishButton : public RunView {
public:
    explicit WithoutFinishButton(std::unique_ptr<RunView> view) : m_view(std::move(view)) {}

    void Show(const platform::PageMessage& message) override {
        if (message.id == engine::WM_SETUP_TEXT && IsFinishButtonHint(message.text)) return;
        m_view->Show(message);
    }
    void Redraw() override { m_view->Redraw(); }

private:
    static bool IsFinishButtonHint(std::string_view text) {
        if (text.ends_with('\n')) text.remove_suffix(1);
        return text == engine::kFinishButtonHint;
    }

    const std::unique_ptr<RunView> m_view;
};

}  // namespace

std::unique_ptr<RunView> MakeRunView(bool json, int fd) {
    if (json) return std::make_unique<WithoutFinishButton>(std::make_unique<JsonLinesView>(fd));
    return std::make_unique<WithoutFinishButton>(std::make_unique<TerminalRenderer>(fd));
}

}  // namespace ui
