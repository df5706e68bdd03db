#include "net/singlewrite.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>

#include "net/logging.h"

// Qt 5 runs HTTP in a thread of its own. When a request's turn comes, that
// thread writes the head to the socket at once and only then asks this thread
// for the body, which arrives a moment later as a second write. With Nagle's
// algorithm on (Qt never sets TCP_NODELAY on its HTTP sockets), the kernel
// holds that second, small segment until the head has been acknowledged: a
// round trip more, plus the server's delayed ACK (40 ms on Linux, 200 ms on
// Windows), on every POST. Qt 6 keeps the head until the body is there and
// writes the two together.
//
// The same is reached in Qt 5 by handing the body over before the request is
// started rather than on demand: the reply announces the start with its
// startHttpRequest() signal, and its wantUploadDataSlot() is the very slot
// Qt calls when the network thread asks for data. Called first, it queues the
// body for the network thread ahead of the start, and the thread writes head
// and body in the same turn. Over TLS they then leave in one piece: the TLS
// socket gathers what is written in one turn. (Over plain http, allowed for a
// loopback shop only, Qt 5's socket hands each write to the kernel at once,
// so there they stay two.) Nothing here depends on the platform.

namespace {

constexpr char kStartSignal[] = "startHttpRequest()";
constexpr char kWantDataSlot[] = "wantUploadDataSlot(qint64)";

// Lives as a child of the reply it serves; the reply is the sender.
class BodyHandOver : public QObject
{
    Q_OBJECT

public:
    BodyHandOver(QNetworkReply *reply, qint64 size)
        : QObject(reply)
        , mReply(reply)
        // As much as the network thread would ask for at once (16 KiB); a
        // larger body goes on in the ordinary way.
        , mSize(qMin(size, qint64(16 * 1024)))
    { }

public slots:
    void handOver()
    {
        QMetaObject::invokeMethod(
            mReply, "wantUploadDataSlot", Qt::DirectConnection, Q_ARG(qint64, mSize));
    }

private:
    QNetworkReply *mReply;
    qint64 mSize;
};

} // namespace

void SingleWrite::arrange(QNetworkReply *reply, qint64 bodySize)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) || defined(PLANTRIX_NO_SINGLE_WRITE)
    return;
#endif
    if (bodySize <= 0)
        return;
    const QMetaObject *meta = reply->metaObject();
    if (meta->indexOfSignal(kStartSignal) < 0 || meta->indexOfMethod(kWantDataSlot) < 0) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            qCWarning(lcNet) << "this Qt's HTTP reply lacks" << kStartSignal << "or"
                             << kWantDataSlot
                             << "- each request's head and body go out as two writes";
        }
        return;
    }
    // Connected before the reply connects its network thread (when the
    // operation starts, on the next turn of the event loop), so this runs
    // first.
    QObject::connect(reply, SIGNAL(startHttpRequest()), new BodyHandOver(reply, bodySize),
        SLOT(handOver()), Qt::DirectConnection);
}

#include "singlewrite.moc"
