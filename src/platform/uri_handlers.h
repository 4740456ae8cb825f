#pragma once

#include <string>
#include <system_error>

namespace platform {

// The machine's handler of "qrc://" links: the guest program installed in a folder. A guest run
// registers it and the guest's removal unregisters it, so both go through here to name it alike.
// Threads: one call at a time.
class UriHandlers {
public:
    virtual ~UriHandlers() = default;

    // For every user of the machine. No error is success; the error's category is the
    // implementation's.
    virtual std::error_code RegisterGuest(const std::string& installFolder) = 0;
    // Takes the handler away again: no_such_file_or_directory when it was not registered.
    virtual std::error_code UnregisterGuest(const std::string& installFolder) = 0;
};

}  // namespace platform
