#pragma once

#include <cstddef>
#include <string>

namespace platform {

// How reading a small file of machine state went.
enum class RegularFileRead {
    Read,        // text holds the whole file
    Missing,     // nothing is at the path
    NotRegular,  // a link, a folder, a FIFO, a device or a socket: no file of ours is one
    TooLarge,    // larger than the limit; nothing of it was read into memory
    Unreadable,  // it could not be opened or read
};

// Reads the regular file at path, at most limit bytes, without following a link in its own place
// and without waiting on a FIFO or a device that is put there: it is opened without blocking and
// judged by what the opened descriptor is, so a file swapped in after a look cannot be read in
// its stead.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text);

}  // namespace platform
