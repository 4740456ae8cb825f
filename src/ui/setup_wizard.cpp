#include "ui/setup_wizard.h"

#include <QAbstractButton>

#include "ui/exit_status.h"
#include "ui/license_page.h"
#include "ui/progress_page.h"

namespace ui {

SetupWizard::SetupWizard(platform::Platform platform, QWidget* parent)
    : QWizard(parent),
      m_license(new LicensePage(this)),
      m_progress(new ProgressPage(std::move(platform), this)) {
    setWizardStyle(QWizard::ClassicStyle);
    // Next stays in view on the last page, unavailable, until the run's end brings Finish.
    setOption(QWizard::HaveNextButtonOnLastPage);
    setButtonLayout({QWizard::Stretch, QWizard::NextButton, QWizard::CancelButton});
    addPage(m_license);
    addPage(m_progress);
    connect(m_progress, &ProgressPage::RunFinished, this, &SetupWizard::ShowFinish);
}

void SetupWizard::reject() {
    if (m_progress->RunEnded()) return;  // only Finish is left
    if (m_progress->RequestCancel()) {
        button(QWizard::CancelButton)->setEnabled(false);
        return;
    }
    QWizard::reject();
}

void SetupWizard::Interrupt() {
    if (m_progress->RunEnded()) {
        accept();
    } else {
        reject();
    }
}

int SetupWizard::ExitStatus() const {
    if (!m_progress->RunEnded()) return exit_status::LicenseDeclined;
    const engine::RunOutcome outcome = m_progress->Outcome();
    return exit_status::OfRun(outcome.succeeded, outcome.cancelled);
}

// The ruler between the pages and the buttons is a decoration the flat look does without. QWizard
// makes it a bare QWidget beside the buttons and the page area, the only one there that holds
// nothing; it exists once the wizard is laid out for showing.
void SetupWizard::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    for (QWidget* area : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        for (QWidget* part : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (part->metaObject() == &QWidget::staticMetaObject && part->children().isEmpty())
                part->hide();
        }
    }
}

void SetupWizard::ShowFinish() {
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    button(QWizard::CancelButton)->setEnabled(false);
}

}  // namespace ui
