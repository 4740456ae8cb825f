#include "integration/profile_files.h"

namespace integration {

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

// The profile's format comes from a platform whose text files end their lines so.
std::string WithCrLf(const std::string& text) {
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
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

bool WriteOwnerOnlyFile(const platform::OwnerOnlyFiles& files, const std::string& path,
                        const std::string& text) {
    // The profile carries the enrolment key in the clear, as its format demands, so nobody but
    // the machine's administrators may read it, not even between its creation and its first byte.
    return files.Write(path, WithCrLf(text));
}

}  // namespace integration
