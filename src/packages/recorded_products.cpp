/*
 * Lists the installed products for the platform's product listing by turning each record file that
 * ProductDatabase finds in the state folder into a ListedProduct. A record that was not found
 * sound is still listed, marked damaged with its reason's text and the upgrade code it claims, so
 * an administrator can see it.
 */
#include "packages/recorded_products.h"

#include <utility>

#include "packages/package_database.h"

namespace packages {
namespace {

platform::ListedProduct Listed(const ProductDatabase::RecordFile& file) {
    platform::ListedProduct product;
    product.recordFile = file.fileName;
    // Anything but Found leaves the record's other fields empty; only the file name and the
    // claimed upgrade code are passed on.
    if (file.lookup != ProductDatabase::Lookup::Found) {
        product.damaged = true;
        product.damage = RecordDamageText(file.damage);
        product.claimedUpgradeCode = file.claimedUpgradeCode;
        return product;
    }
    product.productCode = file.record.productCode;
    product.upgradeCode = file.record.upgradeCode;
    product.name = file.record.productName;
    product.version = file.record.productVersion;
    product.folder = file.record.installFolder;
    return product;
}

}  // namespace

RecordedProducts::RecordedProducts(std::string stateFolder)
    : m_stateFolder(std::move(stateFolder)) {}

std::optional<std::vector<platform::ListedProduct>> RecordedProducts::Products() const {
    const auto files = ProductDatabase(m_stateFolder).Records();
    // A list that cannot be read at all is reported as nullopt, not as an empty list, which would
    // mean no product is recorded.
    if (!files) return std::nullopt;
    std::vector<platform::ListedProduct> products;
    products.reserve(files->size());
    for (const ProductDatabase::RecordFile& file : *files) products.push_back(Listed(file));
    return products;
}

}  // namespace packages
