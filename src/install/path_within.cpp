/*
 * Decides whether one path lies within another. It resolves both with weakly_canonical, then
 * requires the outer path's parts to match the inner path's first parts, one by one.
 */
#include "install/path_within.h"

#include <filesystem>

namespace install {

bool IsWithin(const std::string& inner, const std::string& outer) {
    namespace fs = std::filesystem;
    if (inner.empty() || outer.empty()) return false;
    std::error_code error;
    const fs::path resolvedInner = fs::weakly_canonical(inner, error);
    if (error) return false;
    const fs::path resolvedOuter = fs::weakly_canonical(outer, error);
    if (error) return false;
    auto at = resolvedInner.begin();
    for (const fs::path& part : resolvedOuter) {
        // A trailing separator leaves an empty last part, which every path contains.
        if (part.empty()) continue;
        // Parts compare whole, so /a/bc is not within /a/b.
        if (at == resolvedInner.end() || *at != part) return false;
        ++at;
    }
    return true;
}

}  // namespace install
