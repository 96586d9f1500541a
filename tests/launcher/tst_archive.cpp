// Archive extraction with the real 7za, the package digest and the transfer
// texts of the update view.
#include "common.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Filled by extract's callbacks; finished counts how many times completion was reported, so slots
// can assert it happens exactly once.
struct Outcome
{
    int finished = 0;
    int exitCode = 0;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QList<int> progress;
};

std::shared_ptr<Outcome> extract(const QString &archive, const QString &outDir, QObject *context)
{
    // Held by shared_ptr and captured by value, so callbacks running after extract returns still
    // write to live memory the slot can read.
    auto o = std::make_shared<Outcome>();
    // Arguments are the archive, the output folder, the context object, the completion callback
    // and the progress callback; goneContextGetsNoCallback shows that destroying the context stops
    // both callbacks.
    qCommon::unCompressed(
        archive, outDir, context,
        [o](int exitCode, QProcess::ExitStatus status) {
            ++o->finished;
            o->exitCode = exitCode;
            o->status = status;
        },
        [o](int percent) { o->progress << percent; });
    return o;
}

// Fixed seed 42, so every call with the same size gives the same bytes.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // generate yields 32 bits; the char conversion keeps only the low byte.
    for (char &c : data)
        c = char(generator.generate());
    return data;
}

// Packs the contents of `dir` with the real archiver.
bool pack(const QString &dir, const QString &archive, const QString &type = QStringLiteral("7z"))
{
    QProcess zip;
    zip.setWorkingDirectory(dir);
    // Adds "." from inside dir so entries are stored relative to it, and -bd turns off the
    // progress indicator; true only after a normal exit with code 0 within 30 seconds.
    zip.start(QStringLiteral("7za"), {"a", "-t" + type, "-bd", archive, "."});
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// A ustar archive by hand, for entries no archiver would pack: names that
// climb out of the folder and links to anywhere.
class TarWriter
{
public:
    // Appends one 512-byte ustar header at the standard offsets (name 0, mode 100, uid 108, gid
    // 116, size 124, mtime 136, checksum 148, type 156, link 157, magic 257, version 263) and, for
    // a regular file of type '0', its data.
    void add(const QByteArray &name, const QByteArray &content, char type = '0', const QByteArray &link = {})
    {
        QByteArray header(512, '\0');
        auto put = [&header](int at, const QByteArray &text) { header.replace(at, text.size(), text); };
        put(0, name);
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        // Size is eleven octal digits and non-zero only for regular files: four bytes of content
        // give 00000000004.
        put(124, QByteArray::number(type == '0' ? content.size() : 0, 8).rightJustified(11, '0'));
        put(136, "00000000000");
        header[156] = type;
        put(157, link);
        put(257, "ustar");
        put(263, "00");
        // The checksum is summed with its own field filled with spaces, as ustar requires.
        put(148, "        ");
        int sum = 0;
        for (char c : header)
            sum += uchar(c);
        // The sum of all 512 header bytes as unsigned values is written as six octal digits, a NUL
        // and a space.
        put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray(1, '\0') + ' ');
        _data += header;
        if (type == '0') {
            _data += content;
            // Pads data to the next 512-byte boundary: 4 bytes get 508 zeros, 512 bytes get none.
            _data += QByteArray((512 - content.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks of 512 bytes mark the end of the archive.
    bool write(const QString &path) { return writeFile(path, _data + QByteArray(1024, '\0')); }

private:
    QByteArray _data;
};

} // namespace

class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rateText_data();
    void rateText();
    void bytesText_data();
    void bytesText();
    void extractProgress_data();
    void extractProgress();
    void fileMd5();
    void extractsGoodArchive();
    void failuresReportOnce_data();
    void failuresReportOnce();
    void refusesHostileEntries_data();
    void refusesHostileEntries();
    void neverWritesThroughExistingLinks();
    void goneContextGetsNoCallback();

private:
    // Replaced in init before each slot, which deletes the previous slot's folder.
    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString &name) const { return _dir->filePath(name); }
};

void TestArchive::initTestCase()
{
    // Turns off debug-level output for the whole run.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestArchive::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestArchive::rateText_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QString>("text");
    // A unit is moved up only when the value is above 1024: 1024 stays bytes, while 1025 / 1024
    // rounds to 1.00KB/s.
    QTest::newRow("zero") << qint64(0) << "0.00B/s";
    QTest::newRow("1024 stays bytes") << qint64(1024) << "1024.00B/s";
    QTest::newRow("1025") << qint64(1025) << "1.00KB/s";
    QTest::newRow("2 KB") << qint64(2048) << "2.00KB/s";
    // 1049599 is just under 1025 KB and rounds to 1025.00KB/s without moving up, while 1049600 =
    // 1025 × 1024 is above 1024 KB and gives 1.00MB/s.
    QTest::newRow("1049599") << qint64(1049599) << "1025.00KB/s";
    QTest::newRow("1049600") << qint64(1049600) << "1.00MB/s";
    // MB/s is the largest unit, so 3 GB/s reads 3072.00MB/s.
    QTest::newRow("3 GB/s stays MB/s") << qint64(3) * 1024 * 1024 * 1024 << "3072.00MB/s";
}

void TestArchive::rateText()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(qCommon::rateText(bytesPerSecond), text);
}

