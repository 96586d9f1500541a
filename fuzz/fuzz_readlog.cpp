// wirecrypt's log reader on any log file. Lines that start with '+' are
// enciphered with the deployment's log key before the file is written, so the
// fuzzer reaches the second pass with real records among damaged ones.

#include "common.h"
#include "fuzzsupport.h"
#include "logkey.h"
#include "readlog.h"
#include "textcipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QTemporaryDir *workDir = nullptr;
QByteArray logKey;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    // The reader prints every record it deciphers.
    if (std::FILE *null = std::fopen("/dev/null", "w"))
        dup2(fileno(null), STDOUT_FILENO);
    workDir = new QTemporaryDir;
    if (!workDir->isValid())
        std::abort();

    QFile config(QStringLiteral(VZ_FUZZ_CONFIG));
    if (!config.open(QIODevice::ReadOnly))
        std::abort();
    const QJsonObject o = QJsonDocument::fromJson(config.readAll()).object().value("appConfig").toObject();
    const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
    // The pieces in their natural order: the first key the reader tries.
    logKey = logkey::keyFromOrderedPieces(logkey::pieces(version, o.value("bffHost").toArray().at(2).toString(),
                                                         o.value("riskHost").toArray().at(2).toString(),
                                                         o.value("packageName").toString()),
                                          version)
                 .toUtf8();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray log;
    int sealed = 0;
    int foreign = 0;
    for (const QByteArray &line : fuzzsupport::bytes(data, size).split('\n')) {
        if (line.startsWith('+')) {
            log += libwire::TextCipher::encrypt(logKey, line.mid(1), 3, true) + "\r\n";
            ++sealed;
        } else {
            log += line + '\n';
            foreign += line.trimmed().isEmpty() ? 0 : 1;
        }
    }
    const QString path = workDir->filePath(QStringLiteral("fuzz.log"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(log) != log.size())
        std::abort();
    file.close();
    const int rc = readLogCommand({QStringLiteral("--config"), QStringLiteral(VZ_FUZZ_CONFIG), path});
    // A log of nothing but sound records is read whole.
    if ((rc != 0 && rc != 1) || (sealed > 0 && foreign == 0 && rc != 0))
        std::abort();
    return 0;
}
