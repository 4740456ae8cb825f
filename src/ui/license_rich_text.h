#pragma once

#include <string_view>

#include <QString>

namespace ui {

// The licence agreement as Qt rich text: its first line as the title, each "N. Heading" line in
// bold, and every paragraph's lines joined so that the view wraps them to its width. Kept in one
// plain wording that the terminal shows as it is, so the two front-ends never disagree.
QString LicenseRichText(std::string_view plainText);

}  // namespace ui