void TestArchive::bytesText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("startUnit");
    QTest::addColumn<QString>("text");
    // Units run Byte, KB, M, G, T, and 1536 / 1024 gives 1.50KB.
    QTest::newRow("500") << qint64(500) << 0 << "500.00Byte";
    QTest::newRow("1024 stays bytes") << qint64(1024) << 0 << "1024.00Byte";
    QTest::newRow("1536") << qint64(1536) << 0 << "1.50KB";
    QTest::newRow("3072") << qint64(3072) << 0 << "3.00KB";
    QTest::newRow("1.5 M") << qint64(1572864) << 0 << "1.50M";
    QTest::newRow("2 G") << qint64(2) * 1024 * 1024 * 1024 << 0 << "2.00G";
    QTest::newRow("5 T") << qint64(5) * 1024 * 1024 * 1024 * 1024 << 0 << "5.00T";
    // startUnit 1 treats the input as KB, so 1536 becomes 1.50M.
    QTest::newRow("from KB") << qint64(1536) << 1 << "1.50M";
    // Negative values never move up a unit.
    QTest::newRow("negative") << qint64(-5) << 0 << "-5.00Byte";
}

void TestArchive::bytesText()
{
    QFETCH(qint64, bytes);
    QFETCH(int, startUnit);
    QFETCH(QString, text);
    QCOMPARE(qCommon::bytesText(bytes, startUnit), text);
}

void TestArchive::extractProgress_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("percent");
    // found says whether the chunk reads as progress; the value is compared only when it does.
    QTest::newRow("45% and a name") << "45% 3 - big.bin" << true << 45;
    QTest::newRow("just 100%") << "100%" << true << 100;
    QTest::newRow("0% and backspaces") << "0%\b\b\b\b    \b\b\b\b" << true << 0;
    // A percent sign beyond the first four characters, or a two-character chunk, does not count; a
    // percent after non-digits still counts and reads as 0.
    QTest::newRow("no percent in the first four") << "Extracting 45%" << false << 0;
    QTest::newRow("too short") << "5%" << false << 0;
    QTest::newRow("not a number") << "ab% x" << true << 0;
    // Chunks as 7za -bsp1 writes them into a pipe: each redraws the progress
    // line over the previous one.
    const QString erase = QString(18, QChar('\b')) + QString(18, ' ') + QString(18, QChar('\b'));
    QTest::newRow("7za redraw") << "\b\b\b\b    \b\b\b\b  8% 1 - file1.bin" << true << 8;
    QTest::newRow("7za redraw, longer line") << erase + " 57% 4 - file4.bin" << true << 57;
    QTest::newRow("7za redraw, no name") << erase + " 88% 6" << true << 88;
    QTest::newRow("7za end of progress") << "\b\b\b\b\b\b      \b\b\b\b\b\bEverything is Ok" << false << 0;
    // The archiver's banner chunk holds "0%" only at its end, so it is not taken as progress.
    QTest::newRow("7za header") << "7-Zip (a) 26.02\n  0M Scan\b\b\b    \b\b\b1 file\n\n  0%" << false << 0;
}

void TestArchive::extractProgress()
{
    QFETCH(QString, chunk);
    QFETCH(bool, found);
    QFETCH(int, percent);
    // Starts at -1 so a row can tell whether the function wrote it.
    int value = -1;
    QCOMPARE(qCommon::extractProgress(chunk, &value), found);
    if (found)
        QCOMPARE(value, percent);
}

