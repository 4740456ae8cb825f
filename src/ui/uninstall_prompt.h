#pragma once

#include <vector>

#include "install/installed_products.h"

namespace ui {

// Lists on out the products --uninstall is about to remove and asks on one line of in whether to
// go on: "y" or "yes" confirms; any other answer, or the end of the input, declines.
// Threads: any one thread; in and out stay open and owned by the caller.
bool ConfirmRemoval(const std::vector<install::InstalledProduct>& products, int in, int out);

}  // namespace ui
