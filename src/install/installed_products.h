#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/side_record.h"
#include "platform/machine_paths.h"
#include "platform/processes.h"
#include "platform/product_listing.h"
#include "portal/side.h"

namespace install {

// One Quarn product the installer's records hold, with what the machine shows of it.
struct InstalledProduct {
    // A record that cannot be taken at its word: only its file name is known, and why it is
    // damaged, not even whether it is Quarn's. Nothing of it is ever removed.
    bool damaged = false;
    std::string recordFile;
    // Host or Guest, by the record's upgrade code; for a damaged record, the side whose upgrade
    // code it claims, when it got as far as naming one, and Other otherwise.
    portal::Side side = portal::Side::Other;
    std::string damage;  // why a damaged record is, in an administrator's words
    std::string name;
    std::string productCode;
    std::string version;
    std::string folder;
    // Whether the side's program runs; nullopt when the machine's processes cannot be listed.
    std::optional<bool> running;
    // Whether the product's folder holds its connection profile, comprof.xml. Only the file's
    // presence is looked at: it holds the enrolment key, which nothing here may read.
    bool enrolled = false;
};

// The program a side's product runs: qhstw32.exe for a host, qgstw32.exe for a guest.
const char* SideProgram(portal::Side side);
// Whether program, the path of a running process's file, is the side's program: named so, or named
// as the installer renames a file it replaces or removes while the file is in use
// (".qhstw32.exe.quarn-<hex>"), which a program that ran on through an earlier upgrade goes by.
bool IsSideProgram(const std::string& program, portal::Side side);
// How the setup speaks of a side's product, whatever its package calls it: "Quarn Host" or
// "Quarn Guest".
const char* SideProductName(portal::Side side);

// The Quarn products of the records, damaged records included, in the records' order. A product is
// a side's by its upgrade code, one of the side's generations, or else by sides, the setup's record
// of what it installed for each side (SideRecord), whose entry must name exactly its product and
// upgrade codes; any other record belongs to another product and is left out. nullopt when the
// records cannot be listed. Reads only: takes no lock and needs no root.
std::optional<std::vector<InstalledProduct>> FindInstalledProducts(
    const platform::ProductListing& records, const platform::Processes& processes,
    const SideEntries& sides = {});

// The machine's sound products of side (Other: of both), as --status and --uninstall see them:
// the installer's records and the setup's side record in the machine's state folder, as paths
// name it. nullopt when the records cannot be listed.
std::optional<std::vector<InstalledProduct>> InstalledProductsOfSide(
    portal::Side side, const platform::ProductListing& records,
    const platform::Processes& processes, const platform::MachinePaths& paths);

}  // namespace install
