#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "packages/digest_workers.h"
#include "packages/package_archive.h"
#include "packages/package_database.h"
#include "packages/package_programs.h"
#include "packages/package_progress.h"
#include "packages/package_properties.h"
#include "packages/package_transaction.h"
#include "packages/read_buffers.h"

namespace packages {

// The record of the product the properties describe, installed now into installFolder; the files
// and folders it owns are Installation::Commit's to fill in.
ProductRecord RecordFor(const PropertyMap& properties, const std::string& installFolder);

// Reads the payload of a scanned package as an installation copies it and checks each signed file
// against its signed digests, writing nothing: the check an installation makes only as it copies.
// Progress goes to observer, whose stop ends it. 0; ERROR_INSTALL_PACKAGE_INVALID with detail
// naming the file that was changed after signing; ERROR_INSTALL_USEREXIT once cancelled.
std::uint32_t CheckSignedContent(PackageFile& package, const PackageContents& contents,
                                 platform::InstallObserver& observer, std::string& detail);

// One installation of a scanned package into its folder: looks at the disk, copies the payload with
// progress, and commits with the product's record, undoing everything when any step fails.
// Threads: the installing thread. Borrows the package and the contents; owns its transaction.
class Installation : public PayloadSink {
public:
    Installation(PackageFile& package, const PackageContents& contents, std::string installFolder,
                 platform::InstallObserver& observer);

    // Refuses, before anything is written, a folder or file in the way that is not one.
    std::uint32_t Plan();
    std::uint32_t Copy();
    // Ends the programs running from the files it replaces or deletes (ProgramsInUse), then, once
    // an earlier install of the product is replaced, deletes what only it had.
    std::uint32_t Commit(const ProductDatabase& database, ProductRecord record,
                         ProgramsInUse& programs);

    // A file with a signed digest is hashed from the bytes as they are written; one whose bytes
    // differ from what was signed fails the installation.
    std::uint32_t BeginFile(const PayloadEntry& entry) override;
    std::uint32_t Write(const void* data, std::size_t size, std::int64_t offset) override;
    std::uint32_t EndFile() override;

    // Why the copy failed, in an administrator's words, where the installation can tell more than
    // its code; empty otherwise.
    const std::string& FailureDetail() const { return m_failureDetail; }

private:
    // Closes a descriptor it holds when it goes, so that a stream stopped halfway leaks nothing.
    // Threads: one thread. Owns the descriptor.
    class Descriptor {
    public:
        ~Descriptor() { Reset(-1); }
        int Get() const { return m_fd; }
        void Reset(int fd);
        bool Close();

    private:
        int m_fd = -1;
    };

    bool PlanFolder(const std::string& path, bool followLinks);
    bool PlanFile(const std::string& path);
    std::uint32_t Undo(std::uint32_t code);
    std::uint32_t Stream();
    std::uint32_t Changed(const std::string& path);
    std::vector<std::string> OwnedFolders(const RecordFiles& records) const;
    std::uint32_t EndProgramsInUse(const RecordFiles& records, const ProductRecord* previous,
                                   ProgramsInUse& programs) const;

    PackageFile& m_package;
    const PackageContents& m_contents;
    const std::string m_folder;
    ProgressReporter m_progress;
    InstallTransaction m_transaction;
    std::vector<std::string> m_foldersToMake;
    std::unordered_set<std::string> m_neededFolders;
    std::unordered_set<std::string> m_existingFiles;
    std::vector<std::string> m_files;
    Descriptor m_file;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_written = 0;
    const PayloadEntry* m_entry = nullptr;  // the file being written
    // While a signed payload streams; the buffers outlive the workers that hold them.
    std::unique_ptr<ReadBuffers> m_buffers;
    std::unique_ptr<DigestWorkers> m_digests;
    std::string m_failureDetail;
};

}  // namespace packages
