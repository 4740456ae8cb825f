#pragma once

#include <chrono>
#include <thread>

// Whether condition comes to hold within limit, asked again every few milliseconds. The limit only
// keeps a failing test from hanging: what a test waits for is the condition, never the time.
template <typename Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
