#include "install/installed_products.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "install/path_within.h"
#include "install/upgrade_codes.h"
#include "packages/package_transaction.h"
#include "platform/machine_paths.h"

namespace {

using platform::ProductDatabase;

InstallerKind SideOfUpgradeCode(const std::string& upgradeCode) {
    const auto among = [&](const auto& codes) {
        return std::find(codes.begin(), codes.end(), std::string_view(upgradeCode)) != codes.end();
    };
    if (among(HostUpgradeCodes)) return InstallerKind::Host;
    if (among(GuestUpgradeCodes)) return InstallerKind::Guest;
    return InstallerKind::Other;
}

// Results of reading a process's program.
constexpr std::uint32_t kAccessDenied = 5;

// A program another user runs (root's, seen without root) cannot be located and counts by its
// name alone: reading the state needs no root, and a running product called stopped would mislead
// more than a copy of its program elsewhere called the product's.
bool RunsFrom(const platform::Processes& processes, pid_t process, const std::string& folder) {
    std::string program;
    const std::uint32_t read = processes.ExecutablePath(process, program);
    return read == 0 ? IsWithin(program, folder) : read == kAccessDenied;
}

// A program renamed aside no longer goes by the side's name; where it runs from still tells.
bool RenamedProgramRuns(const platform::Processes& processes, InstallerKind side,
                        const std::string& folder) {
    const auto running = processes.FindRunningFrom(folder);
    return running && std::any_of(running->begin(), running->end(),
                                  [&](const platform::RunningProgram& program) {
                                      return IsSideProgram(program.program, side);
                                  });
}

std::optional<bool> ProgramRuns(const platform::Processes& processes, InstallerKind side,
                                const std::string& folder) {
    const auto found = processes.FindByExecutableName(SideProgram(side));
    if (!found) return std::nullopt;
    return std::any_of(found->begin(), found->end(),
                       [&](pid_t process) { return RunsFrom(processes, process, folder); }) ||
           RenamedProgramRuns(processes, side, folder);
}

bool Enrolled(const std::string& folder) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(folder) / "comprof.xml", error);
}

// The side whose record of the setup names exactly this product.
InstallerKind SideOfRecord(const platform::ProductRecord& record, const SideEntries& sides) {
    for (const InstallerKind side : {InstallerKind::Host, InstallerKind::Guest}) {
        const std::optional<SideEntry>& entry = sides.Of(side);
        if (entry && entry->productCode == record.productCode &&
            entry->upgradeCode == record.upgradeCode) {
            return side;
        }
    }
    return InstallerKind::Other;
}

// The tables win: an entry cannot make one side's earlier generation the other's.
InstallerKind SideOf(const platform::ProductRecord& record, const SideEntries& sides) {
    const InstallerKind side = SideOfUpgradeCode(record.upgradeCode);
    return side != InstallerKind::Other ? side : SideOfRecord(record, sides);
}

InstalledProduct Damaged(const ProductDatabase::RecordFile& file) {
    InstalledProduct product;
    product.damaged = true;
    product.recordFile = file.fileName;
    product.side = SideOfUpgradeCode(file.claimedUpgradeCode);
    product.damage = platform::RecordDamageText(file.damage);
    return product;
}

InstalledProduct Described(const ProductDatabase::RecordFile& file, InstallerKind side,
                           const platform::Processes& processes) {
    const platform::ProductRecord& record = file.record;
    InstalledProduct product;
    product.recordFile = file.fileName;
    product.side = side;
    product.name = record.productName;
    product.productCode = record.productCode;
    product.version = record.productVersion;
    product.folder = record.installFolder;
    product.running = ProgramRuns(processes, side, record.installFolder);
    product.enrolled = Enrolled(record.installFolder);
    return product;
}

}  // namespace

const char* SideProgram(InstallerKind side) {
    return side == InstallerKind::Host ? "qhstw32.exe" : "qgstw32.exe";
}

bool IsSideProgram(const std::string& program, InstallerKind side) {
    const std::size_t slash = program.rfind('/');
    const std::string name = program.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string folder =
        slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    return name == SideProgram(side) ||
           platform::IsHiddenSiblingOf(program, folder + SideProgram(side));
}

const char* SideProductName(InstallerKind side) {
    return side == InstallerKind::Host ? "Quarn Host" : "Quarn Guest";
}

std::optional<std::vector<InstalledProduct>> FindInstalledProducts(
    const ProductDatabase& records, const platform::Processes& processes,
    const SideEntries& sides) {
    const auto files = records.Records();
    if (!files) return std::nullopt;
    std::vector<InstalledProduct> products;
    for (const ProductDatabase::RecordFile& file : *files) {
        if (file.lookup != ProductDatabase::Lookup::Found) {
            products.push_back(Damaged(file));
            continue;
        }
        const InstallerKind side = SideOf(file.record, sides);
        if (side != InstallerKind::Other) products.push_back(Described(file, side, processes));
    }
    return products;
}

std::optional<std::vector<InstalledProduct>> InstalledProductsOfSide(
    InstallerKind side, const platform::Processes& processes) {
    auto products =
        FindInstalledProducts(platform::ProductDatabase(platform::InstallerStateFolder()),
                              processes, SideRecord::OfMachine().Entries());
    if (!products) return std::nullopt;
    std::erase_if(*products, [side](const InstalledProduct& product) {
        return product.damaged || (side != InstallerKind::Other && product.side != side);
    });
    return products;
}
