/*
 * Writes the licence text to out, then asks on a line of its own whether it is accepted;
 * AskYesOrNo reads and judges the answer.
 */
#include "ui/terminal_license_prompt.h"

#include <string>

#include "resources/license.h"
#include "ui/terminal_question.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

constexpr const char* kQuestion = "I accept the terms in the License Agreement [y/N] ";

}  // namespace

bool AskToAcceptLicense(int in, int out) {
    WriteAll(out, resources::LicenseText());
    return AskYesOrNo(in, out, std::string("\n") + kQuestion);
}

}  // namespace ui
