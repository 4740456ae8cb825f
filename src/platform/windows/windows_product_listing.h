#pragma once

#include <optional>
#include <vector>

#include "platform/product_listing.h"

namespace platform {

// The products the Windows Installer has installed for the machine, as msi.dll lists them. The
// installer's records are its own and are never damaged in the listing's sense: a product whose
// facts cannot be read is listed with what could be read. A product's upgrade code is read from
// the package the installer keeps of the product (its Property table), since the installer maps
// upgrade codes to products only the other way round.
// Threads: callable from any thread; reads only.
class WindowsProductListing final : public ProductListing {
public:
    std::optional<std::vector<ListedProduct>> Products() const override;
};

}  // namespace platform
