/*
 * Windows waits on all handles at once, and any signalled one ends the wait; a negative limit
 * becomes zero.
 */
#include "ui/wait_handle.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ui {

bool WaitForAny(std::initializer_list<WaitHandle> handles, std::chrono::milliseconds limit) {
    const std::vector<HANDLE> objects(handles.begin(), handles.end());
    const auto milliseconds = static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0));
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(),
                                                FALSE, milliseconds);
    // Unsigned subtraction: WAIT_TIMEOUT or WAIT_FAILED lands past the count, so only a signalled
    // index passes.
    return result - WAIT_OBJECT_0 < objects.size();
}

}  // namespace ui
