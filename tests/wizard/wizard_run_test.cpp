// Whole runs through the wizard, as a user clicks them, against a development portal: the engine,
// the downloads, the package installer and the desktop integration are all real. Screenshots of
// the window go to the folder QUARN_SCREENSHOTS names, when it is set.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <boost/filesystem/operations.hpp>

#include "install/upgrade_codes.h"
#include "support/dev_portal.h"
#include "support/kernel_with.h"
#include "support/sandbox.h"
#include "support/side_packages.h"
#include "ui/caption_frame.h"
#include "ui/exit_status.h"
#include "ui/license_page.h"
#include "ui/log_view.h"
#include "ui/progress_page.h"
#include "ui/setup_wizard.h"
#include "ui/wizard_window.h"
#include "url_catcher.h"

namespace fs = boost::filesystem;
using namespace install;
using namespace ui;

namespace {

// Configuration code the portal's host table is keyed on in SetUp; HostName puts it third in the
// setup's file name, so host runs fetch this entry.
const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
// Milliseconds allowed for any wait on the run, so a run that hangs fails an assert instead of
// blocking the suite.
constexpr int kRunLimitMs = 60000;

// Each test gets its own sandbox home, a development portal serving the side packages, and a
// wizard window opened under a chosen setup file name. Members are built in declaration order: pki
// lives under the sandbox root and publisher signs with pki, so that order must stay.
class WizardRun : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.UseOwnHome();
        PortalData data;
        data.hosts[kCode] = {"enrol-1", "/files/host.msi", "/files/host.mst"};
        portal = std::make_unique<DevPortal>(pki, data);
        // side is a const char*, so it is compared through std::string to match by content rather
        // than by pointer; only "host" gets the host executable name, and each side installs under
        // opt/quarn/<side> in the sandbox machine.
        for (const char* side : {"host", "guest"}) {
            WriteSidePackage({side, side == std::string("host") ? "qhstw32.exe" : "qgstw32.exe",
                              "#!/bin/sh\n", sandbox.Machine() / "opt/quarn" / side},
                             sandbox.Root(), portal->FilesFolder(), publisher);
        }
    }

    void Open(const std::string& setupFileName) {
        // The wizard reads its own executable's name to pick host or guest mode. The lambda
        // captures the name by value because it is called after Open returns.
        kernel->executablePath = [setupFileName] { return "/root/" + setupFileName + ".exe"; };
        window = std::make_unique<WizardWindow>(PlatformWith(kernel));
        window->Show();
        // A fatal assert in a helper returns only from the helper, so a window that never shows
        // still lets the calling test go on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window->Frame()));
    }

    // Accepts the licence and moves on to the progress page, which starts the run.
    void AcceptAndStart() {
        // Next stays disabled until the accept box is checked; the assert confirms that the click
        // pair reached the progress page.
        QTest::mouseClick(&Wizard().License().AcceptBox(), Qt::LeftButton);
        QTest::mouseClick(&Button(QWizard::NextButton), Qt::LeftButton);
        ASSERT_EQ(Wizard().currentPage(), &Progress());
    }

    // Polls the progress page until the run ends; false means the limit ran out first.
    bool WaitForEnd() {
        return QTest::qWaitFor([this] { return Progress().RunEnded(); }, kRunLimitMs);
    }

    void Screenshot(const std::string& name) {
        const char* folder = std::getenv("QUARN_SCREENSHOTS");
        // Without the variable, or with it empty, no screenshot is taken.
        if (folder == nullptr || *folder == '\0') return;
        // Pending events are handled first so the grab shows the latest log and button state.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->Frame().grab().save(
            QString::fromStdString(std::string(folder) + "/" + name + ".png")));
    }

    SetupWizard& Wizard() { return window->Wizard(); }
    ProgressPage& Progress() { return Wizard().Progress(); }
    QString LogText() { return Progress().Log().toPlainText(); }
    QAbstractButton& Button(QWizard::WizardButton which) { return *Wizard().button(which); }

    // State of a finished run, successful or cancelled: Finish is visible and enabled, Next and
    // Back are hidden, and Cancel is disabled.
    void ExpectOnlyFinishIsLeft() {
        EXPECT_TRUE(Button(QWizard::FinishButton).isVisible());
        EXPECT_TRUE(Button(QWizard::FinishButton).isEnabled());
        EXPECT_FALSE(Button(QWizard::NextButton).isVisible());
        EXPECT_FALSE(Button(QWizard::BackButton).isVisible());
        EXPECT_FALSE(Button(QWizard::CancelButton).isEnabled());
    }

    // Host setups are named "host,<address>,<code>" and guest setups "guest,<address>"; Open
    // appends ".exe".
    std::string HostName() const { return "host," + portal->Address() + "," + kCode; }
    std::string GuestName() const { return "guest," + portal->Address(); }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::unique_ptr<DevPortal> portal;
    // Shared with the platform handed to each window, so Open can change executablePath before
    // creating the window.
    std::shared_ptr<KernelWith> kernel = std::make_shared<KernelWith>();
    std::unique_ptr<WizardWindow> window;
};

