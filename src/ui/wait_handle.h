#pragma once

#include <chrono>
#include <initializer_list>

namespace ui {

// What the main thread waits on for messages and cancels: a descriptor that polls readable while
// ready, or on Windows an event object's handle that is signalled while ready. The object that
// hands one out owns it.
#ifdef _WIN32
using WaitHandle = void*;
#else
using WaitHandle = int;
#endif

// Waits until one of handles is ready, or limit has passed; whether one is. An interruption ends
// the wait early, as a cancel that the caller then finds.
// Threads: any; the handles stay their owners'.
bool WaitForAny(std::initializer_list<WaitHandle> handles, std::chrono::milliseconds limit);

}  // namespace ui
