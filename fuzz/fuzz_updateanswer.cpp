// UpdateObject's update-check answer handler on any service answer, reached
// the way the launcher reaches it: checkVersion() hands its handler to the
// request layer, and the handler gets (status, body). The network stops at
// libwire's entry points, which this program defines in place of the
// library's (an executable's definition wins over the shared library's):
// PostEx keeps the handler, Download notes what would be fetched and where.
// Telemetry is noted the same way.
//
// Input: byte 0 is a script (see Script), bytes 1..16 the received and total
// byte counts of one download progress report, then up to four answers
// separated by NUL bytes; an answer's first byte picks its status (200 most
// of the time), the rest is the body. After each input the object's state is
// checked against what the answers allow: the dialog only after a sound
// forced answer, a toast for every failed one that is not dropped, no
// download unless the user pressed Update Now, and never to a path outside
// the download cache.

#include "common.h"
#include "fuzzsupport.h"
#include "http-helper.h"
#include "mask/qmlcpputils.h"
#include "mask/update-object.h"

#include <libbeacon.h>
#include <libwire.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdlib>
#include <cstring>

namespace {

const QString kCheckPath = QStringLiteral("/v1/accessories/gameconfig/checklauncherpkgupdate");
const QString kUpdateDialog = QStringLiteral("qrc:/ui/qml/view/UpdateDialog.qml");
const QString kStartUpdate = QStringLiteral("qrc:/ui/qml/view/StartUpdate.qml");

enum Script : uint8_t {
    StartPolling = 0x01,     // pollingCheck(true) rather than a bare checkVersion()
    StopBeforeAnswer = 0x02, // polling switched off before the first answer
    PressUpdate = 0x04,      // Update Now whenever the dialog is up
    ReportProgress = 0x08,   // one progress report during the download
    // Bits 4..5: how the download ends.
};

struct Request
{
    QObject *context = nullptr;
    libwire::ResponseCallback callback;
    int count = 0;
};

struct DownloadCall
{
    bool started = false;
    QString url;
    QString path;
    libwire::FinishedCallback onFinished;
    libwire::ProgressCallback onProgress;
    libwire::SpeedCallback onSpeed;
};

Request request;
DownloadCall download;
QStringList reports;
int toasts = 0;
QString lastToast;
QTemporaryDir *installDir = nullptr;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Runs queued events until `done` holds; a hang is a finding of its own.
// Waits for the pool's workers (the digest) rather than spinning beside them.
template <typename Done> void settle(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        check(timer.elapsed() < 10000);
        QThreadPool::globalInstance()->waitForDone(5);
        QCoreApplication::processEvents();
    }
}

qint64 int64At(const uint8_t *data)
{
    qint64 value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

int statusOf(uint8_t selector)
{
    static const int codes[] = {0, 204, 404, 502, 9991, 9992};
    return selector < 0xF0 ? 200 : codes[selector % 6];
}

} // namespace

// --- libwire and libbeacon entry points ---------------------------------------
namespace libwire {

void PostEx(const QString &path, const QJsonObject &body, const QJsonObject &, QObject *context,
            ResponseCallback callback, int)
{
    // One check at a time, to the update path, for this launcher's version.
    check(!request.callback && path == kCheckPath &&
          body.value(QStringLiteral("version")).toString() == QString::fromLatin1(qCommon::kLauncherVersion));
    request.context = context;
    request.callback = std::move(callback);
    ++request.count;
}

QString Download(const QString &url, const QString &filePath, QObject *, FinishedCallback onFinished,
                 ProgressCallback onProgress, SpeedCallback onSpeed, qint64)
{
    check(!download.started);
    download.started = true;
    download.url = url;
    download.path = filePath;
    download.onFinished = std::move(onFinished);
    download.onProgress = std::move(onProgress);
    download.onSpeed = std::move(onSpeed);
    return QStringLiteral("task");
}

} // namespace libwire

void libbeacon::report2(const QString &partEvent, const QString &actionResult, const QJsonObject &, const QString &)
{
    reports << partEvent + QLatin1Char(':') + actionResult;
}

