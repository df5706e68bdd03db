// The orders remembered between runs, where the program keeps them: the
// settings file under a configuration folder of the test's own
// (XDG_CONFIG_HOME), read and written by real separate programs. The other
// programs are this test started again with "--program": each reads
// commands on its standard input and acts as one running storefront.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <memory>

#include "settings/settings.h"
#include "settings/storedorders.h"

namespace {

constexpr int kAnswerTimeoutMs = 60000;

RememberedOrder order(const QString &orderSn, int hoursAgo = 1)
{
    return {orderSn, QStringLiteral("13800138000"), QStringLiteral("Plantrix 专业版"),
        QDateTime::currentDateTimeUtc().addSecs(-3600 * qint64(hoursAgo))};
}

QString line(const RememberedOrder &order)
{
    return QStringList {
        order.orderSn, order.mobile, order.edition, order.placedAt.toString(Qt::ISODateWithMs)}
        .join(QLatin1Char('\t'));
}

// "remember <sn> <hours ago>", "recall", "forget <sn>": each answered with
// the orders recalled, one a line, then "ok". Ends with its input.
int runProgram()
{
    StoredOrders memory;
    QTextStream in(stdin);
    QString command;
    while (in.readLineInto(&command)) {
        const QStringList words = command.split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("remember"))
            memory.remember(order(words.value(1), words.value(2).toInt()));
        else if (words.value(0) == QLatin1String("forget"))
            memory.forget(words.value(1));
        else if (words.value(0) == QLatin1String("recall")) {
            for (const RememberedOrder &recalled : memory.recall())
                std::printf("%s\n", line(recalled).toUtf8().constData());
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}

// Another running storefront.
class Program
{
public:
    Program()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--program")});
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kAnswerTimeoutMs);
        }
    }

    // Sends `command` and returns the lines it answered before "ok"; "no
    // answer" when the program did not answer.
    QStringList tell(const QString &command)
    {
        process.write(command.toUtf8() + '\n');
        QStringList lines;
        QDeadlineTimer deadline(kAnswerTimeoutMs);
        while (!deadline.hasExpired()) {
            while (process.canReadLine()) {
                const QString answered = QString::fromUtf8(process.readLine()).trimmed();
                if (answered == QLatin1String("ok"))
                    return lines;
                lines.append(answered.section(QLatin1Char('\t'), 0, 0));
            }
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(1000);
        }
        return {QStringLiteral("no answer")};
    }

    // SIGKILL: nothing is tidied up.
    void kill()
    {
        process.kill();
        process.waitForFinished(kAnswerTimeoutMs);
    }
    // Ends as a closed window ends it.
    void end()
    {
        process.closeWriteChannel();
        process.waitForFinished(kAnswerTimeoutMs);
    }

    QProcess process;
};

QString configHome;

} // namespace

class TestStoredOrders : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void keptInTheSettingsOfItsOwnName();
    void nothingStoredWithoutAnOrder();
    void killedProgramLosesNothing();
    void twoProgramsKeepEachOthersOrders();
    void orderLeftBehindIsRecalledByOneProgramOnly();
    void unplainOrderNumbersAreNotKept_data();
    void unplainOrderNumbersAreNotKept();
    void oldestGoBeyondTheLimit();

private:
    QString settingsFile() const { return configHome + QStringLiteral("/Vorlane/tavimo.conf"); }
    QStringList storedNumbers() const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("orders"));
        QStringList groups = settings.childGroups();
        groups.sort();
        return groups;
    }
};

void TestStoredOrders::init()
{
    QDir folder(configHome);
    QVERIFY(folder.removeRecursively());
    QVERIFY(QDir().mkpath(configHome));
}

void TestStoredOrders::keptInTheSettingsOfItsOwnName()
{
    StoredOrders memory;
    const RememberedOrder kept = order(QStringLiteral("26121622730575"));
    memory.remember(kept);
    // Written before remember() returned, where the platform keeps the
    // settings of "Vorlane"'s "tavimo".
    QVERIFY(QFileInfo::exists(settingsFile()));
    QCOMPARE(storedNumbers(), QStringList {kept.orderSn});
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value("orders/26121622730575/mobile").toString(), kept.mobile);
    QCOMPARE(settings.value("orders/26121622730575/edition").toString(), kept.edition);
    QVERIFY(QFileInfo::exists(configHome + "/Vorlane/tavimo/held/26121622730575.lock"));

    memory.forget(kept.orderSn);
    QCOMPARE(storedNumbers(), QStringList());
    QVERIFY(!QFileInfo::exists(configHome + "/Vorlane/tavimo/held/26121622730575.lock"));
}

