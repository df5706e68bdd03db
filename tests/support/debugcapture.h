#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines written while it lives and passes every message on
// to the handler installed before it (so QTest::ignoreMessage still works).
class DebugCapture
{
public:
    DebugCapture()
    {
        collected().clear();
        previous() = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture() { qInstallMessageHandler(previous()); }

    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QStringList lines() const { return collected(); }
    bool contains(const QString &line) const { return collected().contains(line); }

private:
    static QStringList &collected()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtDebugMsg)
            collected().append(text);
        if (previous())
            previous()(type, context, text);
    }
};
