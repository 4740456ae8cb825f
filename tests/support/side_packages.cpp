/*
 * Builds one side's signed package and transform for a portal to serve, and asks the machine's
 * installer whether a product is present. WriteSidePackage writes the script as an executable file
 * in a payload folder of that side under scratch. It then packs that folder with a product
 * description that uses fixed codes and version 2.0.0 wherever the package leaves them empty.
 */
#include "support/side_packages.h"

#include <fstream>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "install/upgrade_codes.h"
#include "pack/package_writer.h"
#include "packages/package_installer.h"

using namespace install;

namespace fs = boost::filesystem;

void WriteSidePackage(const SidePackage& package, const fs::path& scratch, const fs::path& files,
                      const TestPublisher& publisher) {
    const bool host = package.side == "host";
    const fs::path payload = scratch / ("payload-" + package.side);
    fs::create_directories(payload);
    std::ofstream((payload / package.program).string()) << package.script;
    fs::permissions(payload / package.program, fs::owner_all | fs::group_read | fs::group_exe |
                                                   fs::others_read | fs::others_exe);
    // An empty value in the package selects the usual value for that side.
    const auto either = [](const std::string& chosen, const std::string& usual) {
        return chosen.empty() ? usual : chosen;
    };
    const pack::ProductDescription product{
        either(package.productCode, host ? "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}"
                                         : "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}"),
        either(package.upgradeCode, host ? HostUpgradeCodes[0] : GuestUpgradeCodes[0]),
        "Quarn " + package.side,
        either(package.version, "2.0.0"),
        {{"INSTALLDIR", package.installFolder.string()},
         {"SOURCELIST", "[INSTALLDIR]"},
         {"KxInstallOverwrite", "0"}}};
    // Both writers return an empty string on success, so any other text fails the test and is
    // shown in the failure.
    EXPECT_EQ(
        pack::WritePackage(payload.string(), product, (files / (package.side + ".msi")).string(),
                           pack::Compression::None, &publisher.Signer()),
        "");
    EXPECT_EQ(pack::WriteTransform({{"KxInstallOverwrite", "0"}},
                                   (files / (package.side + ".mst")).string()),
              "");
}

bool Installed(const std::string& upgradeCode) {
    std::string product;
    // A result of 0 for the first related product, index 0, counts as installed.
    return packages::PackageInstaller().EnumRelatedProducts(upgradeCode, 0, product) == 0;
}
