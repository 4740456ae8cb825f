// ReadMachineFile (platform/machine_file.h) on Windows.
#include <string>

#include "platform/machine_file.h"
#include "platform/regular_file.h"

#include <windows.h>

namespace platform {
namespace {

// What stands at path where a regular file was expected. Looked at again only to word the
// message: the read itself judged the handle it had opened.
std::string NotRegular(const std::string& path) {
    // If the path is gone by now, the attributes come back invalid and the general wording below
    // is used. Folders are tested first, so a folder that is also a reparse point is reported as a
    // folder.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is not a regular file but a folder";
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return "it is not a regular file but a link";
    return "it is not a regular file";
}

// Sizes round down to whole units: 3,500,000 bytes gives "3 MiB", 4096 gives "4 KiB", and anything
// under 1024 gives "0 KiB".
std::string SizeText(std::size_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
}

std::string SystemText(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A code the system has no text for is shown as "error " and its number.
    std::string message = length != 0 && text != nullptr ? std::string(text, length)
                                                         : "error " + std::to_string(error);
    // The buffer was allocated by FormatMessageA because of FORMAT_MESSAGE_ALLOCATE_BUFFER, so it
    // must be released here.
    if (text != nullptr) LocalFree(text);
    // Trailing line breaks, spaces and periods are removed so the text can close a sentence after
    // a colon.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

MachineFileRead ReadMachineFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                std::string& problem) {
    switch (ReadRegularFile(path, maxBytes, text, LinkAtPath::Follow)) {
        case RegularFileRead::Read:
            return MachineFileRead::Read;
        case RegularFileRead::Missing:
            return MachineFileRead::Missing;
        case RegularFileRead::NotRegular:
            problem = NotRegular(path);
            break;
        case RegularFileRead::TooLarge:
            problem = "it is larger than " + SizeText(maxBytes) + ", the most it may be";
            break;
        case RegularFileRead::Unreadable:
            // Reads the thread's last error as ReadRegularFile left it, before any other call can
            // replace it.
            problem = "it cannot be opened or read: " + SystemText(GetLastError());
            break;
    }
    // Only the three unusable outcomes reach this line, and each of them drops whatever text
    // holds.
    text.clear();
    return MachineFileRead::Unusable;
}

}  // namespace platform
