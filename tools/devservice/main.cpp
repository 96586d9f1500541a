/*
 * Parses and checks the command line, fills DevService::Options, starts the service and runs the
 * Qt event loop until SIGINT or SIGTERM. Each invalid option prints one message to standard error
 * and exits with status 2, while a failing start exits with 1. Signals reach the event loop
 * through a Unix socket pair: the handler only writes one byte, and a socket notifier on the other
 * end quits the application, so no Qt call runs inside the signal handler.
 */
#include "devservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of the socket pair, -1 until quitOnSignals creates them; index 1 is written by the
// signal handler and index 0 is watched by the notifier.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write one byte with the async-signal-safe
// write(); the result is discarded because nothing useful can be done about it here.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so a running 7za is stopped and
// nothing is left half-written.
void quitOnSignals()
{
    // Without the socket pair no handlers are installed, so the signals keep their default action
    // and end the process directly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // Parented to the application object, so the notifier lives as long as the event loop does.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        // Draining the byte keeps the notifier from firing again for the same signal.
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        qInfo("devservice stops");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devservice"));
    // Every log line gets a millisecond timestamp, and warnings and critical messages get a
    // "warning:" or "error:" prefix.
    qSetMessagePattern(QStringLiteral("[%{time yyyy-MM-dd hh:mm:ss.zzz}] %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the VireoZkit service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                  QStringLiteral("PORT"), QStringLiteral("18080"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("Directory for received reports, crashes and packages."),
                                   QStringLiteral("DIR"));
    const QCommandLineOption force(QStringLiteral("force-update"),
                                   QStringLiteral("Answer update checks with a forced update."));
    const QCommandLineOption packageDir(QStringLiteral("package-dir"),
                                        QStringLiteral("Directory whose contents become the update package."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption version(QStringLiteral("min-version"),
                                     QStringLiteral("Version announced for the package (default 1.0.4)."),
                                     QStringLiteral("VERSION"), QStringLiteral("1.0.4"));
    const QCommandLineOption slow(QStringLiteral("slow-download"),
                                  QStringLiteral("Send packages in 100 steps over ten seconds."));
    const QCommandLineOption fail(QStringLiteral("fail-download"),
                                  QStringLiteral("Break package downloads off after half of the file."));
    const QCommandLineOption ownDoid(QStringLiteral("own-doid"),
                                     QStringLiteral("Issue device identifiers of its own, also for a well-formed "
                                                    "candidate."));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout-ms"),
                                         QStringLiteral("Close connections silent this long, and answer 408 to "
                                                        "requests not complete in this time (default 30000)."),
                                         QStringLiteral("MS"), QStringLiteral("30000"));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Open connections at most (default 512, held below the "
                                                           "open-file limit)."),
                                            QStringLiteral("N"), QStringLiteral("512"));
    const QCommandLineOption bodyBudget(QStringLiteral("body-budget"),
                                        QStringLiteral("Request body bytes all connections together may buffer "
                                                       "(default 134217728)."),
                                        QStringLiteral("BYTES"), QStringLiteral("134217728"));
    parser.addOptions(
        {port, state, force, packageDir, version, slow, fail, ownDoid, idleTimeout, maxConnections, bodyBudget});
    parser.process(app);

    DevService::Options options;
    bool ok = false;
    // Parses an option as a 64-bit integer and accepts it only within [min, max]; otherwise it
    // prints the option's first name with the range, so --idle-timeout-ms 0 fails the lower bound
    // of 1.
    const auto number = [&parser](const QCommandLineOption &option, qint64 min, qint64 max, qint64 *value) {
        bool valid = false;
        *value = parser.value(option).toLongLong(&valid);
        if (valid && *value >= min && *value <= max)
            return true;
        std::fprintf(stderr, "devservice: --%s needs a number from %lld to %lld\n", qPrintable(option.names().first()),
                     static_cast<long long>(min), static_cast<long long>(max));
        return false;
    };
    qint64 idleMs = 0;
    qint64 connections = 0;
    // The || chain stops at the first bad option, so only one error is printed even when several
    // are wrong; the upper bounds keep the idle time and connection count within int for the casts
    // below.
    if (!number(idleTimeout, 1, 24 * 3600 * 1000, &idleMs) || !number(maxConnections, 1, 1000000, &connections) ||
        !number(bodyBudget, 1, qint64(1) << 40, &options.limits.bodyBudget))
        return 2;
    options.limits.idleTimeoutMs = int(idleMs);
    options.limits.maxConnections = int(connections);
    // toUInt rejects negatives and non-numbers; the extra check keeps the value within quint16
    // before the cast.
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        std::fprintf(stderr, "devservice: --port needs a number from 0 to 65535\n");
        return 2;
    }
    // An explicitly empty --state counts as missing.
    if (!parser.isSet(state) || parser.value(state).isEmpty()) {
        std::fprintf(stderr, "devservice: --state DIR is required\n");
        return 2;
    }
    // The version names the package file and appears in its URL.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,31}$"));
    // The pattern allows 1 to 32 characters, the first a letter or digit, so "1.0.4" passes but
    // anything with "/" or a leading "." is rejected.
    if (!versionPattern.match(parser.value(version)).hasMatch()) {
        std::fprintf(stderr, "devservice: --min-version takes letters, digits, \".\", \"_\" and \"-\" only\n");
        return 2;
    }
    options.port = static_cast<quint16>(portNumber);
    options.stateDir = parser.value(state);
    options.forceUpdate = parser.isSet(force);
    options.packageDir = parser.value(packageDir);
    options.version = parser.value(version);
    options.slowDownload = parser.isSet(slow);
    options.failDownload = parser.isSet(fail);
    options.ownDoid = parser.isSet(ownDoid);

    // Handlers go in before start(), so a signal that arrives during startup waits in the socket
    // pair and quits the loop as soon as exec() runs.
    quitOnSignals();
    DevService service(options);
    QString error;
    // start() fills error on failure; exit status 1 tells a startup failure apart from the usage
    // errors above.
    if (!service.start(&error)) {
        std::fprintf(stderr, "devservice: %s\n", qPrintable(error));
        return 1;
    }
    // The first line on standard output names the address; tests read the port from it.
    std::printf("devservice listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(service.port()));
    // Standard output to a pipe is block-buffered, so without the flush a reader waiting for the
    // port might not see the line.
    std::fflush(stdout);
    // Returns when a signal quits the loop, and its result becomes the exit status.
    return app.exec();
}
