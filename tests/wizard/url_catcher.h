#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include "qt_printers.h"

// Stands in for the desktop's browser: records every address the setup asks the desktop to open,
// for the schemes it is made with.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(QStringList schemes = {QStringLiteral("https"), QStringLiteral("http")})
        : m_schemes(std::move(schemes)) {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override {
        for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
    }

    QStringList opened;

public Q_SLOTS:
    void Open(const QUrl& url) { opened << url.toString(); }

private:
    QStringList m_schemes;
};
