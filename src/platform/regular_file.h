#pragma once

#include <cstddef>
#include <string>

namespace platform {

// How reading a small file of machine state went.
enum class RegularFileRead {
    Read,        // text holds the whole file
    Missing,     // nothing is at the path
    NotRegular,  // a folder, a FIFO, a device, a socket, or a link where none may be
    TooLarge,    // larger than the limit; nothing of it was read into memory
    Unreadable,  // it could not be opened or read; errno says why
};

// Whether a symbolic link in the file's own place is taken to the file it names. Files this
// program writes never are links; a file an administrator keeps may be one.
enum class LinkAtPath { Refuse, Follow };

// Reads the regular file at path, at most limit bytes, without waiting on a FIFO or a device that
// is put there: it is opened without blocking and judged by what the opened descriptor is, so a
// file swapped in after a look cannot be read in its stead.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text,
                                LinkAtPath links = LinkAtPath::Refuse);

}  // namespace platform
