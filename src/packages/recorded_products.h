#pragma once

#include <string>

#include "platform/product_listing.h"

namespace packages {

// The installed products as the package installer's records in stateFolder hold them
// (ProductDatabase), damaged records included.
// Threads: stateless apart from its folder; callable from any thread.
class RecordedProducts : public platform::ProductListing {
public:
    explicit RecordedProducts(std::string stateFolder);

    std::optional<std::vector<platform::ListedProduct>> Products() const override;

private:
    const std::string m_stateFolder;
};

}  // namespace packages
