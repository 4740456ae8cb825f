// The wizard's tests run under one QApplication, on Qt's offscreen platform unless another is
// chosen, with the look the setup itself uses.
#include <gtest/gtest.h>
#include <QApplication>

#include "ui/wizard_window.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::UseWizardStyle(application);
    return RUN_ALL_TESTS();
}
