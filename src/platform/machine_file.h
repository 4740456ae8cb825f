#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Reads a small file an administrator keeps for the machine (setup.conf, publishers.pem) as a
// process running as root must: the open never waits (a FIFO or a device there would block it
// for ever), only a regular file is read, and never more than maxBytes of it.
// Missing: there is no file at path (nor a link there); text stays empty.
// Unusable: something is there that cannot be this file; problem then says why, in an
// administrator's words, without the path.
enum class MachineFileRead { Read, Missing, Unusable };
MachineFileRead ReadMachineFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                std::string& problem);

}  // namespace platform
