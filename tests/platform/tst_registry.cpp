/*
 * Tests platform::registry, a file-backed store of registry-style keys and named values under the
 * directory that VIREOZKIT_REGISTRY_ROOT names. Values are written, read, checked and removed by
 * key path. Absent values read as an empty string, or as the fallback the caller gives. Further
 * cases check case-insensitive lookup and that no key or value name reaches outside the root.
 * Others check failure when the root cannot be created, and that readers never see a half-written
 * value while helper processes rewrite it.
 */
#include "helperprocess.h"

#include <platform/registry.h>

#include <QDir>
#include <QDirIterator>
#include <QTest>

#include <limits>

namespace reg = platform::registry;

namespace {
// One key reused by several tests in one process against one root, so a test may find values an
// earlier one left.
const std::string uninstallKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";
}

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void rootFromEnvironment();
    void stringValues_data();
    void stringValues();
    void intValues_data();
    void intValues();
    void keysAndNamesIgnoreCase();
    void hostileNamesStayBelowRoot();
    void missingAndUnwritable();
    void concurrentWriterProcesses();
};

void TestRegistry::rootFromEnvironment()
{
    // The root must follow the variable exactly as it stands.
    QCOMPARE(QString::fromStdString(reg::rootPath()), qEnvironmentVariable("VIREOZKIT_REGISTRY_ROOT"));
}

void TestRegistry::stringValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("uuid") << QByteArray("0123456789ABCDEF0123456789ABCDEFT1700000000");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("utf-8 and line ends") << QString("游戏_1.0\r\nゲーム\n").toUtf8();
    // Three bytes with a NUL in the middle; the explicit size keeps the NUL in the array.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3);
    QTest::newRow("1 MiB") << QByteArray(1 << 20, 'v');
}

void TestRegistry::stringValues()
{
    QFETCH(QByteArray, value);
    // Built with the size, so embedded zero bytes and the empty row survive the conversion.
    const std::string text(value.constData(), value.size());
    QVERIFY(reg::writeString(uninstallKey, "UUID", text));
    QVERIFY(reg::contains(uninstallKey, "UUID"));
    QCOMPARE(reg::readString(uninstallKey, "UUID"), text);
    // After removal, both contains and readString must report absence.
    QVERIFY(reg::remove(uninstallKey, "UUID"));
    QVERIFY(!reg::contains(uninstallKey, "UUID"));
    QCOMPARE(reg::readString(uninstallKey, "UUID"), std::string());
}

void TestRegistry::intValues_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: write through writeInt
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("expected");
    // The fallback handed to readInt; rows expecting it store text that must not parse.
    const qint64 fb = -77;
    QTest::newRow("one") << QByteArray() << qint64(1) << qint64(1);
    QTest::newRow("min") << QByteArray() << std::numeric_limits<qint64>::min() << std::numeric_limits<qint64>::min();
    QTest::newRow("max") << QByteArray() << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max();
    // Surrounding whitespace is accepted: " 42\n" reads as 42.
    QTest::newRow("spaces") << QByteArray(" 42\n") << qint64(0) << qint64(42);
    // QByteArray("") is not null, so this row stores an empty string instead of going through
    // writeInt.
    QTest::newRow("empty") << QByteArray("") << qint64(0) << fb;
    QTest::newRow("text") << QByteArray("yes") << qint64(0) << fb;
    QTest::newRow("trailing junk") << QByteArray("12abc") << qint64(0) << fb;
    // Twenty nines exceed the qint64 range, so parsing fails and the fallback comes back.
    QTest::newRow("overflow") << QByteArray("99999999999999999999") << qint64(0) << fb;
}

void TestRegistry::intValues()
{
    QFETCH(QByteArray, stored);
    QFETCH(qint64, written);
    QFETCH(qint64, expected);
    // A key of its own; every row overwrites this one value.
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\gameA";
    if (stored.isNull())
        QVERIFY(reg::writeInt(key, "FirstOpenInstall", written));
    else
        QVERIFY(reg::writeString(key, "FirstOpenInstall", stored.toStdString()));
    QCOMPARE(reg::readInt(key, "FirstOpenInstall", -77), expected);
    // A value never written also yields the fallback.
    QCOMPARE(reg::readInt(key, "Missing", -77), qint64(-77));
}

void TestRegistry::keysAndNamesIgnoreCase()
{
    QVERIFY(reg::writeString(uninstallKey, "DOID", "d1"));
    // Other case, forward slashes mixed with backslashes and a trailing separator still name the
    // same key and value.
    QCOMPARE(reg::readString("hkey_local_machine/SOFTWARE/microsoft\\windows\\currentversion\\uninstall\\vireozkit\\",
                             "doid"),
             std::string("d1"));
    // A subkey and a value of the same name are distinct, as in the registry.
    QVERIFY(reg::writeString(uninstallKey + "\\DOID", "", "default of subkey"));
    QCOMPARE(reg::readString(uninstallKey, "DOID"), std::string("d1"));
    QCOMPARE(reg::readString(uninstallKey + "\\DOID", ""), std::string("default of subkey"));
}

