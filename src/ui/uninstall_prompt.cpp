#include "ui/uninstall_prompt.h"

#include <string>

#include "logging/visible_text.h"
#include "ui/terminal_question.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

// A record's texts come from a package or from whoever edited the file, so none may drive the
// terminal or add a product of its own to the list.
std::string ProductLine(const install::InstalledProduct& product) {
    return "  " + logging::VisibleText(product.name) + " " + logging::VisibleText(product.version) +
           " (" + logging::VisibleText(product.productCode) + ") in " +
           logging::VisibleText(product.folder) + "\n";
}

}  // namespace

bool ConfirmRemoval(const std::vector<install::InstalledProduct>& products, int in, int out) {
    std::string listing = "This removes from this machine:\n";
    for (const install::InstalledProduct& product : products) listing += ProductLine(product);
    WriteAll(out, listing);
    return AskYesOrNo(in, out, products.size() == 1 ? "Remove it? [y/N] " : "Remove them? [y/N] ");
}

}  // namespace ui
