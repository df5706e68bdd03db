/*
 * Runs the built program as a child process and judges it from outside: by its output, its process
 * state, the requests a test shop receives and the files in a temporary home. Most tests create
 * the home, then the shop, then the `Program`, so destruction in reverse order kills the child
 * before the shop and the folder go away. Where a shop is used, the wait for "/Index/Index" is the
 * signal that start-up got as far as the main window. Checks that something did not happen follow
 * a short fixed wait or a later sign of progress.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include "support/testshop.h"

// Starts the real program with a home folder of its own and watches what it
// prints and what it leaves on the desktop.
class Program
{
public:
    // `driverSteps`, when given, are acted out inside the program by the
    // driver plugin (tests/support/driver) as a buyer would.
    Program(const QString &home, const QString &shopBaseUrl, const QString &driverSteps = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!driverSteps.isEmpty()) {
            // Qt loads the plugins named in QT_QPA_GENERIC_PLUGINS while the GUI application
            // starts, so the steps run inside the child without any change to its command line.
            environment.insert("QT_PLUGIN_PATH", QStringLiteral(DRIVER_PLUGIN_DIR));
            environment.insert("QT_QPA_GENERIC_PLUGINS", "plantrixdriver");
            environment.insert("PLANTRIX_DRIVER_STEPS", driverSteps);
        }
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_RUNTIME_DIR", home + "/.runtime");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("PLANTRIX_SHOP_BASE_URL", shopBaseUrl);
        // An inherited value could name a desktop folder outside `home`.
        environment.remove("XDG_DESKTOP_DIR");
        // Qt expects the runtime folder to belong to the user with access for the owner only, so
        // it is created and narrowed before the child starts.
        QDir(home).mkpath(".runtime");
        QFile::setPermissions(
            home + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.setProcessEnvironment(environment);
        // Qt's log messages usually go to stderr; merging puts them in the one stream that
        // output() reads.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TAVIMO_PATH), QStringList());
    }

    ~Program()
    {
        // Most tests leave the child running, so it is ended here; the wait lets it be gone before
        // its home folder is removed.
        process.kill();
        process.waitForFinished(5000);
    }

    QString output()
    {
        // readAll() drains the process buffer, so what was read is collected in `text` and later
        // checks still see earlier lines.
        text += QString::fromUtf8(process.readAll());
        return text;
    }

    // Matches a whole line, not a part of one: "driver: done" is not found in "driver: done 2".
    // Use output().contains() for fragments.
    bool printed(const QString &line) { return output().split('\n').contains(line); }

    QProcess process;
    QString text;
};

// Qt Test runs a slot once for each row its `_data` partner adds. The class holds no state, so
// every row starts with a fresh home and a fresh program.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartPlacesShortcut();
    void existingShortcutIsLeftAlone_data();
    void existingShortcutIsLeftAlone();
    void noDesktopFolderStillOpensWindow();
    void plainHttpToAnotherHostIsRefused();
    void programEndsWithItsLastWindow_data();
    void programEndsWithItsLastWindow();

private:
    QString shortcutIn(const QString &home) { return home + "/Desktop/vorlane360.lnk"; }
};

void TestStartup::firstStartPlacesShortcut()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
    TestShop shop;

    Program program(home.path(), shop.baseUrl());
    QVERIFY(program.process.waitForStarted());
    // The catalogue request shows the main window was built.
    QVERIFY(shop.waitForRequests("/Index/Index", 1, 60000));
    QCOMPARE(program.process.state(), QProcess::Running);
    // Gives a surplus request time to arrive, so that the count of one below means something.
    QTest::qWait(500);
    const QList<ShopRequest> requests = shop.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().contentType, QByteArray("application/json"));
    QCOMPARE(requests.first().body, QByteArray());

    const QFileInfo shortcut(shortcutIn(home.path()));
    QVERIFY(shortcut.isSymLink());
    QCOMPARE(shortcut.symLinkTarget(), QFileInfo(TAVIMO_PATH).absoluteFilePath());

    // Output arrives through a pipe some time after it is printed, hence the polling.
    QTRY_VERIFY(program.printed("OpenSSL支持情况: true"));
    QVERIFY(program.printed(QSslSocket::sslLibraryBuildVersionString()));
    QVERIFY(program.printed("cureent-path " + QFileInfo(TAVIMO_PATH).absoluteFilePath()));
    QVERIFY(!program.output().contains("快捷键图标已创建"));
    // The start-up lines come in their order.
    const QString out = program.output();
    // indexOf() gives -1 for missing text, which would pass as "earlier"; the printed() checks
    // above rule that out.
    QVERIFY(
        out.indexOf(QSslSocket::sslLibraryBuildVersionString()) < out.indexOf("OpenSSL支持情况:"));
    QVERIFY(out.indexOf("OpenSSL支持情况:") < out.indexOf("cureent-path "));
}

void TestStartup::existingShortcutIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("shortcut of an earlier start") << "link";
    QTest::newRow("a file of the user's") << "file";
    QTest::newRow("link to a moved program") << "dangling";
}

void TestStartup::existingShortcutIsLeftAlone()
{
    QFETCH(QString, kind);
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
    const QString path = shortcutIn(home.path());
    if (kind == "link") {
        QVERIFY(QFile::link(TAVIMO_PATH, path));
    } else if (kind == "dangling") {
        // Nothing exists at the target, so QFileInfo::exists() is false for this path although the
        // link itself is there.
        QVERIFY(QFile::link(home.path() + "/old/tavimo", path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QFileInfo before(path);
    TestShop shop;

    Program program(home.path(), shop.baseUrl());
    QVERIFY(shop.waitForRequests("/Index/Index", 1, 60000));
    // The same message is expected for all three kinds: a taken name is enough, whatever it holds.
    QTRY_VERIFY(program.printed("快捷键图标已创建"));

    const QFileInfo after(path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.symLinkTarget(), before.symLinkTarget());
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

void TestStartup::noDesktopFolderStillOpensWindow()
{
    QTemporaryDir home;
    TestShop shop;

    Program program(home.path(), shop.baseUrl());
    QVERIFY(shop.waitForRequests("/Index/Index", 1, 60000));
    QTest::qWait(300);
    QCOMPARE(program.process.state(), QProcess::Running);
    // The missing folder must not be created just to hold a shortcut.
    QVERIFY(!QFileInfo::exists(home.path() + "/Desktop"));
    QVERIFY(!program.output().contains("快捷键图标已创建"));
}

void TestStartup::plainHttpToAnotherHostIsRefused()
{
    QTemporaryDir home;
    Program program(home.path(), QStringLiteral("http://shop.example.com/api"));
    QVERIFY(program.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        program.output().contains("shop base URL refused, no request will be sent"), 60000);
    QVERIFY(program.output().contains("http://shop.example.com/api"));
    QTest::qWait(300);
    // The window is up, and its catalogue request failed without going out.
    QCOMPARE(program.process.state(), QProcess::Running);
    QVERIFY(!program.output().contains("异常Url:"));
}

void TestStartup::programEndsWithItsLastWindow_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("ends");

    // Steps are separated by semicolons. Every row opens the order history first, so that a second
    // window is there when the main one is closed or left open.
    const QString history = "click MainWindow/btn_order;";
    QTest::newRow("main window closed, then 返回 in the order history")
        << history + "close MainWindow;answer No;click detailform/btn_return" << true;
    // Here the answer Yes keeps the main window open, so a second close is needed before the order
    // history is the last window.
    QTest::newRow("coupon answered, main window closed, then 返回")
        << history + "close MainWindow;answer Yes;close MainWindow;click detailform/btn_return"
        << true;
    QTest::newRow("main window closed, then the order history closed")
        << history + "close MainWindow;answer No;close detailform" << true;
    QTest::newRow("返回 while the main window is open")
        << history + "click detailform/btn_return" << false;
}

void TestStartup::programEndsWithItsLastWindow()
{
    QFETCH(QString, steps);
    QFETCH(bool, ends);
    QTemporaryDir home;
    TestShop shop;

    Program program(home.path(), shop.baseUrl(), steps);
    QVERIFY(shop.waitForRequests("/Index/Index", 1, 60000));
    // Also stops on a driver failure or an ended process, so a broken run fails at once instead of
    // after 60 seconds. The check after it then insists on "driver: done".
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return program.printed("driver: done")
                         || program.output().contains("driver: unexpected")
                         || program.output().contains("driver: step timed out")
                         || program.process.state() == QProcess::NotRunning;
                 },
                 60000),
        qPrintable(program.output()));
    QVERIFY2(program.printed("driver: done"), qPrintable(program.output()));

    if (ends) {
        // It must end by itself, not linger without a window. (It may have
        // ended already; waitForFinished is false then.) The bound is for a
        // program that never ends: under the sanitizers the leak check at
        // exit alone takes a second on an idle machine, several on a busy
        // one.
        QVERIFY2(program.process.state() == QProcess::NotRunning
                || program.process.waitForFinished(60000),
            qPrintable(program.output()));
        // A crash also leaves the process not running, so the kind of exit is checked before the
        // code, which only means something after a normal exit.
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
    } else {
        // The main window is still open in this case; the wait gives a mistaken exit time to show.
        QTest::qWait(1500);
        QCOMPARE(program.process.state(), QProcess::Running);
    }
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
