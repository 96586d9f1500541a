#include <platform/system.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestSystem : public QObject
{
    Q_OBJECT

private slots:
    void programNames_data();
    void programNames();
    void diskSpaceOfTempDir();
    void memoryFigures();
    void relaunchElevated();
    void hiddenAttribute();
};

void TestSystem::programNames_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("local");
    QTest::newRow("launcher") << "launcher.exe"
                              << "launcher";
    QTest::newRow("update") << "update.exe"
                            << "update";
    QTest::newRow("7za") << "7za.exe"
                         << "7za";
    QTest::newRow("web engine") << "QtWebEngineProcess.exe"
                                << "QtWebEngineProcess";
    QTest::newRow("case") << "QTWEBENGINEPROCESS.EXE"
                          << "QtWebEngineProcess";
    QTest::newRow("with directory") << "/opt/vireozkit/update.exe"
                                    << "/opt/vireozkit/update";
    QTest::newRow("unknown") << "setup.Exe"
                             << "setup";
    QTest::newRow("no suffix") << "launcher"
                               << "launcher";
    QTest::newRow("suffix only") << ".exe"
                                 << ".exe";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSystem::programNames()
{
    QFETCH(QString, windows);
    QFETCH(QString, local);
    QCOMPARE(QString::fromStdString(platform::programName(windows.toStdString())), local);
}

void TestSystem::diskSpaceOfTempDir()
{
    const QString tmp = QDir::tempPath();
    const platform::DiskSpace space = platform::diskSpace(tmp.toStdString());
    QVERIFY(space.ok);
    QCOMPARE(qint64(space.totalBytes), QStorageInfo(tmp).bytesTotal());
    QVERIFY(space.availableBytes > 0 && space.availableBytes <= space.totalBytes);

    // A directory still to be created is measured on its nearest existing parent.
    const platform::DiskSpace planned = platform::diskSpace((tmp + "/not/yet/there/").toStdString());
    QVERIFY(planned.ok);
    QCOMPARE(planned.totalBytes, space.totalBytes);

    QVERIFY(!platform::diskSpace("").ok);
}

void TestSystem::memoryFigures()
{
    const std::uint64_t total = platform::totalPhysicalMemory();
    const std::uint64_t own = platform::processWorkingSet();
    QVERIFY(total > 0);
    QVERIFY(own > 0 && own < total);
}

// pkexec cannot ask anybody here; a stand-in on PATH records how it was called.
void TestSystem::relaunchElevated()
{
    QCOMPARE(platform::isProcessElevated(), geteuid() == 0);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.path() + "/args";
    QFile script(bin.path() + "/pkexec");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\"\nmv \"" + record.toUtf8() +
                 ".part\" \"" + record.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + savedPath);
    const bool started = platform::relaunchElevated("/opt/vireozkit/launcher", {"--flag", "two words"});
    qputenv("PATH", bin.path().toUtf8() + "/none");
    const bool withoutPkexec = platform::relaunchElevated("/opt/vireozkit/launcher", {});
    qputenv("PATH", savedPath);

    QVERIFY(started);
    QVERIFY(!withoutPkexec);
    QTRY_VERIFY(QFile::exists(record));
    QFile args(record);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines.first().endsWith("/env"));
    QCOMPARE(lines.mid(lines.size() - 3), QStringList({"/opt/vireozkit/launcher", "--flag", "two words"}));
    // The elevated copy must find the same mutexes and registry.
    QVERIFY(lines.contains("TMPDIR=" + qEnvironmentVariable("TMPDIR")));
    QVERIFY(lines.contains("VIREOZKIT_REGISTRY_ROOT=" + qEnvironmentVariable("VIREOZKIT_REGISTRY_ROOT")));
}

void TestSystem::hiddenAttribute()
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/PackageName.db";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(platform::setFileHidden(file.toStdString(), true));
    QVERIFY(QFile::exists(file)); // the name stays, so readers still find it
    QVERIFY(!platform::setFileHidden((dir.path() + "/missing").toStdString(), true));
}

QTEST_GUILESS_MAIN(TestSystem)
#include "tst_system.moc"
