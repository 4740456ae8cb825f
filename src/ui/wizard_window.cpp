/*
 * Builds the wizard's window: a SetupWizard inside a CaptionFrame that draws its caption with the
 * wizard's colours and font, the icon for the side the title promises, and the title text. The two
 * are wired both ways: the wizard finishing dismisses the frame, and the frame's close request
 * interrupts the wizard.
 */
#include "ui/wizard_window.h"

#include <QApplication>
#include <QStyle>

#include "ui/caption_frame.h"
#include "ui/setup_wizard.h"

namespace ui {

void UseWizardStyle(QApplication& application) {
    application.setStyle(QStringLiteral("Fusion"));
    // This must follow setStyle, since the palette is taken from the style just set.
    application.setPalette(application.style()->standardPalette());
}

QIcon IconOf(WizardIcon icon) {
    switch (icon) {
        case WizardIcon::Host:
            return QIcon(QStringLiteral(":/icons/host.png"));
        case WizardIcon::Guest:
            return QIcon(QStringLiteral(":/icons/guest.png"));
        case WizardIcon::Setup:
            break;
    }
    return QIcon(QStringLiteral(":/icons/setup.png"));
}

WizardWindow::WizardWindow(platform::Platform platform) {
    const WizardTitle wizardTitle = WizardTitleOf(*platform.kernel);
    m_wizard = new SetupWizard(std::move(platform));
    const CaptionLook look{ColoursOf(m_wizard->palette()), m_wizard->font(),
                           IconOf(wizardTitle.icon), QString::fromStdString(wizardTitle.title)};
    m_frame = std::make_unique<CaptionFrame>(m_wizard, look);
    QObject::connect(m_wizard, &QDialog::finished, m_frame.get(), &CaptionFrame::Dismiss);
    QObject::connect(m_frame.get(), &CaptionFrame::closeRequested, m_wizard,
                     &SetupWizard::Interrupt);
}

WizardWindow::~WizardWindow() = default;

void WizardWindow::Show() {
    m_wizard->show();
    m_frame->show();
}

// The window counts as open while its frame is visible.
bool WizardWindow::Open() const {
    return m_frame->isVisible();
}

}  // namespace ui