void TestStoredOrders::nothingStoredWithoutAnOrder()
{
    {
        StoredOrders memory;
        QCOMPARE(memory.recall(), QList<RememberedOrder>());
        memory.forget(QStringLiteral("SN1"));
    }
    QCOMPARE(QDir(configHome).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestStoredOrders::killedProgramLosesNothing()
{
    Program first;
    QCOMPARE(first.tell("remember SN1 2"), QStringList());
    first.kill();

    // Its lock names a process that is gone: the order is nobody's.
    StoredOrders memory;
    const QList<RememberedOrder> recalled = memory.recall();
    QCOMPARE(recalled.size(), 1);
    const RememberedOrder expected = order(QStringLiteral("SN1"), 2);
    QCOMPARE(recalled.first().orderSn, expected.orderSn);
    QCOMPARE(recalled.first().mobile, expected.mobile);
    QCOMPARE(recalled.first().edition, expected.edition);
    QVERIFY(qAbs(recalled.first().placedAt.secsTo(expected.placedAt)) < 600);
    QCOMPARE(recalled.first().placedAt.timeSpec(), Qt::UTC);
}

void TestStoredOrders::twoProgramsKeepEachOthersOrders()
{
    Program first;
    QCOMPARE(first.tell("remember SN1 1"), QStringList());

    // The buyer starts the program again while the first still waits for
    // its order: the second neither recalls it nor loses it.
    Program second;
    QCOMPARE(second.tell("recall"), QStringList());
    QCOMPARE(second.tell("remember SN2 0"), QStringList());
    QCOMPARE(storedNumbers(), (QStringList {"SN1", "SN2"}));
    QCOMPARE(first.tell("recall"), QStringList());

    // Each forgets only its own.
    QCOMPARE(first.tell("forget SN1"), QStringList());
    QCOMPARE(storedNumbers(), QStringList {"SN2"});

    // The second is closed with its order unseen: the next start finds it,
    // once.
    second.end();
    QCOMPARE(first.tell("recall"), QStringList {"SN2"});
    Program third;
    QCOMPARE(third.tell("recall"), QStringList());
    QCOMPARE(storedNumbers(), QStringList {"SN2"});
}

void TestStoredOrders::orderLeftBehindIsRecalledByOneProgramOnly()
{
    Program killed;
    QCOMPARE(killed.tell("remember SN1 1"), QStringList());
    QCOMPARE(killed.tell("remember SN2 3"), QStringList());
    killed.kill();

    // Two programs started together: each order is asked about by one.
    Program first;
    Program second;
    const QStringList byFirst = first.tell("recall");
    const QStringList bySecond = second.tell("recall");
    QCOMPARE(byFirst, (QStringList {"SN2", "SN1"})); // oldest first
    QCOMPARE(bySecond, QStringList());
}

void TestStoredOrders::unplainOrderNumbersAreNotKept_data()
{
    QTest::addColumn<QString>("orderSn");
    QTest::newRow("a folder up") << "../SN1";
    QTest::newRow("a key path") << "orders/SN1";
    QTest::newRow("a backslash") << "SN\\1";
    QTest::newRow("empty") << "";
    QTest::newRow("65 characters") << QString(65, QLatin1Char('1'));
    QTest::newRow("a space") << "SN 1";
}

void TestStoredOrders::unplainOrderNumbersAreNotKept()
{
    QFETCH(QString, orderSn);
    StoredOrders memory;
    QTest::ignoreMessage(QtWarningMsg, "order number not kept: not a plain number");
    memory.remember(order(orderSn));
    QCOMPARE(memory.recall(), QList<RememberedOrder>());
    QCOMPARE(QDir(configHome).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestStoredOrders::oldestGoBeyondTheLimit()
{
    StoredOrders memory;
    for (int i = 0; i <= StoredOrders::kMaxOrders; ++i)
        memory.remember(order(QStringLiteral("SN%1").arg(i, 2, 10, QLatin1Char('0')), 100 - i));
    const QStringList kept = storedNumbers();
    QCOMPARE(kept.size(), StoredOrders::kMaxOrders);
    QVERIFY(!kept.contains("SN00"));
    QVERIFY(kept.contains(QStringLiteral("SN%1").arg(StoredOrders::kMaxOrders)));
}

int main(int argc, char *argv[])
{
    // Before anything reads a setting: Qt takes the configuration folder
    // once per process, and the programs this test starts inherit it.
    std::unique_ptr<QTemporaryDir> home;
    if (argc > 1 && qstrcmp(argv[1], "--program") == 0) {
        QCoreApplication app(argc, argv);
        Settings::setApplicationNames();
        return runProgram();
    }
    home = std::make_unique<QTemporaryDir>();
    if (!home->isValid())
        return 1;
    configHome = home->filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    QCoreApplication app(argc, argv);
    Settings::setApplicationNames();
    TestStoredOrders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storedorders.moc"
