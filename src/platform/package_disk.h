#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

// What a path holds, as an installation plans around it and a removal decides on it. Unknown when
// the disk cannot say (a folder on the way that cannot be searched, say).
enum class OnDisk { Missing, Folder, File, Other, Unknown };

// With followLinks a link counts as what it leads to; without, as Other.
OnDisk Inspect(const std::string& path, bool followLinks);

// Deletes those of the folders that are left empty and not in keep, deepest first.
void RemoveEmptyFolders(const std::vector<std::string>& folders,
                        const std::unordered_set<std::string>& keep);

}  // namespace platform