void TestRegistry::hostileNamesStayBelowRoot()
{
    const QString root = QString::fromStdString(reg::rootPath());
    // The root's parent; listing its entries before and after catches anything written outside the
    // root.
    const QDir outside = QDir(root + "/..");
    const QStringList before = outside.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Each pair tries to escape or collide: dot segments in the key, a value named .., a path-like
    // name, the names @ and .tmp.abcdef, and 4000-character segments.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HKEY_LOCAL_MACHINE\\..\\..\\escape", "v"},
        {"HKEY_LOCAL_MACHINE\\.", ".."},
        {"HKEY_LOCAL_MACHINE\\k", "../../escape"},
        {"HKEY_LOCAL_MACHINE\\k", "@"},
        {"HKEY_LOCAL_MACHINE\\k", ".tmp.abcdef"},
        {"HKEY_LOCAL_MACHINE\\" + std::string(4000, 'k'), std::string(4000, 'n')},
    };
    for (const auto &[key, name] : cases) {
        // Each write must succeed and read back, so hostile names are stored, not refused.
        QVERIFY2(reg::writeString(key, name, "x" + name), name.c_str());
        QCOMPARE(reg::readString(key, name), "x" + name);
    }
    QCOMPARE(outside.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // No key without a name: nothing lands in the root itself.
    QVERIFY(!reg::writeString("", "v", "x"));
    // A key of separators only names nothing and is refused like the empty key.
    QVERIFY(!reg::writeString("\\\\", "v", "x"));
    // Hidden files are listed too, so dot-prefixed files in the root would show up.
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRegistry::missingAndUnwritable()
{
    QCOMPARE(reg::readString("HKEY_LOCAL_MACHINE\\Nothing", "x"), std::string());
    QVERIFY(!reg::contains("HKEY_LOCAL_MACHINE\\Nothing", "x"));
    // Removing an absent value still counts as success.
    QVERIFY(reg::remove("HKEY_LOCAL_MACHINE\\Nothing", "x"));

    const QByteArray saved = qgetenv("VIREOZKIT_REGISTRY_ROOT");
    // A root below a regular file cannot be made.
    QFile blocker(QString::fromUtf8(saved) + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("VIREOZKIT_REGISTRY_ROOT", saved + "/blocker/registry");
    const bool written = reg::writeString(uninstallKey, "UUID", "x");
    const std::string read = reg::readString(uninstallKey, "UUID");
    // Restored before any check, because a failing QVERIFY returns at once and would leave later
    // tests on the blocked root.
    qputenv("VIREOZKIT_REGISTRY_ROOT", saved);
    QVERIFY(!written);
    QCOMPARE(read, std::string());
}

// Two processes rewrite one value as fast as they can while this one reads it:
// every read must be a whole value of one writer.
void TestRegistry::concurrentWriterProcesses()
{
    const QString key = QString::fromStdString(uninstallKey);
    QProcess a, b;
    // Both helpers rewrite the same key and value, one with the letter a and the other with b.
    QVERIFY(startHelper(a, {"registry", key, "UUID", "a", "300"}));
    QVERIFY(startHelper(b, {"registry", key, "UUID", "b", "300"}));
    int reads = 0;
    // A whole value is a length, a colon, then that many copies of one writer's letter: 5:aaaaa
    // passes, while 5:aabbb and 4:aaaaa fail. Empty passes, since no write may have landed yet.
    auto checkWhole = [](const std::string &value) {
        if (value.empty())
            return true;
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string body = value.substr(colon + 1);
        return std::to_string(body.size()) == value.substr(0, colon) &&
               body.find_first_not_of(body[0]) == std::string::npos && (body[0] == 'a' || body[0] == 'b');
    };
    // Reads go on until both helpers end; waitForFinished(0) only refreshes their state without
    // blocking.
    while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
        const std::string value = reg::readString(uninstallKey, "UUID");
        QVERIFY2(checkWhole(value), value.substr(0, 40).c_str());
        ++reads;
        a.waitForFinished(0);
        b.waitForFinished(0);
    }
    QCOMPARE(a.exitStatus(), QProcess::NormalExit);
    QCOMPARE(b.exitStatus(), QProcess::NormalExit);
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    // At least one read must have happened for the check to mean anything.
    QVERIFY(reads > 0);
    const std::string last = reg::readString(uninstallKey, "UUID");
    // Once both writers have ended, the value must exist and be whole.
    QVERIFY(!last.empty() && checkWhole(last));

    // No temporary file is left behind.
    QDirIterator it(QString::fromStdString(reg::rootPath()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!it.fileName().startsWith(".tmp"), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
