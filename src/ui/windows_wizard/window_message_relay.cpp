/*
 * Carries the engine's page messages across threads to the page's window. Post turns each one into
 * a posted window message; a text is moved to the heap and its address is passed in lParam. On the
 * page's thread, ReceivedPageMessage rebuilds the message and frees that string. The mutex keeps
 * Post and Detach apart, so no post can reach the handle once Detach has returned.
 */
#include "ui/windows_wizard/window_message_relay.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/page_messages.h"

namespace ui {

namespace {

bool CarriesText(std::uint32_t id) {
    return id == engine::WM_SETUP_TEXT || id == engine::WM_SETUP_PORTAL_LINK;
}

}  // namespace

WindowMessageRelay::WindowMessageRelay(HWND page) : m_page(page) {}

bool WindowMessageRelay::Post(platform::PageMessage message) {
    const std::lock_guard lock(m_mutex);
    if (m_page == nullptr) return false;
    if (!CarriesText(message.id)) {
        return PostMessageW(m_page, message.id, message.wParam,
                            static_cast<LPARAM>(message.lParam)) != 0;
    }
    auto text = std::make_unique<std::string>(std::move(message.text));
    if (PostMessageW(m_page, message.id, 0, reinterpret_cast<LPARAM>(text.get())) == 0) {
        return false;
    }
    // The string is released only after a successful post; when the post fails, the unique_ptr
    // frees it on return.
    text.release();  // the page's now
    return true;
}

void WindowMessageRelay::Detach() {
    const std::lock_guard lock(m_mutex);
    m_page = nullptr;
}

platform::PageMessage ReceivedPageMessage(unsigned int id, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
    platform::PageMessage message{id, static_cast<std::uint32_t>(wParam), 0, {}};
    if (CarriesText(id)) {
        const std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        message.text = std::move(*text);
    } else {
        message.lParam = static_cast<std::int32_t>(lParam);
    }
    return message;
}

}  // namespace ui
