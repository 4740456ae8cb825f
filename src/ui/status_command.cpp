/*
 * Reports the installed products and the setup's side record, then sets the exit status by whether
 * the side named in the executable's file name is installed. RunStatusCommand reads the side
 * record and passes its entries to FindInstalledProducts with the product listing and processes.
 * It writes either text or JSON lines to outputFd. An empty optional product list means the
 * installer's records could not be read: the text says so, and the JSON status line gets an error
 * and an empty "installed" list. Damaged product records are shown but never count as installed.
 */
#include "ui/status_command.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/installed_products.h"
#include "logging/visible_text.h"
#include "portal/setup_file_name.h"
#include "resources/setup_version.h"
#include "ui/json_line.h"
#include "ui/terminal_text.h"

namespace ui {
namespace {

// Keys in the order they are written, so "type" leads every line.
using Json = nlohmann::ordered_json;
using Products = std::optional<std::vector<install::InstalledProduct>>;

// The order of the JSON "installed" list, host before guest. Other is not listed as a side of its
// own.
constexpr portal::Side kSides[] = {portal::Side::Host, portal::Side::Guest};

bool SideInstalled(const std::vector<install::InstalledProduct>& products, portal::Side side) {
    return std::any_of(
        products.begin(), products.end(), [side](const install::InstalledProduct& product) {
            // Side::Other matches any undamaged product. StatusText uses it to ask whether
            // anything is installed. An executable whose name yields Other gets Installed for
            // either side.
            return !product.damaged && (side == portal::Side::Other || product.side == side);
        });
}

std::vector<std::string> InstalledSides(const Products& products) {
    std::vector<std::string> sides;
    for (const portal::Side side : kSides) {
        if (products && SideInstalled(*products, side)) sides.push_back(portal::SideName(side));
    }
    return sides;
}

// An unknown answer, an empty optional, is printed as "unknown" rather than guessed as yes or no.
const char* YesNo(std::optional<bool> answer) {
    if (!answer) return "unknown";
    return *answer ? "yes" : "no";
}

// A record's texts come from a package or from whoever edited the file, so none may drive the
// terminal or start a line of its own.
std::string ProductText(const install::InstalledProduct& product) {
    if (product.damaged)
        return "Damaged installer record: " + logging::VisibleText(product.recordFile) + "\n";
    return "Quarn " + std::string(portal::SideName(product.side)) + ": " +
           logging::VisibleText(product.name) + ", version " +
           logging::VisibleText(product.version) + "\n" +
           "  Product code: " + logging::VisibleText(product.productCode) + "\n" +
           "  Folder: " + logging::VisibleText(product.folder) + "\n" +
           "  Running: " + YesNo(product.running) + "\n" +
           "  Enrolled: " + YesNo(product.enrolled) + "\n";
}

// What was read of the setup's record of the sides installed: its entries, or why it was ignored.
struct SidesRead {
    install::SideEntries entries;
    std::string damage;  // empty unless damaged
    std::string path;
};

SidesRead ReadSides(const install::SideRecord& record) {
    // The path is taken before reading so it can be named in the damage message.
    SidesRead read{{}, {}, record.Path()};
    // The damage text is kept only when Read reports Damaged; any other state clears whatever Read
    // left there.
    if (record.Read(read.entries, read.damage) != install::SideRecord::State::Damaged)
        read.damage.clear();
    return read;
}

std::string SidesText(const SidesRead& sides) {
    // Says nothing when the record is not damaged.
    if (sides.damage.empty()) return {};
    return "The setup's record of the sides installed, " + logging::VisibleText(sides.path) +
           ", is damaged (" + sides.damage + "); it is ignored.\n";
}

std::string StatusText(const Products& products, const SidesRead& sides) {
    // Unreadable records end the text at this one line, without the side record's damage.
    if (!products)
        return "The installer's records cannot be read, so what is installed is unknown.\n";
    std::string text = SidesText(sides);
    for (const install::InstalledProduct& product : *products) text += ProductText(product);
    // Damaged records alone do not count, so a machine with only those gets their lines followed
    // by this one.
    if (!SideInstalled(*products, portal::Side::Other)) {
        text += "No Quarn Remote Control product is installed on this machine.\n";
    }
    return text;
}

Json ProductJson(const install::InstalledProduct& product) {
    Json line{{"type", "product"}};
    if (product.damaged) {
        line["damaged"] = true;
        PutPath(line, "record", product.recordFile);
        return line;
    }
    line["side"] = portal::SideName(product.side);
    line["name"] = product.name;
    line["product_code"] = product.productCode;
    line["version"] = product.version;
    PutPath(line, "folder", product.folder);
    // A running state that is not known is written as JSON null.
    line["running"] = product.running ? Json(*product.running) : Json(nullptr);
    line["enrolled"] = product.enrolled;
    return line;
}

Json StatusJson(const Products& products, const SidesRead& sides) {
    Json status{{"type", "status"},
                {"version", resources::SetupVersion()},
                {"installed", InstalledSides(products)}};
    if (!products) status["error"] = "records unreadable";
    if (!sides.damage.empty()) status["side_record_damaged"] = true;
    return status;
}

std::string StatusJsonLines(const Products& products, const SidesRead& sides) {
    std::string lines;
    // Product lines come first and the status line always last, one per call even when records are
    // unreadable.
    if (products) {
        for (const install::InstalledProduct& product : *products)
            lines += JsonLine(ProductJson(product));
    }
    return lines + JsonLine(StatusJson(products, sides));
}

}  // namespace

int RunStatusCommand(bool json, const std::string& executablePath, int outputFd,
                     const platform::Platform& platform) {
    // Forwards the platform's listing and processes, with the side record at the machine's own
    // path.
    return RunStatusCommand(json, executablePath, outputFd, *platform.products, *platform.processes,
                            install::SideRecord::OfMachine(*platform.machinePaths));
}

// The side is the setup file name's side, not the looser side of the window's title: a script
// asks whether a run under this very name would find its product already there, and only side is
// what that run installs.
int RunStatusCommand(bool json, const std::string& executablePath, int outputFd,
                     const platform::ProductListing& records, const platform::Processes& processes,
                     const install::SideRecord& sideRecord) {
    const SidesRead sides = ReadSides(sideRecord);
    const Products products = install::FindInstalledProducts(records, processes, sides.entries);
    WriteAll(outputFd, json ? StatusJsonLines(products, sides) : StatusText(products, sides));
    // For example, a setup named for the guest side returns Installed only when an undamaged guest
    // product exists.
    const portal::Side side = portal::SetupFileName::FromPath(executablePath).side;
    return products && SideInstalled(*products, side) ? status_exit::Installed
                                                      : status_exit::NotInstalled;
}

}  // namespace ui
