// package.json, a transform and the properties an installation request sets, resolved as an
// installation resolves them: the input holds the three texts separated by NUL bytes, the
// request's properties one NAME=value a line.

#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "packages/package_properties.h"

namespace {

// The part of text up to the next NUL, from at on.
std::string NextPart(const std::string& text, std::size_t& at) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    std::string part = text.substr(at, end - at);
    at = end + 1;
    return part;
}

// The request's properties; a name the installer would refuse the request for is left out, as
// such a request never reaches the resolution.
packages::PropertyMap RequestedProperties(const std::string& text) {
    packages::PropertyMap properties;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        if (packages::IsRequestableName(name)) properties[name] = line.substr(equals + 1);
    }
    return properties;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = InputText(data, size);
    std::size_t at = 0;
    const std::string manifest = NextPart(input, at);
    const std::string transform = at < input.size() ? NextPart(input, at) : std::string();
    const std::string requested = at < input.size() ? input.substr(at) : std::string();

    packages::PropertyMap resolved;
    const std::uint32_t result = packages::ResolveProperties(
        manifest, {transform}, RequestedProperties(requested), resolved);
    if (result != 0) return 0;
    // What an installation goes on with: every value bounded and without a control character, and
    // a folder that is absolute.
    for (const auto& [name, value] : resolved) {
        Require(value.size() <= packages::kMaxPropertyLength, "values are bounded");
        for (const char c : value)
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control character");
    }
    Require(resolved.count("INSTALLDIR") == 1 && resolved["INSTALLDIR"].starts_with('/'),
            "an absolute folder");
    return 0;
}
