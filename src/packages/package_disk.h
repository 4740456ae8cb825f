#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace packages {

// What a path holds, as an installation plans around it and a removal decides on it. Unknown when
// the disk cannot say (a folder on the way that cannot be searched, say).
enum class OnDisk { Missing, Folder, File, Other, Unknown };

// With followLinks a link counts as what it leads to; without, as Other.
OnDisk Inspect(const std::string& path, bool followLinks);

// Deletes those of the folders that are left empty and not in keep, deepest first; a system folder
// stays whatever a record says.
void RemoveEmptyFolders(const std::vector<std::string>& folders,
                        const std::unordered_set<std::string>& keep);

// Whether a symbolic link stands between folder and one of paths (each inside folder, in the form
// IsPlainAbsolutePath accepts): a removal that went through it would delete elsewhere. The paths
// themselves may be links, which are removed, never followed; folder and its own ancestors are
// the machine owner's. A part that cannot be looked at is taken as no link.
bool HasLinkOnTheWay(const std::string& folder, const std::vector<std::string>& paths);

}  // namespace packages