TEST_F(WizardRun, AGuestRunShowsItsLinesAndTheNoticeWhoseLinkOpensThePortal) {
    // Registered before the window opens and unregistered by its destructor at the end of the
    // test, so the link click below reaches it and not the desktop.
    UrlCatcher browser;
    Open(GuestName());
    Screenshot("wizard-guest-license");
    AcceptAndStart();
    // While the run is going, Next is disabled and Finish and Back are hidden.
    EXPECT_FALSE(Button(QWizard::NextButton).isEnabled());
    EXPECT_FALSE(Button(QWizard::FinishButton).isVisible());
    EXPECT_FALSE(Button(QWizard::BackButton).isVisible());

    // On a timeout the log is printed to show where the run stopped.
    ASSERT_TRUE(WaitForEnd()) << LogText().toStdString();

    Screenshot("wizard-guest-progress");
    // Exact match: any change to a step's wording, or to the order of steps, breaks this check.
    EXPECT_EQ(LogText().toStdString(),
              "Initializing...\nCreating temporary folder...\nGetting configuration...\nOK\n"
              "Downloading msi file...\nOK\nDownloading mst file...\nOK\nInstalling...\nOK\n"
              "Updating configuration...\nOK\nRegistering URI scheme...\nOK\n"
              "\nThe Guest (Support Console) is installed. Open My Devices in the Portal and "
              "connect to the device.\n");
    ExpectOnlyFinishIsLeft();

    LogView& log = Progress().Log();
    // The link text is located in the log document; the cursor moves three characters into it, and
    // the click lands two pixels right of that character's centre, well inside the link.
    QTextCursor label = log.document()->find(QStringLiteral("My Devices"));
    ASSERT_FALSE(label.isNull());
    label.setPosition(label.selectionStart() + 3);
    log.ensureCursorVisible();
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {},
                      log.cursorRect(label).center() + QPoint(2, 0));
    // Exactly one address opened: the portal's /portal/ page.
    EXPECT_EQ(browser.opened, QStringList(QString::fromStdString(portal->Url("/portal/"))));

    QTest::mouseClick(&Button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_FALSE(window->Open());
    EXPECT_EQ(Wizard().ExitStatus(), exit_status::Succeeded);
    // The guest product shows as installed under its first upgrade code, and the run left nothing
    // in the temporary folder.
    EXPECT_TRUE(Installed(GuestUpgradeCodes[0]));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

TEST_F(WizardRun, AHostRunInstallsAndEndsWithFinish) {
    Open(HostName());
    Screenshot("wizard-host-license");
    AcceptAndStart();

    ASSERT_TRUE(WaitForEnd()) << LogText().toStdString();

    Screenshot("wizard-host-progress");
    EXPECT_TRUE(LogText().contains(QStringLiteral("Starting Host... \nOK\n")))
        << LogText().toStdString();
    // Only guest runs end with the My Devices notice.
    EXPECT_FALSE(LogText().contains(QStringLiteral("My Devices")));
    ExpectOnlyFinishIsLeft();
    QTest::mouseClick(&Button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_FALSE(window->Open());
    EXPECT_EQ(Wizard().ExitStatus(), exit_status::Succeeded);
    EXPECT_TRUE(Installed(HostUpgradeCodes[0]));
}

TEST_F(WizardRun, CancelDuringADownloadWaitsForTheRunThenOffersOnlyFinish) {
    // The stalled file download keeps the run inside "Downloading msi file..." long enough for
    // Cancel to land mid-download.
    portal->SetFaults({.files = {"stall"}});
    Open(HostName());
    AcceptAndStart();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return LogText().contains(QStringLiteral("Downloading msi file...")); },
        kRunLimitMs));

    QTest::mouseClick(&Button(QWizard::CancelButton), Qt::LeftButton);

    // Cancel disables at once, but the window stays open until the run winds down.
    EXPECT_FALSE(Button(QWizard::CancelButton).isEnabled());
    EXPECT_TRUE(window->Open());
    ASSERT_TRUE(WaitForEnd()) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(QStringLiteral("Cancelling...\n")));
    ExpectOnlyFinishIsLeft();
    QTest::keyClick(&Wizard(), Qt::Key_Escape);  // Cancel is gone: nothing happens
    EXPECT_TRUE(window->Open());
    QTest::mouseClick(&Button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_FALSE(window->Open());
    // A cancelled run installs nothing and still empties the temporary folder.
    EXPECT_EQ(Wizard().ExitStatus(), exit_status::Cancelled);
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

}  // namespace
