#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real shop-sandbox program, started on an ephemeral loopback port with
// a database in a temporary folder. Its standard output and error go to
// files in that folder, so a busy sandbox never blocks on a full pipe while
// the test is not reading.
class SandboxProcess
{
public:
    SandboxProcess();
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    static QString programPath();

    // Starts the program with "--port 0 --db <database>" and `arguments`,
    // and waits until it prints its address. False (with the reason in
    // errorText) when it does not come up.
    bool start(const QStringList &arguments = {});
    // SIGKILL: the process gets no chance to tidy up.
    void kill();
    // SIGTERM, then waits for a clean exit.
    bool stop();
    bool isRunning() const;
    // The operating system's id of the running program; 0 when none runs.
    qint64 processId() const { return mProcess ? mProcess->processId() : 0; }

    QString databasePath() const;
    // "http://127.0.0.1:<port>"
    QString origin() const { return mOrigin; }
    int port() const { return mPort; }
    // origin() + "/api", the storefront's base URL.
    QString baseUrl() const { return mOrigin + QStringLiteral("/api"); }
    QString errorText() const { return mError; }

    // Everything the program wrote to standard error in its current run.
    QByteArray log() const;
    // Log lines of the current run that start with `prefix`.
    int loggedRequests(const QByteArray &prefix) const;

private:
    QTemporaryDir mFolder;
    std::unique_ptr<QProcess> mProcess;
    QString mOrigin;
    int mPort = 0;
    QString mError;
    int mRun = 0;
};

// One answer of the sandbox as a plain HTTP client sees it.
struct HttpAnswer
{
    int status = 0; // 0: no answer at all
    QByteArray body;
    QByteArray contentType;
    QByteArray contentDisposition;

    QJsonObject json() const;
    int code() const;
    QString message() const;
    QJsonValue data() const;
};

// A blocking HTTP client for the sandbox's addresses (cpp-httplib), usable
// from any thread; one instance per thread.
class SandboxClient
{
public:
    explicit SandboxClient(const QString &origin);
    ~SandboxClient();

    // `host` replaces the Host header the client would send.
    HttpAnswer post(const QString &path, const QByteArray &body,
        const QByteArray &contentType = "application/json", const QByteArray &host = {});
    HttpAnswer get(const QString &path);
    // POST to the API with a JSON object as the storefront would send it.
    HttpAnswer api(const QString &endpoint, const QJsonObject &body);

    // A full address of the sandbox (a QR code's, a download's) split into
    // the part this client needs; empty when it points somewhere else.
    QString pathOf(const QString &address) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
