// wirecrypt's log reader on any log file. Lines that start with '+' are
// enciphered with the deployment's log key before the log is read, so the
// fuzzer reaches the second pass with real records among damaged ones. The
// deployment's candidate keys are built once: they depend on the
// configuration only, and rebuilding them for each input cost more than
// reading the log.

#include "common.h"
#include "fuzzsupport.h"
#include "logkey.h"
#include "readlog.h"
#include "textcipher.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QStringList candidates;
// The cipher key of the first candidate, the one the records are sealed with.
QByteArray cipherKey;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    // The reader prints every record it deciphers.
    if (std::FILE *null = std::fopen("/dev/null", "w"))
        dup2(fileno(null), STDOUT_FILENO);

    QFile config(QStringLiteral(VZ_FUZZ_CONFIG));
    if (!config.open(QIODevice::ReadOnly))
        std::abort();
    const QJsonObject o = QJsonDocument::fromJson(config.readAll()).object().value("appConfig").toObject();
    candidates = logKeyCandidates(o);
    const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
    // The pieces in their natural order: the first key the reader tries.
    const QString logKey = logkey::keyFromOrderedPieces(
        logkey::pieces(version, o.value("bffHost").toArray().at(2).toString(),
                       o.value("riskHost").toArray().at(2).toString(), o.value("packageName").toString()),
        version);
    if (candidates.isEmpty() || candidates.first() != logKey)
        std::abort();
    cipherKey = libwire::TextCipher::key(logKey.toUtf8(), 3, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray log;
    int sealed = 0;
    int foreign = 0;
    for (const QByteArray &line : fuzzsupport::bytes(data, size).split('\n')) {
        if (line.startsWith('+')) {
            log += libwire::TextCipher::encryptWithKey(cipherKey, line.mid(1)) + "\r\n";
            ++sealed;
        } else {
            log += line + '\n';
            foreign += line.trimmed().isEmpty() ? 0 : 1;
        }
    }
    QBuffer file(&log);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const int rc = readLog(&file, QStringLiteral("fuzz.log"), candidates);
    // A log of nothing but sound records is read whole.
    if ((rc != 0 && rc != 1) || (sealed > 0 && foreign == 0 && rc != 0))
        std::abort();
    return 0;
}
