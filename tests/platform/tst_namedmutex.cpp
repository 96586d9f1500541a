/*
 * Tests the named mutex: creating it reports whether the name was already held, it lasts until the
 * last handle in any process is closed or that process dies, each name maps to its own lock file
 * under TMPDIR, and a missing lock directory makes both create and exists fail. The cross-process
 * case runs the helper in "mutex" mode, which prints "existed N" and then holds the mutex until
 * killed.
 */
#include "helperprocess.h"

#include <platform/namedmutex.h>

#include <QFileInfo>
#include <QTest>

using platform::NamedMutex;

class TestNamedMutex : public QObject
{
    Q_OBJECT

private slots:
    void holdersInOneProcess_data();
    void holdersInOneProcess();
    void holderInOtherProcessKilled();
    void lockFileNames();
    void unwritableLockDirectory();
};

void TestNamedMutex::holdersInOneProcess_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("installation path") << "/opt/Vireo Zkit/launcher";
    QTest::newRow("appId+clientId") << "1000000011000000201";
    QTest::newRow("non-ascii and separators") << "C:\\Programme\\ゲーム\\..\\x";
    QTest::newRow("empty") << "";
}

// Like Windows: a second handle in the same process sees the mutex as existing,
// and the mutex lasts until its last handle is closed.
void TestNamedMutex::holdersInOneProcess()
{
    QFETCH(QString, name);
    const std::string n = name.toStdString();
    // Each row must start with no holder of the name, or the first create below would report it as
    // existing.
    QVERIFY(!NamedMutex::exists(n));

    // Starting at true proves that create clears the flag when the name is new.
    bool existed = true;
    auto first = NamedMutex::create(n, &existed);
    QVERIFY(first);
    QVERIFY(!existed);
    QVERIFY(NamedMutex::exists(n));
    QCOMPARE(first->name(), n);

    auto second = NamedMutex::create(n, &existed);
    QVERIFY(second);
    QVERIFY(existed);

    // Closing one of two handles must not remove the mutex; only resetting the second one does.
    first->close();
    QVERIFY(NamedMutex::exists(n));
    second.reset();
    QVERIFY(!NamedMutex::exists(n));

    auto again = NamedMutex::create(n, &existed);
    QVERIFY(again);
    QVERIFY(!existed);
}

void TestNamedMutex::holderInOtherProcessKilled()
{
    const std::string name = "/opt/vireozkit/install dir";
    QProcess holder;
    QByteArray line;
    QVERIFY(startHelper(holder, {"mutex", QString::fromStdString(name)}, &line));
    QCOMPARE(line, QByteArray("existed 0"));
    QVERIFY(NamedMutex::exists(name));
    // Case matters, as for Windows object names.
    QVERIFY(!NamedMutex::exists("/OPT/vireozkit/install dir"));

    bool existed = false;
    auto mine = NamedMutex::create(name, &existed);
    QVERIFY(mine);
    QVERIFY(existed);
    mine.reset();

    // A second process joins the existing mutex and sees it as existing.
    QProcess second;
    QVERIFY(startHelper(second, {"mutex", QString::fromStdString(name)}, &line));
    QCOMPARE(line, QByteArray("existed 1"));

    // SIGKILL gives the helper no chance to release anything, so the mutex must still outlive only
    // the processes that hold it.
    holder.kill(); // SIGKILL
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(NamedMutex::exists(name));
    second.kill();
    QVERIFY(second.waitForFinished(5000));
    QVERIFY(!NamedMutex::exists(name));

    mine = NamedMutex::create(name, &existed);
    QVERIFY(mine);
    QVERIFY(!existed);
}

void TestNamedMutex::lockFileNames()
{
    const QString tmp = qEnvironmentVariable("TMPDIR");
    // Pairs like "a/b" and "a%2Fb" or "A/B" must get distinct paths, the traversal names must stay
    // inside TMPDIR, and the 5000-character name must still yield a file name under 255
    // characters.
    const QStringList names = {"a/b", "a%2Fb", "A/B", "../../etc/passwd", ".", QString(5000, QChar('x'))};
    QSet<QString> paths;
    for (const QString &name : names) {
        const QString path = QString::fromStdString(platform::namedMutexLockPath(name.toStdString()));
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(tmp).absoluteFilePath());
        QVERIFY2(info.fileName().size() < 255, qPrintable(path));
        paths.insert(path);
        // Every name, however long or odd, makes a working mutex.
        auto mutex = NamedMutex::create(name.toStdString());
        QVERIFY2(mutex, qPrintable(name.left(40)));
        QVERIFY(NamedMutex::exists(name.toStdString()));
    }
    // Equal counts mean no two names shared a lock path.
    QCOMPARE(paths.size(), names.size());
}

void TestNamedMutex::unwritableLockDirectory()
{
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", saved + "/missing/dir");
    bool existed = true;
    auto mutex = NamedMutex::create("x", &existed);
    // Both calls and the TMPDIR restore come before any QVERIFY, because a failing QVERIFY returns
    // at once and would leave TMPDIR broken for later tests.
    const bool probed = NamedMutex::exists("x");
    qputenv("TMPDIR", saved);
    QVERIFY(!mutex);
    // Even on failure, create must reset existed, which started out as true.
    QVERIFY(!existed);
    QVERIFY(!probed);
}

QTEST_GUILESS_MAIN(TestNamedMutex)
#include "tst_namedmutex.moc"
