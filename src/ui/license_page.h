#pragma once

#include <QWizardPage>

class QCheckBox;
class QTextBrowser;

namespace ui {

// The wizard's first page: the licence agreement and the box that accepts it. Next is available
// exactly while the box is ticked; the run starts only on the next page.
class LicensePage : public QWizardPage {
public:
    explicit LicensePage(QWidget* parent = nullptr);

    bool isComplete() const override;

    QCheckBox& AcceptBox() { return *m_accept; }
    QTextBrowser& View() { return *m_view; }

private:
    QTextBrowser* m_view;
    QCheckBox* m_accept;
};

}  // namespace ui