void TestArchive::fileMd5()
{
    // Small, and larger than one read and not a multiple of it.
    for (const int size : {10240 * 3 + 17, (2 << 20) + 17}) {
        // The two sizes work out to 30737 and 2097169 bytes.
        const QByteArray data = randomBytes(size);
        QVERIFY(writeFile(path("f.bin"), data));
        QCOMPARE(qCommon::fileMd5(path("f.bin")),
                 QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    }
    QVERIFY(writeFile(path("empty"), {}));
    // An empty file gives the digest of no input, while a missing file gives an empty string, so
    // callers can tell the two apart.
    QCOMPARE(qCommon::fileMd5(path("empty")), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(qCommon::fileMd5(path("missing")), QString());
}

void TestArchive::extractsGoodArchive()
{
    const QByteArray big = randomBytes(4 * 1024 * 1024);
    QVERIFY(writeFile(path("src/big.bin"), big));
    QVERIFY(writeFile(path("src/sub/deeper/a.txt"), "hello"));
    // The source folder is packed relative to itself, so entries are big.bin and sub/deeper/a.txt.
    QVERIFY(pack(path("src"), path("pkg.7z")));
    // An older copy is overwritten without a question.
    QVERIFY(writeFile(path("out/sub/deeper/a.txt"), "old"));

    QObject context;
    auto o = extract(path("pkg.7z"), path("out"), &context);
    QCOMPARE(o->finished, 0); // never inside the call
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 20000);
    QCOMPARE(o->exitCode, 0);
    QCOMPARE(o->status, QProcess::NormalExit);
    QCOMPARE(readFile(path("out/big.bin")), big);
    QCOMPARE(readFile(path("out/sub/deeper/a.txt")), QByteArray("hello"));
    // Every reported percent must lie in 0..100; an empty list also passes.
    for (int percent : o->progress)
        QVERIFY(percent >= 0 && percent <= 100);
    // A further wait must not bring a second completion report.
    QTest::qWait(200);
    QCOMPARE(o->finished, 1);
}

void TestArchive::failuresReportOnce_data()
{
    // Empty means the real 7za; "none" means an empty folder alone on PATH so 7za cannot be found;
    // otherwise a shell script that runs the real 7za for a listing (first argument l) and kills
    // itself with SIGSEGV on any other run.
    QTest::addColumn<QString>("archiver"); // a stand-in shell script for 7za, or "" for the real one
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<int>("exitCode"); // 0: any non-zero code
    QTest::newRow("corrupt archive") << QString() << true << 0;
    QTest::newRow("missing archive") << QString() << false << 0;
    // Both an archiver that cannot be started and one that crashes must be reported with exit code
    // -1.
    QTest::newRow("archiver missing") << QStringLiteral("none") << false << -1;
    QTest::newRow("archiver crashes while extracting")
        << QStringLiteral("#!/bin/sh\n[ \"$1\" = l ] && exec %1 \"$@\"\nkill -SEGV $$\n") << false << -1;
}

void TestArchive::failuresReportOnce()
{
    QFETCH(QString, archiver);
    QFETCH(bool, corrupt);
    QFETCH(int, exitCode);
    QVERIFY(writeFile(path("src/a.txt"), randomBytes(100000)));
    QVERIFY(pack(path("src"), path("pkg.7z")));
    if (corrupt) {
        QByteArray data = readFile(path("pkg.7z"));
        // Overwrites 2000 bytes from offset 40 with 'x'.
        data.replace(40, 2000, QByteArray(2000, 'x'));
        QVERIFY(writeFile(path("pkg.7z"), data));
    }
    // Only the missing-archive row points at absent.7z, which is never created.
    const QString archive = archiver.isEmpty() && !corrupt ? path("absent.7z") : path("pkg.7z");

    const QByteArray savedPath = qgetenv("PATH");
    if (!archiver.isEmpty()) {
        QVERIFY(QDir().mkpath(path("bin")));
        if (archiver != QLatin1String("none")) {
            // %1 becomes the real 7za's path, looked up before PATH is changed below.
            QVERIFY(writeFile(path("bin/7za"), archiver.arg(QStandardPaths::findExecutable("7za")).toUtf8()));
            QFile::setPermissions(path("bin/7za"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // PATH then holds only the bin folder, so no other 7za can be found; the scope guard that
        // follows puts the old value back even when a check leaves the slot early.
        qputenv("PATH", path("bin").toLocal8Bit());
    }
    // The archiver is looked up when each of its runs starts.
    auto restorePath = qScopeGuard([&savedPath] { qputenv("PATH", savedPath); });
    QObject context;
    auto o = extract(archive, path("out"), &context);
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 20000);
    if (exitCode)
        QCOMPARE(o->exitCode, exitCode);
    else
        QVERIFY2(o->exitCode != 0 || o->status != QProcess::NormalExit, qPrintable(QString::number(o->exitCode)));
    // Failures, like success, must be reported once; a further wait must not bring a second
    // report.
    QTest::qWait(300);
    QCOMPARE(o->finished, 1);
}

void TestArchive::refusesHostileEntries_data()
{
    QTest::addColumn<QString>("kind");
    // The 7z case stores a real symbolic link; the tar cases hold a link followed by a file
    // written under it, a name with .., and an absolute name.
    QTest::newRow("7z with a link") << "7z link";
    QTest::newRow("tar with a link") << "tar link";
    QTest::newRow("tar climbing out") << "tar dotdot";
    QTest::newRow("tar with an absolute path") << "tar absolute";
}

void TestArchive::refusesHostileEntries()
{
    QFETCH(QString, kind);
    const QString outside = path("outside");
    QVERIFY(QDir().mkpath(outside));
    QString archive;
    if (kind == QLatin1String("7z link")) {
        QVERIFY(writeFile(path("src/ok.txt"), "ok"));
        // src/escape is a symbolic link to the outside folder, which 7za packs as a link.
        QVERIFY(QFile::link(outside, path("src/escape")));
        archive = path("pkg.7z");
        QVERIFY(pack(path("src"), archive));
    } else {
        TarWriter tar;
        tar.add("ok.txt", "ok");
        if (kind == QLatin1String("tar link")) {
            // Type '2' is a symbolic link pointing at outside; the next entry names a file under
            // that link.
            tar.add("escape", {}, '2', outside.toUtf8());
            tar.add("escape/evil.txt", "evil");
        } else if (kind == QLatin1String("tar dotdot")) {
            tar.add("../outside/evil.txt", "evil");
        } else {
            tar.add((outside + "/evil.txt").toUtf8(), "evil");
        }
        archive = path("pkg.tar");
        QVERIFY(tar.write(archive));
    }
    QObject context;
    auto o = extract(archive, path("out"), &context);
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 20000);
    // The refusal has its own exit code, and neither outside nor out may hold anything afterwards;
    // QDir::System also lists broken links.
    QCOMPARE(o->exitCode, qCommon::kUnsafeArchiveExitCode);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Refused before anything is written.
    QCOMPARE(QDir(path("out")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

void TestArchive::neverWritesThroughExistingLinks()
{
    const QString outside = path("outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(path("src/sub/a.txt"), "new"));
    QVERIFY(pack(path("src"), path("pkg.7z")));
    QVERIFY(QDir().mkpath(path("out")));
    // out/sub already exists as a link to outside, and the archive holds sub/a.txt.
    QVERIFY(QFile::link(outside, path("out/sub")));

    QObject context;
    auto o = extract(path("pkg.7z"), path("out"), &context);
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 20000);
    QCOMPARE(o->exitCode, 0);
    // After extraction sub must be a real folder holding the new file, with nothing written into
    // outside.
    QVERIFY(!QFileInfo(path("out/sub")).isSymLink());
    QCOMPARE(readFile(path("out/sub/a.txt")), QByteArray("new"));
    QVERIFY(!QFile::exists(outside + "/a.txt"));
}

void TestArchive::goneContextGetsNoCallback()
{
    QVERIFY(writeFile(path("src/a.bin"), randomBytes(1000000)));
    QVERIFY(pack(path("src"), path("pkg.7z")));
    auto context = std::make_unique<QObject>();
    auto o = extract(path("pkg.7z"), path("out"), context.get());
    // The context is destroyed right after the run starts; for 1.5 seconds neither a completion
    // nor a progress callback may arrive.
    context.reset();
    QTest::qWait(1500);
    QCOMPARE(o->finished, 0);
    QVERIFY(o->progress.isEmpty());
}

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
