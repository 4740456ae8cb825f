#pragma once

#include <cstdint>

#include "platform/package_database.h"
#include "platform/package_progress.h"

namespace platform {

// Takes an installed product off the machine as its record lists it: each file moved aside with a
// progress report that a cancel can answer (and then every one is put back), all of them deleted
// once the record is gone. Files that another installed product lists stay; folders go only when
// empty. 0, ERROR_INSTALL_USEREXIT or ERROR_INSTALL_FAILURE.
std::uint32_t RemoveProduct(const ProductDatabase& database, const ProductRecord& record,
                            const UiTarget& ui);

}  // namespace platform
