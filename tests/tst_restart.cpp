// A payment the window did not see, end to end: the real program orders from
// the real shop-sandbox, is killed with its payment panel on screen, the
// order is paid on the sandbox's pay page, and the program started again
// shows the order paid. The program runs with a home and settings folder of
// the test's own, acted on by the driver plugin (tests/support/driver).

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "support/sandboxprocess.h"

namespace {

constexpr int kWaitMs = 60000;

class Program
{
public:
    Program(const QString &home, const QString &shopBaseUrl, const QString &driverSteps)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_PLUGIN_PATH", QStringLiteral(DRIVER_PLUGIN_DIR));
        environment.insert("QT_QPA_GENERIC_PLUGINS", "plantrixdriver");
        environment.insert("PLANTRIX_DRIVER_STEPS", driverSteps);
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_RUNTIME_DIR", home + "/.runtime");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("PLANTRIX_SHOP_BASE_URL", shopBaseUrl);
        QDir(home).mkpath(".runtime");
        QFile::setPermissions(
            home + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TAVIMO_PATH), QStringList());
    }

    ~Program()
    {
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    QString output()
    {
        text += QString::fromUtf8(process.readAll());
        return text;
    }

    // Waits until the driver has acted out every step, or cannot go on.
    bool driven()
    {
        // Whatever ended the wait, the output says how far it came.
        const bool ended = QTest::qWaitFor(
            [this] {
                const QString out = output();
                return out.contains("driver: done") || out.contains("driver: unexpected")
                    || out.contains("driver: step timed out")
                    || process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return ended && output().contains("driver: done");
    }

    // What the driver read of `target`.
    QString read(const QString &target)
    {
        const QString prefix = "driver: read " + target + ": ";
        for (const QString &line : output().split('\n')) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        return QString();
    }

    QProcess process;
    QString text;
};

} // namespace

class TestRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void paymentUnseenIsShownAtTheNextStart();
    void orderUnpaidOffersItsNumberAtTheNextStart();

private:
    // Orders with the program at `home` and kills it while the payment panel
    // shows the code; returns the order's number, empty when that failed.
    QString orderAndKill(const QString &home, const QString &mobile);

    SandboxProcess mSandbox;
    std::unique_ptr<SandboxClient> mClient;
};

void TestRestart::initTestCase()
{
    QVERIFY2(mSandbox.start(), qPrintable(mSandbox.errorText()));
    mClient = std::make_unique<SandboxClient>(mSandbox.origin());
}

void TestRestart::cleanupTestCase()
{
    mClient.reset();
    QVERIFY(mSandbox.stop());
}

void TestRestart::paymentUnseenIsShownAtTheNextStart()
{
    QTemporaryDir home;
    const QString mobile = QStringLiteral("13600136000");
    const QString settingsFile = home.path() + "/.config/Vorlane/tavimo.conf";

    // A buyer who only looks has nothing kept.
    {
        Program looking(home.path(), mSandbox.baseUrl(), "select MainWindow/comboBox 1");
        QVERIFY2(looking.driven(), qPrintable(looking.output()));
    }
    QVERIFY(!QFileInfo::exists(home.path() + "/.config/Vorlane"));

    const QString sn = orderAndKill(home.path(), mobile);
    QVERIFY(!sn.isEmpty());

    // The buyer pays on the phone; nothing runs to see it.
    QCOMPARE(mClient->post("/pay/" + sn, "").status, 200);

    Program again(home.path(), mSandbox.baseUrl(), "read detailform/tableWidget");
    QVERIFY2(again.driven(), qPrintable(again.output()));
    // The history opens on the paid order, named as after a payment seen.
    const QString table = again.read("detailform/tableWidget");
    const QString name = table.section(" | ", 0, 0);
    const QStringList row = table.section(" | ", 1).split(" / ");
    QVERIFY2(
        name.startsWith("支付成功：Plantrix ") && name.endsWith("元。订单列表"), qPrintable(table));
    QCOMPARE(row.value(0), sn);
    QCOMPARE(row.value(1), mobile);
    QCOMPARE(row.value(5), QString("已支付"));
    QVERIFY(name.contains(row.value(2)));

    // Told once: forgotten.
    QTRY_VERIFY_WITH_TIMEOUT(
        QSettings(settingsFile, QSettings::IniFormat).value("orders/" + sn + "/mobile").isNull(),
        kWaitMs);
}

QString TestRestart::orderAndKill(const QString &home, const QString &mobile)
{
    Program first(home, mSandbox.baseUrl(),
        "select MainWindow/comboBox 1;type MainWindow/lineEdit " + mobile
            + ";click MainWindow/pushButton;wait MainWindow/lbl_qrcode");
    if (!first.driven()) {
        qWarning().noquote() << first.output();
        return QString();
    }
    const QJsonArray orders
        = mClient->api("/Index/orderList", {{"mobile", mobile}}).data().toArray();
    QString sn = orders.first().toObject().value("order_sn").toString();
    // Kept the moment the panel showed it, not at exit: there is none.
    QSettings stored(home + "/.config/Vorlane/tavimo.conf", QSettings::IniFormat);
    if (orders.size() != 1 || stored.value("orders/" + sn + "/mobile").toString() != mobile) {
        qWarning().noquote() << "not remembered:" << sn << stored.allKeys();
        return QString();
    }
    first.process.kill();
    first.process.waitForFinished(kWaitMs);
    return sn;
}

void TestRestart::orderUnpaidOffersItsNumberAtTheNextStart()
{
    QTemporaryDir home;
    const QString mobile = QStringLiteral("13600136001");
    const QString sn = orderAndKill(home.path(), mobile);
    QVERIFY(!sn.isEmpty());

    // Not paid: nothing opens (a box would stop the driver), the number is
    // in its field for ordering again, and the order is forgotten.
    Program again(home.path(), mSandbox.baseUrl(), "wait MainWindow/lineEdit " + mobile);
    QVERIFY2(again.driven(), qPrintable(again.output()));
    QVERIFY(QSettings(home.path() + "/.config/Vorlane/tavimo.conf", QSettings::IniFormat)
                .value("orders/" + sn + "/mobile")
                .isNull());
}

QTEST_GUILESS_MAIN(TestRestart)
#include "tst_restart.moc"
