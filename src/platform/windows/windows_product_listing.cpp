#include "platform/windows/windows_product_listing.h"

#include <cstdint>
#include <string>

#include <windows.h>
// clang-format off
#include <msi.h>
#include <msiquery.h>
// clang-format on

namespace platform {
namespace {

// A text msi.dll fills into a caller's buffer, asked again with a larger one while it does not fit;
// empty when there is none.
template <typename Fill>
std::string ReadText(Fill fill) {
    std::string buffer(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const UINT result = fill(buffer.data(), &size);
        if (result == ERROR_MORE_DATA) {
            buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
            continue;
        }
        if (result != ERROR_SUCCESS) return {};
        buffer.resize(size);
        return buffer;
    }
    return {};
}

std::string ProductInfo(const char* productCode, const char* property) {
    return ReadText([&](char* buffer, DWORD* size) {
        return MsiGetProductInfoA(productCode, property, buffer, size);
    });
}

// Closes an msi.dll handle with the scope.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle != 0) MsiCloseHandle(m_handle);
    }
    MSIHANDLE* Out() { return &m_handle; }
    MSIHANDLE Get() const { return m_handle; }

private:
    MSIHANDLE m_handle = 0;
};

// Read from the package the installer keeps of the product, opened as a database: unlike opening
// the product, that never looks for the product's source nor shows anything, and it touches no
// process-wide setting of the installer.
std::string UpgradeCodeOf(const char* productCode) {
    const std::string package = ProductInfo(productCode, INSTALLPROPERTY_LOCALPACKAGE);
    Handle database;
    Handle view;
    Handle record;
    if (package.empty() ||
        MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, database.Out()) != ERROR_SUCCESS ||
        MsiDatabaseOpenViewA(database.Get(),
                             "SELECT `Value` FROM `Property` WHERE `Property` = 'UpgradeCode'",
                             view.Out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.Get(), 0) != ERROR_SUCCESS ||
        MsiViewFetch(view.Get(), record.Out()) != ERROR_SUCCESS) {
        return {};
    }
    return ReadText([&](char* buffer, DWORD* size) {
        return MsiRecordGetStringA(record.Get(), 1, buffer, size);
    });
}

ListedProduct Listed(const char* productCode) {
    ListedProduct product;
    product.recordFile = productCode;
    product.productCode = productCode;
    product.upgradeCode = UpgradeCodeOf(productCode);
    product.name = ProductInfo(productCode, INSTALLPROPERTY_PRODUCTNAME);
    product.version = ProductInfo(productCode, INSTALLPROPERTY_VERSIONSTRING);
    product.folder = ProductInfo(productCode, INSTALLPROPERTY_INSTALLLOCATION);
    return product;
}

}  // namespace

std::optional<std::vector<ListedProduct>> WindowsProductListing::Products() const {
    try {
        std::vector<ListedProduct> products;
        for (DWORD index = 0;; ++index) {
            char productCode[39] = {};
            const UINT result = MsiEnumProductsA(index, productCode);
            if (result == ERROR_NO_MORE_ITEMS) return products;
            // A list cut short would pass for the machine's whole state.
            if (result != ERROR_SUCCESS) return std::nullopt;
            products.push_back(Listed(productCode));
        }
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform
