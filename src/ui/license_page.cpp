#include "ui/license_page.h"

#include <QCheckBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "resources/license.h"
#include "ui/license_rich_text.h"
#include "ui/system_colours.h"

namespace ui {

LicensePage::LicensePage(QWidget* parent)
    : QWizardPage(parent),
      m_view(new QTextBrowser(this)),
      m_accept(
          new QCheckBox(QStringLiteral("I &accept the terms in the License Agreement"), this)) {
    m_view->setOpenLinks(false);
    m_view->setUndoRedoEnabled(false);
    // Selectable with the mouse for copying, but without a caret: nothing here can be edited.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UseMenuBackground(*m_view, ColoursOf(palette()));
    m_view->setHtml(LicenseRichText(resources::LicenseText()));
    // Reached with its mnemonic or the mouse, never by tabbing past the agreement.
    m_accept->setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_accept);
    connect(m_accept, &QCheckBox::toggled, this, &QWizardPage::completeChanged);
}

bool LicensePage::isComplete() const {
    return m_accept->isChecked();
}

}  // namespace ui
