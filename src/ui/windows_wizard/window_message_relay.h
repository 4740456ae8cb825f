#pragma once

#include <cstdint>
#include <mutex>

#include "platform/message_target.h"

struct HWND__;

namespace ui {

// The progress page's window as the engine's MessageTarget: each message is posted to the window as
// the window message of its number with its parameters, a text as a string on the heap whose
// address travels in lParam and which the page takes over (ReceivedPageMessage); when a post fails
// the string is freed here. Once the page detaches, as its window goes, posts are refused: the
// handle of a destroyed window may come to name another.
// Threads: Post from any thread; Detach on the page's.
class WindowMessageRelay : public platform::MessageTarget {
public:
    explicit WindowMessageRelay(HWND__* page);

    bool Post(platform::PageMessage message) override;
    void Detach();

private:
    std::mutex m_mutex;
    HWND__* m_page;
};

// The page message that a window message from the relay stands for, its text taken over from the
// heap. Only for the page protocol's numbers.
platform::PageMessage ReceivedPageMessage(unsigned int id, std::uintptr_t wParam,
                                          std::intptr_t lParam);

}  // namespace ui
