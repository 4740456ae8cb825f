#pragma once

#include <string>

// The installer name carried by an executable's path: its file name without the last extension.
std::string InstallerNameFromPath(const std::string& executablePath);
