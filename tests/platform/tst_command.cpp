#include <platform/command.h>
#include <platform/process.h>

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using platform::runCommand;

class TestCommand : public QObject
{
    Q_OBJECT

private slots:
    void capturesBothStreams_data();
    void capturesBothStreams();
    void programThatCannotStart();
    void hungCommandIsKilledWithItsChildren();
    void backgroundChildDoesNotHoldTheCaller();
    void concurrentCallers();
};

void TestCommand::capturesBothStreams_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("outBytes");
    QTest::addColumn<int>("errBytes");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("small") << "printf out; printf error >&2; exit 3" << 3 << 5 << 3;
    // Both pipes far beyond their capacity: each must be read while the
    // command runs, or it blocks forever.
    QTest::newRow("large, both streams")
        << "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; head -c 1000000 /dev/zero" << 4000000 << 2000000
        << 0;
    QTest::newRow("no input") << "cat; echo $?" << 2 << 0 << 0;
    QTest::newRow("killed by signal") << "kill -9 $$" << 0 << 0 << 128 + 9;
}

void TestCommand::capturesBothStreams()
{
    QFETCH(QString, script);
    QFETCH(int, outBytes);
    QFETCH(int, errBytes);
    QFETCH(int, exitCode);
    const platform::CommandResult r = runCommand("sh", {"-c", script.toStdString()}, 20000);
    QVERIFY(r.started);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(int(r.standardOutput.size()), outBytes);
    QCOMPARE(int(r.standardError.size()), errBytes);
    if (outBytes == 3)
        QCOMPARE(r.standardOutput + r.standardError, std::string("outerror"));
}

void TestCommand::programThatCannotStart()
{
    for (const char *program : {"/nonexistent/wmic", "vireozkit-no-such-program", ""}) {
        const platform::CommandResult r = runCommand(program, {"baseboard"}, 1000);
        QVERIFY2(!r.started, program);
        QVERIFY(!r.timedOut);
        QCOMPARE(r.exitCode, -1);
    }
}

// The command hangs and has started a background child that holds its pipes:
// both end when the limit runs out, and what was written before is kept.
void TestCommand::hungCommandIsKilledWithItsChildren()
{
    QElapsedTimer timer;
    timer.start();
    const platform::CommandResult r = runCommand("sh", {"-c", "sleep 60 & echo $!; echo partial >&2; sleep 60"}, 300);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(r.started);
    QVERIFY(r.timedOut);
    QCOMPARE(r.standardError, std::string("partial\n"));
    const int grandchild = std::stoi(r.standardOutput);
    QVERIFY(grandchild > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!platform::process::isRunning(grandchild), 5000);
}

// A command that ends normally but leaves a child running with its pipes open
// returns when the command itself ends, not when the child does.
void TestCommand::backgroundChildDoesNotHoldTheCaller()
{
    QElapsedTimer timer;
    timer.start();
    const platform::CommandResult r = runCommand("sh", {"-c", "sleep 60 & echo $!; exit 4"}, 30000);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 4);
    const int child = std::stoi(r.standardOutput);
    QVERIFY(platform::process::killTree(child));
}

// Several threads run commands at once (the device probes run on worker
// threads); each gets exactly its own output, and a hung command in one
// thread does not delay the others beyond its own limit.
void TestCommand::concurrentCallers()
{
    constexpr int threads = 6;
    std::vector<std::string> outputs(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([i, &outputs] {
            std::string all;
            for (int round = 0; round < 5; ++round) {
                const std::string word = std::to_string(i) + "." + std::to_string(round);
                all += runCommand("sh", {"-c", "echo " + word}, 10000).standardOutput;
            }
            outputs[i] = all;
        });
    }
    const platform::CommandResult hung = runCommand("sleep", {"60"}, 500);
    for (std::thread &worker : workers)
        worker.join();
    QVERIFY(hung.timedOut);
    for (int i = 0; i < threads; ++i) {
        std::string expected;
        for (int round = 0; round < 5; ++round)
            expected += std::to_string(i) + "." + std::to_string(round) + "\n";
        QCOMPARE(outputs[i], expected);
    }
}

QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
