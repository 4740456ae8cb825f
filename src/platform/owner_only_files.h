#pragma once

#include <string>
#include <string_view>

namespace platform {

// Files that only the machine's administrators may read, such as those that hold a key in the
// clear because their format demands it.
// Threads: stateless; callable from any thread.
class OwnerOnlyFiles {
public:
    virtual ~OwnerOnlyFiles() = default;

    // Puts a file holding content at path, replacing whatever stood there whole, such that
    // nobody but the machine's administrators may open it from its creation on: nobody else gets
    // a moment in which to. What stood in the file's place is never followed elsewhere.
    // false when it cannot be made so or not all of content reached it; what stood there is then
    // left as it was.
    virtual bool Write(const std::string& path, std::string_view content) const = 0;
};

}  // namespace platform
