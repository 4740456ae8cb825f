#pragma once

#include <string>

#include "platform/owner_only_files.h"

namespace integration {

// The installed product's connection profile for the portal: "comprof.xml" with the portal
// address and the enrolment key, "uid.xml" with the profile format version.

// The text of comprof.xml, lines ending in "\n"; address and key are escaped as XML text.
std::string ComProfText(const std::string& address, const std::string& enrollmentKey,
                        const std::string& profileId);
// The text of uid.xml, lines ending in "\n".
std::string UidText();

// folder joined with name: one "/" between them unless the folder is empty or already ends in
// "/". A folder ending in a backslash or a colon gets none either: those end a folder written the
// Windows way, though on Linux they are ordinary characters of a name.
std::string JoinInstallPath(const std::string& folder, const std::string& name);

// Writes text to path through files, so that only the machine's administrators may read it, each
// "\n" as CR LF; false when it could not be written whole.
bool WriteOwnerOnlyFile(const platform::OwnerOnlyFiles& files, const std::string& path,
                        const std::string& text);

}  // namespace integration
