#pragma once

#include <string>

namespace platform {

// Creates the file at path, or empties the one there, such that only its owner may read or write
// it, from its creation on: nobody else gets a moment in which to open it. false when it cannot be
// made so; what is there may then be empty.
bool CreateOwnerOnlyFile(const std::string& path);

}  // namespace platform
