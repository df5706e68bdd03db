#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the desktop's URL handlers while it lives, so that no browser
// or program is started, and records every address the program hands over.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

    void install()
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    static constexpr const char *kSchemes[]
        = {"http", "https", "file", "smb", "ftp", "plantrix", "mailto"};
};
