#include "integration/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/crlf_file_stream.h"

namespace {

std::string XmlText(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string ComProfText(const std::string& address, const std::string& enrollmentKey,
                        const std::string& profileId) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<ComProf>\n"
           "\t<Version>4</Version>\n"
           "\t<Profiles>\n"
           "\t\t<Profile Type=\"20\" Name=\"Quarn Portal\" Id=\"" +
           profileId +
           "\" AutoStart=\"true\">\n"
           "\t\t\t<Url>" +
           XmlText(address) +
           "</Url>\n"
           "\t\t\t<AccountName/>\n"
           "\t\t\t<Password/>\n"
           "\t\t\t<LiveUpdate>true</LiveUpdate>\n"
           "\t\t\t<NetNumber>0</NetNumber>\n"
           "\t\t\t<EnrollKey>" +
           XmlText(enrollmentKey) +
           "</EnrollKey>\n"
           "\t\t</Profile>\n"
           "\t</Profiles>\n"
           "</ComProf>\n";
}

std::string UidText() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<ComProf>\n"
           "\t<Version>4</Version>\n"
           "</ComProf>\n";
}

std::string JoinInstallPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' || last == ':' ? folder + name : folder + "/" + name;
}

bool WriteOwnerOnlyFile(const std::string& path, const std::string& text) {
    // The profile carries the enrolment key in the clear, as its format demands, so nobody but
    // its owner may read it, not even between its creation and its first byte.
    const int file =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) return false;
    const bool restricted = ::fchmod(file, S_IRUSR | S_IWUSR) == 0;
    ::close(file);
    if (!restricted) return false;
    CrLfFileStream stream(path);
    stream << text;
    stream.flush();
    return stream.good();
}
