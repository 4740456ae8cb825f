#include "packages/package_removal.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "packages/package_codes.h"
#include "packages/package_disk.h"
#include "packages/package_transaction.h"
#include "platform/package_installer_service.h"

namespace packages {
namespace {

bool IsRemovable(const std::string& path) {
    const OnDisk state = Inspect(path, false);
    return state == OnDisk::File || state == OnDisk::Other;
}

// For each file of the record, its place among the files moved aside; nullopt for one that stays:
// another product has it, it is not there, or it is listed twice.
struct Moves {
    std::vector<std::string> files;
    std::vector<std::optional<std::size_t>> planned;
    std::vector<std::string> owned;  // the record's files that no other product has, there or not
};

Moves PlanMoves(const RecordFiles& records, const ProductRecord& record) {
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(records, record.productCode);
    std::unordered_set<std::string> seen;
    Moves moves;
    for (const std::string& file : record.files) {
        if (shared.count(file) == 0) moves.owned.push_back(file);
        const bool moved = shared.count(file) == 0 && seen.insert(file).second && IsRemovable(file);
        moves.planned.push_back(moved ? std::optional(moves.files.size()) : std::nullopt);
        if (moved) moves.files.push_back(file);
    }
    return moves;
}

}  // namespace

std::uint32_t RemoveProduct(const ProductDatabase& database, const RecordFiles& records,
                            const ProductRecord& record, const RemovalJournal& journal,
                            platform::InstallObserver& observer, ProgramsInUse& programs) {
    // The record was judged as it was read; the disk may have changed since.
    if (HasLinkOnTheWay(record.installFolder, record.files) ||
        HasLinkOnTheWay(record.installFolder, record.folders)) {
        return ERROR_BAD_CONFIGURATION;
    }
    const Moves moves = PlanMoves(records, record);
    // A file that is no longer there may still be what a program runs, renamed aside by an
    // earlier installation.
    if (programs.EndAll(record.installFolder, moves.owned) != platform::ERROR_SUCCESS)
        return platform::ERROR_INSTALL_FAILURE;
    ProgressReporter progress(observer, record.files.size());
    if (!progress.Reset()) return platform::ERROR_INSTALL_USEREXIT;
    RemovalTransaction removal(journal);  // puts every moved file back unless committed
    if (!removal.Begin(record.productCode, moves.files, record.folders)) {
        return platform::ERROR_INSTALL_FAILURE;
    }
    for (const std::optional<std::size_t>& planned : moves.planned) {
        if (planned && !removal.MoveAside(*planned)) return platform::ERROR_INSTALL_FAILURE;
        if (!progress.Advance(1)) return platform::ERROR_INSTALL_USEREXIT;
    }
    if (!progress.Finish()) return platform::ERROR_INSTALL_USEREXIT;
    if (!removal.Commit()) return platform::ERROR_INSTALL_FAILURE;
    return removal.Finish(database) ? platform::ERROR_SUCCESS : platform::ERROR_INSTALL_FAILURE;
}

std::uint32_t ResumeInterruptedRemoval(const ProductDatabase& database,
                                       const RemovalJournal& journal,
                                       std::string& finishedProduct) {
    RemovalPlan plan;
    switch (journal.Read(plan)) {
        case RemovalJournal::State::None:
            return platform::ERROR_SUCCESS;
        case RemovalJournal::State::Damaged:
            return platform::ERROR_INSTALL_FAILURE;
        case RemovalJournal::State::Found:
            break;
    }
    if (!CompleteRemovalPlan(plan, &database) || !journal.Erase())
        return platform::ERROR_INSTALL_FAILURE;
    if (plan.committed) finishedProduct = plan.productCode;
    return platform::ERROR_SUCCESS;
}

}  // namespace packages
