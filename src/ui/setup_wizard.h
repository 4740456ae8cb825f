#pragma once

#include <QWizard>

#include "platform/platform.h"

namespace ui {

class LicensePage;
class ProgressPage;

// The two pages in their order, the licence first. Back never shows; while the run goes on the
// page offers Next (unavailable) and Cancel, and once it has ended only Finish. Cancel before the
// run closes the wizard; during the run it asks the engine to stop and the wizard waits for the
// run to end, so nothing is left half done.
class SetupWizard : public QWizard {
public:
    explicit SetupWizard(platform::Platform platform, QWidget* parent = nullptr);

    // Cancel, Escape, and a request to close the window.
    void reject() override;
    // A request from outside the window (an interrupt signal): closes an ended run as Finish would,
    // and otherwise acts as Cancel.
    void Interrupt();

    // What the process tells whoever started it, once the wizard has closed.
    int ExitStatus() const;

    LicensePage& License() const { return *m_license; }
    ProgressPage& Progress() const { return *m_progress; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowFinish();

    LicensePage* m_license;
    ProgressPage* m_progress;
};

}  // namespace ui