// --- The target ------------------------------------------------------------------
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    installDir = new QTemporaryDir;
    check(installDir->isValid());
    QObject::connect(QMLCppUtils::instance(), &QMLCppUtils::sigShowToast, [](const QString &text, int) {
        ++toasts;
        lastToast = text;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 17)
        return 0;
    const uint8_t script = data[0];
    const qint64 received = int64At(data + 1);
    const qint64 total = int64At(data + 9);
    QList<QByteArray> answers = fuzzsupport::bytes(data + 17, size - 17).split('\0');
    if (answers.size() > 4)
        answers.resize(4);

    request = {};
    download = {};
    reports.clear();
    toasts = 0;
    QMLCppUtils::instance()->closeModalDialog();

    auto *object = new UpdateObject;
    object->setInstallDir(installDir->path());
    if (script & StartPolling)
        object->pollingCheck(true);
    else
        object->checkVersion();
    check(request.count == 1 && request.context == object);

    // The model of what the handler may do with each answer.
    bool first = true;
    bool pollingOpen = script & StartPolling;
    bool dialog = false;
    QJsonObject extra;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (i > 0) {
            // A later tick of the polling timer.
            object->checkVersion();
            check(request.count == i + 1);
        } else if (script & StopBeforeAnswer) {
            object->pollingCheck(false);
            pollingOpen = false;
        }
        const QByteArray &answer = answers.at(i);
        const int status = answer.isEmpty() ? 200 : statusOf(uint8_t(answer.at(0)));
        const QByteArray body = answer.mid(1);
        const QStringList reportsBefore = reports;
        const int toastsBefore = toasts;

        // The handler runs later than the call, as libwire runs it.
        const libwire::ResponseCallback callback = std::exchange(request.callback, {});
        callback(status, body);
        QCoreApplication::processEvents();

        const bool dropped = (!first && !pollingOpen) || dialog;
        const qRequest::ResponseResult result = qRequest::ResponseResult::parse(status, body);
        const QStringList newReports = reports.mid(reportsBefore.size());
        if (dropped) {
            check(newReports.isEmpty() && toasts == toastsBefore);
            continue;
        }
        if (result.ok) {
            const QJsonObject answerData = result.data.toObject();
            const bool force = answerData.value(QStringLiteral("force_update")).toBool(false);
            extra = answerData.value(QStringLiteral("extra")).toObject();
            check(toasts == toastsBefore);
            check(object->updateContent() == answerData.value(QStringLiteral("update_content")).toString());
            check(newReports ==
                  ((first || force) ? QStringList{QStringLiteral("cloudCheckForceUpdate:success")} : QStringList{}));
            dialog = force;
        } else {
            check(toasts == toastsBefore + 1 && lastToast == result.errorText());
            check(newReports == (first ? QStringList{QStringLiteral("cloudCheckForceUpdate:fail")} : QStringList{}));
        }
        first = false;
        check(QMLCppUtils::instance()->modalDialogSource() == (dialog ? kUpdateDialog : QString()));
    }
    // The only way to a download is the dialog's button.
    check(!download.started);
    check(object->updateStep() == UpdateStep::Type::Downloading);

    if (dialog && (script & PressUpdate)) {
        check(QMetaObject::invokeMethod(object, "beginToUpdate"));
        check(QMLCppUtils::instance()->modalDialogSource() == kStartUpdate);
        const QString url = extra.value(QStringLiteral("url")).toString();
        const QString name = UpdateObject::packageFileName(url);
        if (name.isEmpty()) {
            // No plain file name: no download, the Retry view instead.
            check(!download.started);
            settle([object] { return object->updateStep() == UpdateStep::Type::Retry; });
        } else {
            // Exactly the answer's URL, into a file directly inside the cache.
            check(download.started && download.url == url);
            check(download.path == object->downloadCacheDir() + QLatin1Char('/') + name);
            check(QFileInfo(download.path).absolutePath() == QDir(object->downloadCacheDir()).absolutePath());
            check(QFileInfo(download.path).fileName() == name);
            if (script & ReportProgress) {
                download.onProgress(QStringLiteral("task"), received, total);
                download.onSpeed(QStringLiteral("task"), received);
                check(object->progressText().endsWith(QLatin1Char('%')));
            }
            switch ((script >> 4) & 3) {
            case 0:
                // Cancelled: nothing moves.
                download.onFinished(9997, QStringLiteral("task"), QStringLiteral("cancelled"));
                QCoreApplication::processEvents();
                check(object->updateStep() == UpdateStep::Type::Downloading);
                break;
            case 1:
            case 2:
                // "Done" with nothing on disk: the digest never matches, so
                // nothing is unpacked.
                download.onFinished(200, QStringLiteral("task"), download.path);
                settle([object] { return object->updateStep() == UpdateStep::Type::Retry; });
                check(reports.last() == QStringLiteral("endCloudPatchUpdate:fail"));
                break;
            default:
                download.onFinished(9991, QStringLiteral("task"), QStringLiteral("network error"));
                QCoreApplication::processEvents();
                check(object->updateStep() == UpdateStep::Type::Retry);
                break;
            }
        }
    }
    // Quitting before the Finish view never starts the helper.
    object->onPreExit();
    check(object->updateStep() != UpdateStep::Type::Finish);
    delete object;
    // Everything the input allocated is freed before it ends (the notes
    // above, the dialog source, the digest's future on its worker);
    // libFuzzer scans the whole heap for leaks after any input that does not.
    request = {};
    download = {};
    reports.clear();
    lastToast.clear();
    QMLCppUtils::instance()->closeModalDialog();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
