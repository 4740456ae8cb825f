/*
 * Lists the host and guest products that the package installer's records hold, with what the
 * machine shows of each. FindInstalledProducts walks the records in order. It keeps a damaged
 * record with only its file, damage and claimed side. It gives a sound record a side by the
 * upgrade code tables, or else by the setup's side record, and drops records of neither side. For
 * each sound record it kept, it asks whether the side's program runs from the product's folder and
 * whether that folder holds the profile. InstalledProductsOfSide reads the side record from the
 * machine's state folder and then filters that list.
 */
#include "install/installed_products.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "install/path_within.h"
#include "install/upgrade_codes.h"
#include "platform/path_separators.h"
#include "platform/set_aside_name.h"

namespace install {

namespace {

using platform::ListedProduct;

// Host tables are searched before guest ones, so a code found in both counts as Host; entries are
// compared with upgradeCode by content, through string_view.
portal::Side SideOfUpgradeCode(const std::string& upgradeCode) {
    const auto among = [&](const auto& codes) {
        return std::find(codes.begin(), codes.end(), std::string_view(upgradeCode)) != codes.end();
    };
    if (among(HostUpgradeCodes)) return portal::Side::Host;
    if (among(GuestUpgradeCodes)) return portal::Side::Guest;
    return portal::Side::Other;
}

// Results of reading a process's program.
constexpr std::uint32_t kAccessDenied = 5;

// A program another user runs (root's, seen without root) cannot be located and counts by its
// name alone: reading the state needs no root, and a running product called stopped would mislead
// more than a copy of its program elsewhere called the product's.
bool RunsFrom(const platform::Processes& processes, platform::ProcessId process,
              const std::string& folder) {
    std::string program;
    // read is 0 when the path was read; then the program counts only if it lies in folder. Access
    // denied counts as running, and any other failure as not running. Example: qgstw32.exe read at
    // C:\Other\qgstw32.exe does not count when folder is C:\Guest.
    const std::uint32_t read = processes.ExecutablePath(process, program);
    return read == 0 ? IsWithin(program, folder) : read == kAccessDenied;
}

// A program renamed aside no longer goes by the side's name; where it runs from still tells.
bool RenamedProgramRuns(const platform::Processes& processes, portal::Side side,
                        const std::string& folder) {
    // A nullopt from FindRunningFrom reads as no renamed program running.
    const auto running = processes.FindRunningFrom(folder);
    return running && std::any_of(running->begin(), running->end(),
                                  [&](const platform::RunningProgram& program) {
                                      return IsSideProgram(program.program, side);
                                  });
}

std::optional<bool> ProgramRuns(const platform::Processes& processes, portal::Side side,
                                const std::string& folder) {
    const auto found = processes.FindByExecutableName(SideProgram(side));
    // Processes that cannot be listed make the answer unknown. An empty list still goes on to the
    // renamed-program check, since a renamed copy is not found by its name.
    if (!found) return std::nullopt;
    return std::any_of(
               found->begin(), found->end(),
               [&](platform::ProcessId process) { return RunsFrom(processes, process, folder); }) ||
           RenamedProgramRuns(processes, side, folder);
}

bool Enrolled(const std::string& folder) {
    // The error_code overload keeps an unreadable folder from throwing; such a folder reads as not
    // enrolled.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(folder) / "comprof.xml", error);
}

// The side whose record of the setup names exactly this product.
portal::Side SideOfRecord(const ListedProduct& record, const SideEntries& sides) {
    for (const portal::Side side : {portal::Side::Host, portal::Side::Guest}) {
        const std::optional<SideEntry>& entry = sides.Of(side);
        // Both codes are compared as plain strings, so they must be spelled alike; Host is tried
        // first.
        if (entry && entry->productCode == record.productCode &&
            entry->upgradeCode == record.upgradeCode) {
            return side;
        }
    }
    return portal::Side::Other;
}

// The tables win: an entry cannot make one side's earlier generation the other's.
portal::Side SideOf(const ListedProduct& record, const SideEntries& sides) {
    const portal::Side side = SideOfUpgradeCode(record.upgradeCode);
    return side != portal::Side::Other ? side : SideOfRecord(record, sides);
}

InstalledProduct Damaged(const ListedProduct& record) {
    InstalledProduct product;
    product.damaged = true;
    product.recordFile = record.recordFile;
    // Only the tables can place a damaged record: the side record is never asked, and name, codes,
    // folder and running stay empty.
    product.side = SideOfUpgradeCode(record.claimedUpgradeCode);
    product.damage = record.damage;
    return product;
}

InstalledProduct Described(const ListedProduct& record, portal::Side side,
                           const platform::Processes& processes) {
    InstalledProduct product;
    product.recordFile = record.recordFile;
    product.side = side;
    product.name = record.name;
    product.productCode = record.productCode;
    product.version = record.version;
    product.folder = record.folder;
    product.running = ProgramRuns(processes, side, record.folder);
    product.enrolled = Enrolled(record.folder);
    return product;
}

}  // namespace

const char* SideProgram(portal::Side side) {
    // Any side other than Host, Other included, yields the guest program.
    return side == portal::Side::Host ? "qhstw32.exe" : "qgstw32.exe";
}

bool IsSideProgram(const std::string& program, portal::Side side) {
    const std::size_t slash = program.find_last_of(platform::kPathSeparators);
    // With no separator, the whole string is the name and folder is empty, so the hidden-sibling
    // test is given the bare program name.
    const std::string name = program.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string folder =
        slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    return name == SideProgram(side) ||
           platform::IsHiddenSiblingOf(program, folder + SideProgram(side));
}

const char* SideProductName(portal::Side side) {
    return side == portal::Side::Host ? "Quarn Host" : "Quarn Guest";
}

std::optional<std::vector<InstalledProduct>> FindInstalledProducts(
    const platform::ProductListing& records, const platform::Processes& processes,
    const SideEntries& sides) {
    const auto listed = records.Products();
    if (!listed) return std::nullopt;
    std::vector<InstalledProduct> products;
    for (const ListedProduct& record : *listed) {
        if (record.damaged) {
            products.push_back(Damaged(record));
            continue;
        }
        const portal::Side side = SideOf(record, sides);
        // Records of Other are dropped only here; damaged ones were kept above, whatever side they
        // claim.
        if (side != portal::Side::Other) products.push_back(Described(record, side, processes));
    }
    return products;
}

std::optional<std::vector<InstalledProduct>> InstalledProductsOfSide(
    portal::Side side, const platform::ProductListing& records,
    const platform::Processes& processes, const platform::MachinePaths& paths) {
    auto products =
        FindInstalledProducts(records, processes, SideRecord::OfMachine(paths).Entries());
    if (!products) return std::nullopt;
    // Damaged entries go even when side is Other, so the result holds only sound products.
    std::erase_if(*products, [side](const InstalledProduct& product) {
        return product.damaged || (side != portal::Side::Other && product.side != side);
    });
    return products;
}

}  // namespace install
