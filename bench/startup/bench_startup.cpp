// Start-up time and memory of the launcher as users get it (the installed
// Release build) against a bare QWebEngineView with one QWebChannel object
// (startup_baseline). Both load the same page from the same local server; the
// page reports its `load` event to that server, which is where the clock
// stops. Each program has a warm profile (one unmeasured start each first);
// the measured starts alternate, and the order within a round alternates too.
//   bench_startup [--quick] [--app DIR] [starts, default 9]
// Without --app the launcher of the build in VZ_BUILD_DIR is installed into a
// temporary directory first (cmake --install).
//   start-up: process spawn -> the page's `load` event reaches the server
//   memory:   Pss of the process and all its descendants (the web engine's
//             processes), 3 s after the load event
#include "benchstats.h"
#include "localhttpserver.h"
#include "processtree.h"

#include <libwire.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// The page both programs load: the home page's shape (qwebchannel.js, a
// channel opened at once), the start's token in the query, and a report of
// the `load` event to the server that served it.
const char kPage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>VireoZkit</title>
<style>html,body{margin:0;height:100%;background:#15171c;color:#e8eaf0;font-family:sans-serif}
main{display:flex;height:100%;align-items:center;justify-content:center;flex-direction:column}</style>
<script src="/qwebchannel.js"></script></head>
<body><main><h1>VireoZkit</h1><p id="state">starting</p></main>
<script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.bridge || channel.objects.echo;
  document.getElementById('state').textContent = 'ready';
});
window.addEventListener('load', function () {
  fetch('/loaded' + location.search, {method: 'POST', cache: 'no-store'});
});
</script></body></html>
)html";

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The launcher's part of the installation, as cmake --install lays it out:
// the program, its update helper, fonts and libraries (the installer plug-in
// is not needed here and may not be built).
bool install(const QString &prefix)
{
    for (const char *part : {"libwire", "libbeacon", "launcher"}) {
        QProcess cmake;
        cmake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cmake.setStandardOutputFile(QProcess::nullDevice());
        cmake.start(QStringLiteral(VZ_CMAKE_COMMAND),
                    {QStringLiteral("--install"), QStringLiteral(VZ_BUILD_DIR "/") + QLatin1String(part),
                     QStringLiteral("--prefix"), prefix});
        if (!cmake.waitForFinished(300000) || cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
            return false;
    }
    return true;
}

// The development deployment with `home` as home page, enciphered into the
// installation's channel file as the launcher reads it.
bool writeChannel(const QString &appDir, const QString &home)
{
    QFile source(QStringLiteral(VZ_SOURCE_DIR "/deploy/development.json"));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QJsonObject root = QJsonDocument::fromJson(source.readAll()).object();
    QJsonObject config = root.value(QLatin1String("appConfig")).toObject();
    config.insert(QStringLiteral("homePages"), QJsonArray{home, home, home});
    root.insert(QStringLiteral("appConfig"), config);
    const QString plain = QString::fromUtf8(QJsonDocument(root).toJson());
    if (!QDir().mkpath(appDir + QStringLiteral("/channel")))
        return false;
    QFile channel(appDir + QStringLiteral("/channel/abc_x.lock"));
    return channel.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           channel.write(libwire::inputDataOptimization(QStringLiteral("abc"), plain, 3, true).toLatin1()) > 0;
}

struct Program
{
    QString name;
    QString executable;
    bool pageArgument = false; // the page address as its argument, or in its channel file
    QProcessEnvironment environment;
};

struct Start
{
    double startupMs = 0;
    double pssMiB = 0;
};

class Bench
{
public:
    Bench(LocalHttpServer &server, const QString &logDir, int settleMs)
        : _server(server)
        , _logDir(logDir)
        , _settleMs(settleMs)
    {
        _server.setHandler([this](const RecordedRequest &request) -> std::optional<HttpAnswer> {
            if (request.path != "/loaded")
                return std::nullopt;
            if (request.target == "/loaded?run=" + QByteArray::number(_run) && _loadedNs < 0) {
                _loadedNs = _clock.nsecsElapsed();
                if (_loop)
                    _loop->quit();
            }
            return HttpAnswer{204, QByteArray(), QByteArray(), QByteArray(), 0};
        });
    }

    // One start of `program`; nothing when it did not load the page.
    std::optional<Start> start(const Program &program)
    {
        ++_run;
        _loadedNs = -1;
        const QString page = _server.url(QStringLiteral("/?run=%1").arg(_run));
        if (!program.pageArgument && !writeChannel(QFileInfo(program.executable).absolutePath(), page)) {
            err() << "the launcher's channel file cannot be written\n";
            return std::nullopt;
        }
        QProcess process;
        process.setProcessEnvironment(program.environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(_logDir + QStringLiteral("/%1.stderr").arg(program.name), QIODevice::Append);

        QEventLoop loop;
        _loop = &loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        _clock.start();
        process.start(program.executable, program.pageArgument ? QStringList{page} : QStringList());
        if (_loadedNs < 0)
            loop.exec();
        _loop = nullptr;

        std::optional<Start> result;
        if (_loadedNs >= 0 && process.state() == QProcess::Running) {
            QEventLoop settle;
            QTimer::singleShot(_settleMs, &settle, &QEventLoop::quit);
            settle.exec();
            const QList<qint64> tree = processtree::withDescendants(process.processId());
            result = Start{double(_loadedNs) / 1e6, double(processtree::pssKiB(tree)) / 1024.0};
        } else {
            err() << program.name << " did not load the page (exit code " << process.exitCode() << "); see " << _logDir
                  << "/" << program.name << ".stderr\n";
        }
        stop(process);
        return result;
    }

private:
    // Ends the program and whatever it started, and waits until all of it is
    // gone: the next start must find no instance and no engine processes.
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        const QList<qint64> tree = processtree::withDescendants(process.processId());
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        for (int i = 1; i < tree.size(); ++i) {
            if (processtree::isAlive(tree[i]))
                ::kill(pid_t(tree[i]), SIGKILL);
        }
        for (int waited = 0; waited < 5000; waited += 20) {
            bool any = false;
            for (int i = 1; i < tree.size(); ++i)
                any = any || processtree::isAlive(tree[i]);
            if (!any)
                break;
            QThread::msleep(20);
        }
    }

    LocalHttpServer &_server;
    QString _logDir;
    int _settleMs;
    int _run = 0;
    qint64 _loadedNs = -1;
    QElapsedTimer _clock;
    QEventLoop *_loop = nullptr;
};

QProcessEnvironment environmentFor(const QString &work, const QString &name)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Each program has its own profile, data and registry; locks and local
    // sockets stay inside the run.
    const QString home = work + QLatin1Char('/') + name;
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        const QString dir = home + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(dir);
        environment.insert(QString::fromLatin1(variable), dir);
    }
    environment.insert(QStringLiteral("VIREOZKIT_REGISTRY_ROOT"), home + QStringLiteral("/registry"));
    QDir().mkpath(home + QStringLiteral("/registry"));
    return environment;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString appDir;
    const int appOption = int(arguments.indexOf(QStringLiteral("--app")));
    if (appOption >= 0 && appOption + 1 < arguments.size()) {
        appDir = QDir(arguments[appOption + 1]).absolutePath();
        arguments.remove(appOption, 2);
    }
    const int starts = quick ? 1 : std::max(1, arguments.value(0, QStringLiteral("9")).toInt());
    const int settleMs = quick ? 500 : 3000;

    QTemporaryDir work;
    if (!work.isValid()) {
        err() << "no temporary directory\n";
        return 1;
    }
    // VZ_BENCH_KEEP=1 keeps the run's files: the launcher's log under
    // launcher/xdg_data_home tells where its start-up time went.
    if (qEnvironmentVariableIsSet("VZ_BENCH_KEEP")) {
        work.setAutoRemove(false);
        err() << "keeping " << work.path() << '\n';
    }
    if (appDir.isEmpty()) {
        appDir = work.path() + QStringLiteral("/app");
        if (!install(appDir)) {
            err() << "cmake --install of the launcher from " VZ_BUILD_DIR " failed\n";
            return 1;
        }
    }

    // qwebchannel.js comes with the Qt WebChannel library's resources.
    QLibrary webChannel(QStringLiteral("Qt6WebChannel"), 6);
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!webChannel.load() || !channelScript.open(QIODevice::ReadOnly)) {
        err() << "qwebchannel.js is not available\n";
        return 1;
    }
    LocalHttpServer server;
    if (!server.start()) {
        err() << "the page server cannot listen\n";
        return 1;
    }
    server.setAnswer("/", 200, kPage, "text/html; charset=utf-8");
    server.setAnswer("/qwebchannel.js", 200, channelScript.readAll(), "application/javascript");

    // The launcher reads its home page from its channel file, rewritten with
    // each start's address before the clock starts.
    const Program ours{QStringLiteral("launcher"), appDir + QStringLiteral("/launcher"), false,
                       environmentFor(work.path(), QStringLiteral("launcher"))};
    const Program baseline{QStringLiteral("baseline"),
                           QCoreApplication::applicationDirPath() + QStringLiteral("/startup_baseline"), true,
                           environmentFor(work.path(), QStringLiteral("baseline"))};

    Bench bench(server, work.path(), settleMs);
    if (!quick && (!bench.start(ours) || !bench.start(baseline))) {
        err() << "warm-up start failed\n";
        return 1;
    }
    std::vector<double> ourTimes, baseTimes, ourMemory, baseMemory;
    for (int i = 0; i < starts; ++i) {
        const bool oursFirst = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool isOurs = (k == 0) == oursFirst;
            const std::optional<Start> s = bench.start(isOurs ? ours : baseline);
            if (!s)
                return 1;
            (isOurs ? ourTimes : baseTimes).push_back(s->startupMs);
            (isOurs ? ourMemory : baseMemory).push_back(s->pssMiB);
            out() << "start " << (i + 1) << ' ' << (isOurs ? "launcher" : "baseline") << ": "
                  << QString::number(s->startupMs, 'f', 1) << " ms, " << QString::number(s->pssMiB, 'f', 1) << " MiB\n";
            out().flush();
        }
    }
    bench::printComparison(QStringLiteral("start-up, spawn to page load event"), QStringLiteral("ms"), ourTimes,
                           baseTimes, QStringLiteral("<= 1.15"));
    bench::printComparison(QStringLiteral("memory, Pss of the process tree %1 s after load").arg(settleMs / 1000.0),
                           QStringLiteral("MiB"), ourMemory, baseMemory, QStringLiteral("<= 1.20"));
    return 0;
}
