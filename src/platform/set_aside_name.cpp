/*
 * Builds and recognises the hidden names a file is set aside to. SetAsidePrefix keeps everything
 * up to the last '/', then adds a dot, the name cut to its first 200 bytes, and the marker.
 * IsHiddenSiblingOf accepts only that exact prefix followed by the suffix.
 */
#include "platform/set_aside_name.h"

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

// Leaves room for the prefix and suffix within a file name's 255 bytes.
constexpr std::size_t kMaxKeptNameBytes = 200;

constexpr std::size_t kSuffixDigits = 16;

}  // namespace

std::string SetAsidePrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name =
        path.substr(slash == std::string::npos ? 0 : slash + 1, kMaxKeptNameBytes);
    return folder + "." + name + ".quarn-";
}

bool IsHiddenSiblingOf(const std::string& aside, const std::string& path) {
    const std::string prefix = SetAsidePrefix(path);
    // For "/opt/p/run" the prefix is "/opt/p/.run.quarn-". Exactly 16 lowercase hex digits must
    // follow, so uppercase digits or 15 digits fail.
    return aside.size() == prefix.size() + kSuffixDigits && aside.starts_with(prefix) &&
           std::all_of(aside.begin() + static_cast<std::ptrdiff_t>(prefix.size()), aside.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace platform
