/*
 * Reads the publishers file named by the paths anew at each Read. A missing file leaves
 * certificates null, so the trust store serves. An unusable file, or certificates that cannot be
 * read, set problem to a message that names the path.
 */
#include "platform/publishers_file.h"

#include "platform/machine_file.h"

namespace platform {

PublishersFile::PublishersFile(std::shared_ptr<const CertificateChainEngine> chains,
                               std::shared_ptr<const MachinePaths> paths)
    : m_chains(std::move(chains)), m_paths(std::move(paths)) {}

PublisherAnchors PublishersFile::Read(const std::function<bool()>& keepReading) const {
    PublisherAnchors anchors;
    const std::string path = m_paths->TrustedPublishersFile();
    std::string text;
    std::string problem;
    switch (ReadMachineFile(path, kMaxPublishersFileBytes, text, problem)) {
        case MachineFileRead::Missing:
            break;
        case MachineFileRead::Unusable:
            anchors.problem = path + " cannot be used: " + problem;
            break;
        case MachineFileRead::Read:
            anchors.certificates = m_chains->ReadAnchors(text, keepReading, problem);
            // A null result with an empty problem means keepReading stopped the reading, and read
            // stays false.
            if (!anchors.certificates && problem.empty()) return anchors;  // stopped
            if (!anchors.certificates) anchors.problem = path + " cannot be used: " + problem;
            break;
    }
    anchors.read = true;
    return anchors;
}

}  // namespace platform
