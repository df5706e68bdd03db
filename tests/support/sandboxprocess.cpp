/*
 * Runs a program as a child process whose output goes to files numbered by run, and talks HTTP to
 * it. start() polls the standard output file until the address line is complete and takes origin
 * and port from it, while log() reads the error file of the latest run. SandboxClient passes
 * httplib results through answerOf(), which turns them into plain HttpAnswer values; status 0
 * there marks an exchange that failed.
 */
#include "sandboxprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QUrl>

#include <httplib.h>

namespace {

constexpr int kStartTimeoutMs = 30000;

// A file that cannot be opened reads as empty, which start() takes as nothing printed yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

SandboxProcess::SandboxProcess() = default;

// Ends the program while the members still exist, so that it normally has stopped writing before
// the temporary folder is removed.
SandboxProcess::~SandboxProcess()
{
    if (isRunning())
        kill();
}

QString SandboxProcess::programPath()
{
    return QStringLiteral(SHOP_SANDBOX_PATH);
}

QString SandboxProcess::databasePath() const
{
    return mFolder.filePath(QStringLiteral("shop.sqlite3"));
}

bool SandboxProcess::start(const QStringList &arguments)
{
    // A new number gives this run files of its own, so the address an earlier run printed cannot
    // be mistaken for this one's. The database path does not change, so a restart works on the
    // same data.
    ++mRun;
    mOrigin.clear();
    mPort = 0;
    const QString out = mFolder.filePath(QStringLiteral("stdout-%1.txt").arg(mRun));
    mProcess = std::make_unique<QProcess>();
    mProcess->setStandardOutputFile(out);
    mProcess->setStandardErrorFile(mFolder.filePath(QStringLiteral("stderr-%1.txt").arg(mRun)));
    mProcess->start(programPath(),
        QStringList {
            QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), databasePath()}
            + arguments);
    if (!mProcess->waitForStarted(kStartTimeoutMs)) {
        mError = mProcess->errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray printed = readFile(out);
        // The line break shows that the line is complete. Read too early, port 40123 could look
        // like port 401.
        if (printed.endsWith('\n')) {
            mOrigin = QString::fromUtf8(printed.trimmed());
            // QUrl gives -1 when the text names no port, so such output is reported as an error
            // below.
            mPort = QUrl(mOrigin).port();
            if (mPort > 0)
                return true;
            mError = QStringLiteral("unexpected first line: ") + mOrigin;
            return false;
        }
        if (mProcess->state() != QProcess::Running) {
            mError = QStringLiteral("exited: ") + QString::fromUtf8(log());
            return false;
        }
        QThread::msleep(20);
    }
    mError = QStringLiteral("no address printed");
    return false;
}

void SandboxProcess::kill()
{
    if (!mProcess)
        return;
    mProcess->kill();
    mProcess->waitForFinished(kStartTimeoutMs);
}

bool SandboxProcess::stop()
{
    if (!mProcess)
        return false;
    mProcess->terminate();
    // A crash, a non-zero exit code and a program still running after the time limit all count as
    // failure.
    return mProcess->waitForFinished(kStartTimeoutMs)
        && mProcess->exitStatus() == QProcess::NormalExit && mProcess->exitCode() == 0;
}

bool SandboxProcess::isRunning() const
{
    return mProcess && mProcess->state() != QProcess::NotRunning;
}

QByteArray SandboxProcess::log() const
{
    return readFile(mFolder.filePath(QStringLiteral("stderr-%1.txt").arg(mRun)));
}

int SandboxProcess::loggedRequests(const QByteArray &prefix) const
{
    int count = 0;
    for (const QByteArray &line : log().split('\n')) {
        if (line.startsWith(prefix))
            ++count;
    }
    return count;
}

QJsonObject HttpAnswer::json() const
{
    // A body that is not a JSON object gives an empty one, so code() is 0, message() empty and
    // data() Undefined.
    return QJsonDocument::fromJson(body).object();
}

int HttpAnswer::code() const
{
    const QJsonValue value = json().value(QStringLiteral("code"));
    // Only a JSON number counts; the string "200" gives 0.
    return value.isDouble() ? value.toInt() : 0;
}

QString HttpAnswer::message() const
{
    return json().value(QStringLiteral("message")).toString();
}

QJsonValue HttpAnswer::data() const
{
    return json().value(QStringLiteral("data"));
}

struct SandboxClient::Private
{
    explicit Private(const QString &origin)
        : origin(origin)
        , client(origin.toStdString())
    {
        client.set_connection_timeout(10);
        client.set_read_timeout(30);
        client.set_keep_alive(true);
        // Headers and body go out in two writes; without this each request
        // would wait for a delayed acknowledgement.
        client.set_tcp_nodelay(true);
    }

    HttpAnswer answerOf(const httplib::Result &result)
    {
        HttpAnswer answer;
        if (!result)
            return answer;
        answer.status = result->status;
        answer.body = QByteArray::fromStdString(result->body);
        answer.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
        answer.contentDisposition
            = QByteArray::fromStdString(result->get_header_value("Content-Disposition"));
        return answer;
    }

    QString origin;
    httplib::Client client;
};

SandboxClient::SandboxClient(const QString &origin)
    : d(std::make_unique<Private>(origin))
{ }

SandboxClient::~SandboxClient() = default;

HttpAnswer SandboxClient::post(const QString &path, const QByteArray &body,
    const QByteArray &contentType, const QByteArray &host)
{
    httplib::Headers headers;
    if (!host.isEmpty())
        headers.emplace("Host", host.toStdString());
    return d->answerOf(
        d->client.Post(path.toStdString(), headers, body.toStdString(), contentType.toStdString()));
}

HttpAnswer SandboxClient::get(const QString &path)
{
    return d->answerOf(d->client.Get(path.toStdString()));
}

HttpAnswer SandboxClient::api(const QString &endpoint, const QJsonObject &body)
{
    return post(QStringLiteral("/api") + endpoint, QJsonDocument(body).toJson());
}

QString SandboxClient::pathOf(const QString &address) const
{
    // The slash belongs to the test: without it, an origin on port 4000 would also match an
    // address on port 40001. The result keeps that slash, as in "/pay/1".
    if (!address.startsWith(d->origin + QLatin1Char('/')))
        return QString();
    return address.mid(d->origin.size());
}
