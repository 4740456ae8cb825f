#include "ui/uninstall_prompt.h"

#include <string>

#include "logging/visible_text.h"
#include "ui/terminal_question.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

// A record's texts come from a package or from whoever edited the file, so none may drive the
// terminal or add a product of its own to the list.
std::string ProductLine(const InstalledProduct& product) {
    return "  " + VisibleText(product.name) + " " + VisibleText(product.version) + " (" +
           VisibleText(product.productCode) + ") in " + VisibleText(product.folder) + "\n";
}

}  // namespace

bool ConfirmRemoval(const std::vector<InstalledProduct>& products, int in, int out) {
    std::string listing = "This removes from this machine:\n";
    for (const InstalledProduct& product : products) listing += ProductLine(product);
    WriteAll(out, listing);
    return AskYesOrNo(in, out, products.size() == 1 ? "Remove it? [y/N] " : "Remove them? [y/N] ");
}

}  // namespace ui
