#include "ui/setup_wizard.h"

#include <QAbstractButton>
#include <QFrame>

#include "ui/exit_status.h"
#include "ui/license_page.h"
#include "ui/progress_page.h"
#include "ui/run_outcome.h"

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
    return RunSucceeded(m_progress->Shown()) ? exit_status::Succeeded : exit_status::Failed;
}

// The ruler between the pages and the buttons is a decoration the flat look does without.
void SetupWizard::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    for (QFrame* frame : findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine) frame->hide();
    }
}

void SetupWizard::ShowFinish() {
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    button(QWizard::CancelButton)->setEnabled(false);
}

}  // namespace ui
