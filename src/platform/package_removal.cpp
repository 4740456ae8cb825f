/*
 * Removes a product as its record lists it, skipping any file that another product's record lists.
 * Each file is moved aside through a RemovalTransaction with one progress step per file, and the
 * record is deleted before the transaction is finished. Empty folders go last.
 */
#include "platform/package_removal.h"

#include <string>
#include <unordered_set>

#include "platform/installer_service.h"
#include "platform/package_disk.h"
#include "platform/package_transaction.h"

namespace platform {
namespace {

bool IsRemovable(const std::string& path) {
    // Links are not followed, so a link is moved itself; missing paths and folders are skipped.
    const OnDisk state = Inspect(path, false);
    return state == OnDisk::File || state == OnDisk::Other;
}

}  // namespace

std::uint32_t RemoveProduct(const ProductDatabase& database, const ProductRecord& record,
                            const UiTarget& ui) {
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(database, record.productCode);
    ProgressReporter progress(ui, record.files.size());
    if (!progress.Reset()) return ERROR_INSTALL_USEREXIT;
    RemovalTransaction removal;  // puts every moved file back unless finished
    for (const std::string& file : record.files) {
        if (shared.count(file) == 0 && IsRemovable(file) && !removal.MoveAside(file)) {
            return ERROR_INSTALL_FAILURE;
        }
        if (!progress.Advance(1)) return ERROR_INSTALL_USEREXIT;
    }
    if (!progress.Finish()) return ERROR_INSTALL_USEREXIT;
    // A failure here returns before Finish, so the transaction puts every moved file back.
    if (!database.Remove(record.productCode)) return ERROR_INSTALL_FAILURE;
    removal.Finish();
    RemoveEmptyFolders(record.folders, {});
    return ERROR_SUCCESS;
}

}  // namespace platform
