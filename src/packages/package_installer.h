#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packages/package_archive.h"
#include "packages/package_codes.h"
#include "packages/package_database.h"
#include "packages/package_properties.h"
#include "platform/package_installer_service.h"
#include "platform/processes.h"
#include "platform/setup_configuration.h"

namespace packages {

// The installer of this platform. A package is an archive (tar, compressed or not) holding
// package.json, which gives the product's codes, name, version and properties, and a payload/ tree
// that is copied into the folder INSTALLDIR names. Every installation and removal either completes
// or leaves the disk as it found it. Installed products are recorded under
// <state folder>/products/, one file each (ProductDatabase).
//
// A package is installed only when its publisher signed it (manifest.json and signature.p7s, see
// AuthenticatePackage) and the judge trusts the publisher, or when the machine's setup.conf
// allows unsigned packages; each file's bytes are checked against the signed digest as they are
// copied.
//
// Before files of a product are replaced or removed, the programs running from them are ended
// (ProgramsInUse); one that cannot be ended fails the installation or removal with nothing changed.
//
// Re-installing a product that is installed replaces it in place: the new files are written, and
// only once they are all in place are the old version's files that the new one lacks deleted, so
// a cancel or a failure leaves the old version whole. Related products are listed by product code.
//
// Threads: one at a time, the observer of a call called on it; owns its settings, borrows the
// observer for the call alone.
class PackageInstaller : public platform::PackageInstallerService {
public:
    // Keeps the records in the machine's installer state folder, taken when it is made; ends the
    // programs in use among the machine's processes, or processes when given.
    PackageInstaller();
    explicit PackageInstaller(std::string stateFolder,
                              std::shared_ptr<const platform::Processes> processes = nullptr);

    void SetInternalUI(std::uint32_t level) override;
    void SetPublisherJudge(std::shared_ptr<const platform::PublisherJudge> judge) override;

    // Checks the whole package before it writes anything; a stop asked for during that check
    // ends it with ERROR_INSTALL_USEREXIT. Once the properties are resolved, ends by telling the
    // observer the product they describe, whatever the result. An unsigned package that
    // setup.conf lets in is announced with a warning first. A request that sets a property no
    // package could name (IsRequestableName) is refused first: ERROR_INVALID_COMMAND_LINE.
    std::uint32_t InstallProduct(const platform::InstallRequest& request,
                                 platform::InstallObserver& observer) override;
    // A package it passes is kept open for the InstallProduct of the same file that follows, so
    // that a compressed one is not decompressed once more only to be scanned again.
    std::uint32_t VerifyPackage(const std::string& packagePath,
                                platform::InstallObserver& observer) override;
    // Takes over a package VerifyPackage passed, as InstallProduct does; takes no lock, since it
    // changes nothing.
    std::uint32_t InspectPackage(const platform::InstallRequest& request,
                                 platform::InstallObserver& observer,
                                 platform::PackageIdentity& identity) override;
    std::string LastErrorText() const override { return m_lastError; }
    // Products of an upgrade code in the order of their product codes.
    std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index,
                                      std::string& productCode) override;
    // Moves the product's files aside one by one, each move an advance the observer can answer
    // with a stop (and every file is then put back); deletes them once the last report has passed.
    // Files that another installed product also lists stay; folders go only when empty. A damaged
    // record (ProductDatabase) is left alone: ERROR_BAD_CONFIGURATION.
    // Like InstallProduct, it first finishes or undoes a removal that was cut short (the journal,
    // RemovalTransaction); when that was a removal of productCode, it is complete and 0.
    std::uint32_t ConfigureProductAbsent(const std::string& productCode,
                                         platform::InstallObserver& observer) override;
    // Keeps the install location: the folder the payload went to, as an absolute path.
    std::uint32_t GetProductInfo(const std::string& productCode, const std::string& property,
                                 std::string& value) override;

    std::optional<std::string> MessageText(std::uint32_t errorCode) const override;

    // The level SetInternalUI last recorded; this installer shows no interface of its own anyway.
    std::uint32_t InternalUiLevel() const { return m_uiLevel; }

private:
    // A package opened and scanned, and the settings it was checked under.
    struct Scanned {
        std::string path;
        std::unique_ptr<PackageFile> file;
        PackageContents contents;
        platform::SetupConfiguration settings;
    };

    std::uint32_t Install(const platform::InstallRequest& request,
                          platform::InstallObserver& observer, PropertyMap& properties);
    std::uint32_t Prepare(const platform::InstallRequest& request,
                          platform::InstallObserver& observer, Scanned& package,
                          PropertyMap& properties, std::string& folder);
    std::uint32_t OpenSigned(const std::string& packagePath, platform::InstallObserver& observer,
                             Scanned& scanned, bool announce);
    std::uint32_t CheckPublisher(PackageContents& contents,
                                 const platform::SetupConfiguration& settings,
                                 platform::InstallObserver& observer, bool announce);
    std::uint32_t ResumeRemoval(std::string& finishedProduct);
    const std::vector<ProductRecord>& RelatedProducts();
    KeepReading KeepReadingUnlessCancelled(platform::InstallObserver& observer);

    const std::string m_stateFolder;
    const std::shared_ptr<const platform::Processes> m_processes;
    std::uint32_t m_uiLevel = 0;
    std::shared_ptr<const platform::PublisherJudge> m_publishers;
    std::string m_lastError;
    std::optional<Scanned> m_verified;  // by the last VerifyPackage, until the next InstallProduct
    // The sound records as EnumRelatedProducts last read them, with the records folder's stamp
    // then (ProductDatabase::Stamp).
    struct RecordsRead {
        std::string stamp;
        std::vector<ProductRecord> records;
    };
    std::optional<RecordsRead> m_related;
    bool m_cancelled = false;  // the observer asked a long read to stop
};

}  // namespace packages
